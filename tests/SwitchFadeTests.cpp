#include "AllocationCounter.h"
#include "ChainRender.h"
#include "ChainScenarios.h"
#include "LockCounter.h"
#include "ProcessorTestAccess.h"
#include "ReverbTestHelpers.h"
#include "ToneBlocks.h"
#include "core/StateDocument.h"
#include "dsp/SimpleToneEffect.h"
#include "dsp/Smoothing.h"
#include "processor/StretcherThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

using namespace sorvtest;

namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

constexpr double fs = 48000.0;
constexpr int fadeBlockSize = 512;
constexpr int switchAt = 47 * fadeBlockSize;    // about 0.5 s in, on a block boundary
constexpr int totalLength = 96 * fadeBlockSize; // about 1 s
constexpr int transientWindow = 2400;           // 50 ms after the switch
constexpr float amplitude = 0.2512f;            // -12 dBFS

// What lies above 3 kHz.
Signal aboveThreeKilohertz (const Signal& x) { return butterworthEighth (x, fs, 3000.0, true); }

double energy (const Signal& s, int start, int length)
{
    double sum = 0.0;

    for (int i = start; i < start + length; ++i)
        sum += (double)s[(size_t)i] * s[(size_t)i];

    return sum;
}

// Energy above 3 kHz in the 50 ms after the switch against the signal's energy there, in dB; for a
// change heard over `span` samples after the switch, the largest of the 50 ms windows starting within it.
double transientDb (const Signal& out, int span)
{
    const auto high = aboveThreeKilohertz (out);
    double largest = -300.0;

    for (int t = switchAt; t <= switchAt + span; t += 240)
        largest =
            std::max (largest, 10.0 * std::log10 (energy (high, t, transientWindow) / energy (out, t, transientWindow) +
                                                  1.0e-30));

    return largest;
}

// The largest change of the level (RMS over 10 ms) within 10 ms around the switch, as a fraction of
// the whole change from before the switch to after it settled; a step gives 1, a 10 ms ramp 0.75.
double fastestStep (const Signal& out, double& before, double& after)
{
    const int window = 480;
    before = rms (out, switchAt - 4800, 4800);
    after = rms (out, (int)out.size() - 4800, 4800);
    double largest = 0.0;

    for (int t = switchAt - 2 * window; t + 2 * window < switchAt + 9600; t += 48)
        largest = std::max (largest, std::abs (rms (out, t + window, window) - rms (out, t, window)));

    return largest / std::max (std::abs (after - before), 0.002 * before);
}

// The highest level over 30 ms after the switch against the higher of the levels before and after, in dB.
double swellDb (const Signal& out, double before, double after)
{
    double highest = 0.0;

    for (int t = switchAt - 1440; t + 1440 <= (int)out.size(); t += 240)
        highest = std::max (highest, rms (out, t, 1440));

    return decibels (highest / std::max (before, after) + 1.0e-15);
}

// Peak above 3 kHz from 2 ms before to 30 ms after the switch (and over the span a change is heard
// in), against the sine's peak, in dB.
double clickDb (const Signal& out, int span)
{
    const auto high = aboveThreeKilohertz (out);
    float peak = 0.0f;

    for (int i = switchAt - 96; i < switchAt + 1440 + span; ++i)
        peak = std::max (peak, std::abs (high[(size_t)i]));

    return decibels ((double)peak / amplitude + 1.0e-15);
}

// The lowest level over 30 ms after the switch against the lower of the levels before and after, in dB.
double gapDb (const Signal& out, double before, double after)
{
    double lowest = before;

    for (int t = switchAt - 1440; t + 1440 <= (int)out.size(); t += 240)
        lowest = std::min (lowest, rms (out, t, 1440));

    return decibels (lowest / std::min (before, after) + 1.0e-15);
}

ROVUConvolver& engineOf (AmbrelAudioProcessor& p, bool reverb)
{
    return reverb ? SorvProcessorTestAccess::reverbConvolver (p) : SorvProcessorTestAccess::mainConvolver (p);
}

bool loaderRuns (AmbrelAudioProcessor& p, bool reverb)
{
    const auto& stretcher = SorvProcessorTestAccess::stretcherThread (p);
    return reverb ? SorvProcessorTestAccess::reverbLoader (p).isLoading()
                  : (stretcher != nullptr && stretcher->renderInFlight());
}

// Silent blocks until both engines have taken a load and no render or load runs.
void waitForImpulses (ProcessorHarness& h)
{
    auto& p = *h.processor;
    auto buffer = h.makeBuffer (h.maxBlock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);

    while (engineOf (p, false).getLoadCount() == 0 || engineOf (p, true).getLoadCount() == 0 ||
           p.reprocessImpulse.load() || loaderRuns (p, false) || loaderRuns (p, true))
    {
        buffer.clear();
        h.process (buffer);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

        if (std::chrono::steady_clock::now() > deadline)
        {
            ADD_FAILURE() << "no impulse was loaded";
            return;
        }
    }
}

using Action = void (*) (ProcessorHarness&, TestPlayHead&);

struct SwitchCase
{
    const char* what;
    Settings before, change;
    int reverbIndex = -1;        // the built-in reverb to load first, if any
    Action setup = nullptr;      // beyond the settings, before the render
    Action act = nullptr;        // beyond the settings, at the switch
    bool stateFirst = false;     // the settings come as a state given to a processor that has not run
    int span = 0;                // samples after the switch over which the change is heard, beyond the first
    double gapFloorDb = -1000.0; // the lowest 30 ms level allowed against the lower of before and after
    bool fadesOutAndIn = false;  // the level dips and comes back rather than ramping from before to after
    int length = totalLength;    // samples rendered, a multiple of the block
    Action followUp = nullptr;   // a second change, made `followUpAfter` samples after the switch
    int followUpAfter = 0;       // a multiple of the block
    bool room = false;           // a 0.6 s decaying-noise room is loaded into the convolution section first
    bool hall = false;           // a 2.5 s one instead
    int toneEndsAt = 0;          // the sine stops at this sample (0: it plays throughout)
    bool backInSilence = false;  // heard for what comes back after the follow-up, in silence
    bool stepsChecked = false;   // no sample-to-sample step much above the steady outputs' largest
};

// The room's impulse file, written once per process.
const juce::File& roomImpulse()
{
    static const juce::TemporaryFile file (".wav");
    static const bool written = chainscenario::writeNoiseImpulse (file.getFile(), 0.6);
    EXPECT_TRUE (written);
    return file.getFile();
}

const juce::File& hallImpulse()
{
    static const juce::TemporaryFile file (".wav");
    static const bool written = chainscenario::writeNoiseImpulse (file.getFile(), 2.5);
    EXPECT_TRUE (written);
    return file.getFile();
}

void loadImpulse (ProcessorHarness& h, const juce::File& impulse)
{
    auto file = impulse;
    h.processor->convolutionSettings.bpmSync = false;
    h.processor->convolutionSettings.preDelayFree = 0.0f;
    h.processor->loadImpulseFile (file, true);
}

void loadRoom (ProcessorHarness& h, TestPlayHead&)
{
    auto file = roomImpulse();
    h.processor->convolutionSettings.bpmSync = false;
    h.processor->convolutionSettings.preDelayFree = 0.0f;
    h.processor->loadImpulseFile (file, true);
}

struct SwitchRender
{
    StereoOut out;
    size_t allocations = 0, locks = 0;
};

void apply (ProcessorHarness& h, TestPlayHead& playHead, const Settings& settings, Action action)
{
    for (const auto& [id, value] : settings)
        h.set (id, value);

    if (action != nullptr)
        action (h, playHead);
}

// Every module off; the case's settings, then a 100 Hz sine at -12 dBFS with the change made at the
// switch (or, for the reference, in force from the start). Allocations and locks are counted over the
// audio callbacks from the switch on.
SwitchRender renderSwitch (const SwitchCase& c, bool changeFromStart)
{
    ProcessorHarness h ({}, fs, fadeBlockSize);
    TestPlayHead playHead;
    playHead.setTempo (120.0);
    h.processor->setPlayHead (&playHead);

    const auto prepareCase = [&] (ProcessorHarness& target)
    {
        target.makeTransparent();

        if (c.room)
            loadRoom (target, playHead);

        if (c.hall)
            loadImpulse (target, hallImpulse());

        apply (target, playHead, c.before, c.setup);

        if (changeFromStart)
        {
            apply (target, playHead, c.change, c.act);
            apply (target, playHead, {}, c.followUp);
        }
    };

    if (c.stateFirst)
    {
        ProcessorHarness source ({}, fs, fadeBlockSize);
        prepareCase (source);
        juce::MemoryBlock state;
        source.processor->getStateInformation (state);
        h.processor->setStateInformation (state.getData(), (int)state.getSize());
    }
    else
    {
        prepareCase (h);
    }

    if (c.reverbIndex >= 0)
    {
        h.processor->reverbImpulseIndex.store (c.reverbIndex);
        waitForReverbLoad (h);
    }

    if (c.room || c.hall)
        waitForImpulses (h);

    if (!c.stateFirst)
        h.settle();

    auto in = sine (100.0, amplitude, c.length);

    if (c.toneEndsAt > 0)
        std::fill (in.begin() + c.toneEndsAt, in.end(), 0.0f);

    SwitchRender result{{Signal (in.size()), Signal (in.size())}};
    auto buffer = h.makeBuffer (fadeBlockSize);

    for (int start = 0; start < c.length; start += fadeBlockSize)
    {
        if (start == switchAt && !changeFromStart)
            apply (h, playHead, c.change, c.act);

        if (start == switchAt + c.followUpAfter && c.followUp != nullptr && !changeFromStart)
            c.followUp (h, playHead);

        buffer.clear();

        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, in.data() + start, fadeBlockSize);

        {
            ScopedAllocationCounter allocations;
            ScopedLockCounter locks;
            h.process (buffer);

            if (start >= switchAt)
            {
                result.allocations += allocations.count();
                result.locks += locks.count();
            }
        }

        std::copy_n (buffer.getReadPointer (0), fadeBlockSize, result.out.left.begin() + start);
        std::copy_n (buffer.getReadPointer (1), fadeBlockSize, result.out.right.begin() + start);
    }

    h.processor->setPlayHead (nullptr);
    return result;
}

const Settings compressing = {{"compOnOff", 1.0f},  {"compThreshold", -30.0f}, {"compRatio", 20.0f},
                              {"compAttack", 1.0f}, {"compRelease", 50.0f},    {"compMix", 100.0f}};
const Settings clipping = {{"outFXOnOff", 1.0f},   {"outVerbOnOff", 0.0f},     {"outToneOnOff", 0.0f},
                           {"outClipOnOff", 1.0f}, {"outClipHeadroom", -6.0f}, {"outClipMode", 0.0f}};
const Settings shaping = {{"outFXOnOff", 1.0f},   {"outVerbOnOff", 0.0f}, {"outClipOnOff", 0.0f},
                          {"outToneOnOff", 1.0f}, {"outToneHigh", 90.0f}, {"outToneLow", 80.0f}};

// A 9 dB low shelf under the sine, and the compressor after it.
const Settings boosting = {{"eqOnOff", 1.0f}, {"eqLowFreq", 150.0f}, {"eqLowGain", 9.0f}};

Settings with (Settings base, const Settings& more)
{
    base.insert (base.end(), more.begin(), more.end());
    return base;
}

// The convolution section alone, fully wet, with its pre-delay free or synced.
const Settings section = {{"convOnOff", 1.0f}, {"convMix", 100.0f}};

void freePreDelay (AmbrelAudioProcessor& p, float ms)
{
    p.convolutionSettings.bpmSync = false;
    p.convolutionSettings.preDelayFree = ms;
    p.convFXDirty = true;
}

void syncedPreDelay (AmbrelAudioProcessor& p, int index)
{
    p.convolutionSettings.bpmSync = true;
    p.convolutionSettings.preDelay = index;
    p.convFXDirty = true;
}

constexpr int sixteenth = 5, eighth = 8; // pre-delay choices of 1/4 and 1/2 beat

// The compressor where the EQ was and the EQ where the compressor was, and back; the convolution and the
// delay stay between them.
void swapEqAndCompressor (ProcessorHarness& h, TestPlayHead&)
{
    const int swapped[numEffectTypes]{4, 1, 2, 3, 0, 5, 6};
    h.processor->requestChainOrder (swapped);
}

void restoreEqAndCompressor (ProcessorHarness& h, TestPlayHead&)
{
    h.processor->requestChainOrder (effectorder::defaultOrder);
}

// The section half wet between the two, and a gate that never closes in the stretch that changes.
const Settings convolvingBetween = {
    {"convOnOff", 1.0f}, {"convMix", 50.0f}, {"gateOnOff", 1.0f}, {"gateThreshold", -60.0f}, {"gateSideChain", 0.0f}};

// An order change is heard over its fades (and a warm-up before them), within 0.3 s of the request. Light
// slots that swap pass from one level to the other without a dip; heavy slots that move fade out of the
// chain and back in, the others running on meanwhile.
SwitchCase reordering (const char* what, const Settings& before, Action setup, Action act, bool heavyMoves)
{
    return {what, before, {}, -1, setup, act, false, (int)(0.3 * fs), heavyMoves ? -6.0 : -3.0, heavyMoves};
}

template <int... order>
void requestOrder (ProcessorHarness& h, TestPlayHead&)
{
    const int requested[numEffectTypes]{order...};
    h.processor->requestChainOrder (requested);
}

// Echoes and a 20 ms pre-delayed half-wet section, which the delay moves in front of.
const Settings echoingAfterSection = {{"convOnOff", 1.0f}, {"convMix", 50.0f},    {"dlyOnOff", 1.0f}, {"dlySync", 0.0f},
                                      {"dlyTime", 130.0f}, {"dlyFeedback", 0.0f}, {"dlyMix", 50.0f}};

// Echoes that repeat.
const Settings repeating = with (echoingAfterSection, {{"dlyFeedback", 15.0f}});

// The delay's repeats carry the old order's signal on until they have died away (-99 dB after 0.8 s).
SwitchCase rendering (SwitchCase c, double seconds)
{
    c.length = (int)(seconds * fs) / fadeBlockSize * fadeBlockSize;
    return c;
}

// The delay moved before the convolution, with the compressor after them.
SwitchCase delayMovedBeforeCompressor (const char* what)
{
    return reordering (what, with (echoingAfterSection, compressing), nullptr, requestOrder<0, 1, 3, 2, 4, 5, 6>, true);
}

// The EQ and the gate swapped `ms` after the order change, heard until 0.45 s after it.
SwitchCase followedBy (SwitchCase c, double ms)
{
    c.followUp = requestOrder<1, 0, 3, 2, 4, 5, 6>;
    c.followUpAfter = (int)std::lround (ms * 0.001 * fs / fadeBlockSize) * fadeBlockSize;
    c.span = (int)(0.45 * fs);
    return c;
}

// A 300 ms delay, half wet, without and with repeats; no modulation, so that switched and reference
// renders meet once settled.
const Settings echoing = {
    {"dlySync", 0.0f}, {"dlyTime", 300.0f}, {"dlyFeedback", 0.0f}, {"dlyMix", 50.0f}, {"dlyModAmount", 0.0f}};
const Settings repeatingEvery100Ms = with (echoing, {{"dlyTime", 100.0f}, {"dlyFeedback", 30.0f}});

SwitchCase changing (const Settings& before, const char* what, Action act, Action setup = nullptr)
{
    return {what, before, {}, -1, setup, act};
}

// A second change `after` samples after the switch (a multiple of the block); the level dips and comes back.
SwitchCase thenAfter (SwitchCase c, Action followUp, int after)
{
    c.followUp = followUp;
    c.followUpAfter = after;
    c.fadesOutAndIn = true;
    return c;
}

// Heard until the first echo after a start `startsAfter` samples past the switch has passed.
SwitchCase untilFirstEcho (SwitchCase c, int startsAfter = 0)
{
    c.span = startsAfter + (int)(0.35 * fs);
    c.length = std::max (c.length, (switchAt + c.span + 12000) / fadeBlockSize * fadeBlockSize);
    return c;
}

SwitchCase afterAState (SwitchCase c)
{
    c.stateFirst = true;
    return c;
}

// With the room loaded, heard over its length after the switch.
SwitchCase inTheRoom (SwitchCase c)
{
    c.room = true;
    c.span = (int)(0.2 * fs);
    c.length = (switchAt + (int)(0.75 * fs)) / fadeBlockSize * fadeBlockSize;
    return c;
}

// The state given at the switch turns the parameter on; set back before, only the state changes it.
template <const char* id, int value>
void giveStateWith (ProcessorHarness& h, TestPlayHead&)
{
    auto* parameter = SorvProcessorTestAccess::valueTreeState (*h.processor).getParameter (id);
    const float before = parameter->getValue();
    h.set (id, (float)value);
    juce::MemoryBlock state;
    h.processor->getStateInformation (state);
    parameter->setValueNotifyingHost (before);
    h.processor->setStateInformation (state.getData(), (int)state.getSize());
}

constexpr char delaySwitch[] = "dlyOnOff";

template <bool on>
void masterSwitch (ProcessorHarness& h, TestPlayHead&)
{
    h.set ("effectEnabled", on ? 1.0f : 0.0f);
}

void bypassHost (ProcessorHarness& h, TestPlayHead&) { h.hostBypass = true; }
void releaseHost (ProcessorHarness& h, TestPlayHead&) { h.hostBypass = false; }

void bypassHostAndMoveTheDelay (ProcessorHarness& h, TestPlayHead& playHead)
{
    requestOrder<0, 1, 3, 2, 4, 5, 6> (h, playHead);
    h.hostBypass = true;
}

// The host releases the processor while it is bypassed, prepares it again and plays it.
void releasePrepareAndResume (ProcessorHarness& h, TestPlayHead&)
{
    h.processor->releaseResources();
    h.prepare (fs, fadeBlockSize);
    h.hostBypass = false;
}

void soloTheEq (ProcessorHarness& h, TestPlayHead&) { h.processor->soloIndex = (int)EffectType::eq; }
void soloOff (ProcessorHarness& h, TestPlayHead&) { h.processor->soloIndex = -1; }

// Played into, switched off (or bypassed) at the switch, the sine stopped a quarter second later, and on
// again `seconds` after the switch, in silence.
SwitchCase backInSilence (const char* what, const Settings& before, Action off, Action on, int reverbIndex = -1,
                          bool hall = false, double seconds = 3.0)
{
    SwitchCase c{what, before, {}, reverbIndex, nullptr, off};
    c.hall = hall;
    c.toneEndsAt = 36000; // a zero crossing of the sine, 0.25 s after the switch
    c.followUp = on;
    c.followUpAfter = (int)(seconds * fs) / fadeBlockSize * fadeBlockSize;
    c.length = (switchAt + c.followUpAfter + (int)(0.75 * fs)) / fadeBlockSize * fadeBlockSize;
    c.backInSilence = true;
    return c;
}

// A state naming the impulse file `path`, given while the section plays.
void giveStateWithImpulse (ProcessorHarness& h, const juce::String& path)
{
    juce::MemoryBlock state;
    h.processor->getStateInformation (state);
    auto document = statedoc::readHostCarrier (state.getData(), (int)state.getSize());
    ASSERT_NE (document, nullptr);
    auto* settings = document->getChildByName ("ConvolutionSettings");
    ASSERT_NE (settings, nullptr);
    settings->setAttribute ("impulseFileName", path);
    statedoc::writeHostCarrier (*document, state);
    h.processor->setStateInformation (state.getData(), (int)state.getSize());
}

// Another machine's path.
void giveStateWithMissingImpulse (ProcessorHarness& h, TestPlayHead&)
{
    giveStateWithImpulse (h, "/nowhere/on/this/machine/Lost.wav");
}

SwitchCase losingTheImpulse (const char* what, const Settings& before)
{
    SwitchCase c{what, before, {}, -1, nullptr, giveStateWithMissingImpulse};
    c.stepsChecked = true;
    return c;
}

// The delay that the stops are heard on: 300 ms, repeats at 30 %, half wet; the built-in
// reverb's Concert Hall half wet.
const Settings repeatingEvery300Ms = with (echoing, {{"dlyOnOff", 1.0f}, {"dlyFeedback", 30.0f}});
const Settings concertHallHalfWet = {{"outFXOnOff", 1.0f},
                                     {"outToneOnOff", 0.0f},
                                     {"outClipOnOff", 0.0f},
                                     {"outVerbOnOff", 1.0f},
                                     {"outVerbMix", 50.0f}};
constexpr int concertHall = 6;

// The largest sample-to-sample step of a channel over [from, to).
float largestStep (const Signal& x, int from, int to)
{
    float largest = 0.0f;

    for (int i = std::max (1, from); i < to; ++i)
        largest = std::max (largest, std::abs (x[(size_t)i] - x[(size_t)i - 1]));

    return largest;
}
} // namespace

// The delay's pitch change (its shifter restarting) is covered with the shifter's own tests.
TEST (SwitchFades, EverySwitchCrossfadesAndSettlesAsBefore)
{
    const SwitchCase cases[] = {
        {"compressor off", compressing, {{"compOnOff", 0.0f}}},
        {"compressor mix to 0", compressing, {{"compMix", 0.0f}}},
        {"delay off while echoes ring",
         {{"dlyOnOff", 1.0f}, {"dlySync", 0.0f}, {"dlyTime", 130.0f}, {"dlyFeedback", 60.0f}, {"dlyMix", 50.0f}},
         {{"dlyOnOff", 0.0f}}},
        {"reverb off at mix 80 %",
         {{"outFXOnOff", 1.0f},
          {"outToneOnOff", 0.0f},
          {"outClipOnOff", 0.0f},
          {"outVerbOnOff", 1.0f},
          {"outVerbMix", 80.0f}},
         {{"outVerbOnOff", 0.0f}},
         2},
        {"tone stage off", shaping, {{"outToneOnOff", 0.0f}}},
        {"tone stage on", with (shaping, {{"outToneOnOff", 0.0f}}), {{"outToneOnOff", 1.0f}}},
        {"tone shelves to filters", shaping, {{"outToneMode", 1.0f}}},
        {"tone filters to shelves", with (shaping, {{"outToneMode", 1.0f}}), {{"outToneMode", 0.0f}}},
        {"output effects off",
         with (shaping, {{"outClipOnOff", 1.0f}, {"outClipHeadroom", -6.0f}}),
         {{"outFXOnOff", 0.0f}}},
        {"clipper saturation to hard clip", clipping, {{"outClipMode", 2.0f}}},
        {"clipper soft clip to saturation", with (clipping, {{"outClipMode", 1.0f}}), {{"outClipMode", 0.0f}}},
        {"clipper saturation to its HQ twin", clipping, {{"outClipMode", 3.0f}}},
        {"clipper HQ soft clip to soft clip", with (clipping, {{"outClipMode", 4.0f}}), {{"outClipMode", 1.0f}}},
        {"clipper off", clipping, {{"outClipOnOff", 0.0f}}},
        {"EQ low shelf to 12 dB high-pass",
         {{"eqOnOff", 1.0f}, {"eqLowFreq", 150.0f}, {"eqLowGain", 9.0f}},
         {{"eqLowMode", 2.0f}}},
        {"EQ high 6 dB low-pass to shelf",
         {{"eqOnOff", 1.0f}, {"eqHighMode", 1.0f}, {"eqHighFreq", 300.0f}, {"eqHighGain", -9.0f}},
         {{"eqHighMode", 0.0f}}},

        // Switched on for the first time after a state: each fades in like any later switch.
        {"gate first on after a state",
         {{"gateSideChain", 0.0f}, {"gateThreshold", -6.0f}, {"gateRatio", 4.0f}, {"gateAttack", 1.0f}},
         {{"gateOnOff", 1.0f}},
         -1,
         nullptr,
         nullptr,
         true},
        {"convolution first on after a state",
         {{"convMix", 100.0f}},
         {{"convOnOff", 1.0f}},
         -1,
         nullptr,
         nullptr,
         true},
        {"output effects first on after a state",
         with (shaping, {{"outFXOnOff", 0.0f}}),
         {{"outFXOnOff", 1.0f}},
         -1,
         nullptr,
         nullptr,
         true},
        {"reverb mix 0 to 100 % after a state",
         {{"outFXOnOff", 1.0f},
          {"outToneOnOff", 0.0f},
          {"outClipOnOff", 0.0f},
          {"outVerbOnOff", 1.0f},
          {"outVerbMix", 0.0f}},
         {{"outVerbMix", 100.0f}},
         2,
         nullptr,
         nullptr,
         true},
        {"EQ first on after a state",
         with (boosting, {{"eqOnOff", 0.0f}}),
         {{"eqOnOff", 1.0f}},
         -1,
         nullptr,
         nullptr,
         true},

        // A module that starts from rest takes its input in along its fade: the delay's echoes, the
        // room's and the reverb's responses carry no step of an input that began at once.
        untilFirstEcho (rendering ({"delay on: its echo and repeats", repeatingEvery100Ms, {{"dlyOnOff", 1.0f}}}, 1.5),
                        (int)(0.15 * fs)),
        untilFirstEcho (changing (with (echoing, {{"dlyOnOff", 0.0f}}), "delay on by a state given while playing",
                                  giveStateWith<delaySwitch, 1>)),
        untilFirstEcho (thenAfter (changing (with (echoing, {{"dlyOnOff", 1.0f}}),
                                             "On/Off off, then on 0.3 s later, with echoes", masterSwitch<false>),
                                   masterSwitch<true>, 28 * fadeBlockSize),
                        28 * fadeBlockSize),
        untilFirstEcho (thenAfter (changing (with (echoing, {{"dlyOnOff", 1.0f}}),
                                             "host bypass, released 0.3 s later, with echoes", bypassHost),
                                   releaseHost, 28 * fadeBlockSize),
                        28 * fadeBlockSize),
        untilFirstEcho (
            thenAfter (changing (with (echoingAfterSection, echoing), "host bypass released during a move of the delay",
                                 bypassHostAndMoveTheDelay,
                                 [] (ProcessorHarness& h, TestPlayHead&) { freePreDelay (*h.processor, 20.0f); }),
                       releaseHost, 14 * fadeBlockSize),
            14 * fadeBlockSize + (int)(0.3 * fs)),
        inTheRoom (afterAState (
            {"convolution first on after a state, 0.6 s room", {{"convMix", 100.0f}}, {{"convOnOff", 1.0f}}})),
        rendering (afterAState ({"reverb first on after a state, mix 50 %",
                                 {{"outFXOnOff", 1.0f},
                                  {"outToneOnOff", 0.0f},
                                  {"outClipOnOff", 0.0f},
                                  {"outVerbOnOff", 0.0f},
                                  {"outVerbMix", 50.0f}},
                                 {{"outVerbOnOff", 1.0f}},
                                 2,
                                 nullptr,
                                 nullptr,
                                 false,
                                 (int)(0.2 * fs)}),
                   1.5),

        // On/Off and the host's bypass crossfade with the dry signal.
        {"On/Off off", boosting, {{"effectEnabled", 0.0f}}},
        {"On/Off on", with (boosting, {{"effectEnabled", 0.0f}}), {{"effectEnabled", 1.0f}}},
        {"host bypass", boosting, {}, -1, nullptr, [] (ProcessorHarness& h, TestPlayHead&) { h.hostBypass = true; }},
        {"host bypass released",
         boosting,
         {},
         -1,
         [] (ProcessorHarness& h, TestPlayHead&) { h.hostBypass = true; },
         [] (ProcessorHarness& h, TestPlayHead&) { h.hostBypass = false; }},

        // A pre-delay change crossfades between the old and the new read point.
        {"pre-delay free 0 to 125 ms",
         section,
         {},
         -1,
         [] (ProcessorHarness& h, TestPlayHead&) { freePreDelay (*h.processor, 0.0f); },
         [] (ProcessorHarness& h, TestPlayHead&) { freePreDelay (*h.processor, 125.0f); }},
        {"pre-delay synced 1/16 to 1/8",
         section,
         {},
         -1,
         [] (ProcessorHarness& h, TestPlayHead&) { syncedPreDelay (*h.processor, sixteenth); },
         [] (ProcessorHarness& h, TestPlayHead&) { syncedPreDelay (*h.processor, eighth); }},
        {"host tempo 120 to 90 with the pre-delay synced",
         section,
         {},
         -1,
         [] (ProcessorHarness& h, TestPlayHead&) { syncedPreDelay (*h.processor, sixteenth); },
         [] (ProcessorHarness&, TestPlayHead& playHead) { playHead.setTempo (90.0); }},

        // A new order or solo crossfades the old chain's output into the new one's.
        reordering ("EQ and compressor swapped", with (boosting, compressing), nullptr, swapEqAndCompressor, false),
        reordering ("compressor and EQ swapped back around the convolution",
                    with (with (boosting, compressing), convolvingBetween), swapEqAndCompressor, restoreEqAndCompressor,
                    false),
        reordering (
            "delay moved before the convolution", echoingAfterSection,
            [] (ProcessorHarness& h, TestPlayHead&) { freePreDelay (*h.processor, 20.0f); },
            requestOrder<0, 1, 3, 2, 4, 5, 6>, true),
        rendering (reordering ("convolution moved after repeating echoes", repeating, nullptr,
                               requestOrder<0, 1, 3, 2, 4, 5, 6>, true),
                   1.5),
        // Its input taken out and back in along its fades, the moved delay repeats that seam until its
        // repeats have died away.
        rendering (reordering ("delay moved before the convolution switched off",
                               with (repeating, {{"convOnOff", 0.0f}}), nullptr, requestOrder<0, 1, 3, 2, 4, 5, 6>,
                               true),
                   1.6),
        delayMovedBeforeCompressor ("delay moved before the convolution, compressor after them"),
        // A second move while the moved slots fade out (140 ms after the first) waits until they are back;
        // one while they fade back in (170 ms) crossfades.
        rendering (
            followedBy (delayMovedBeforeCompressor ("delay moved, then EQ and gate swapped while it fades out"), 140.0),
            1.2),
        rendering (
            followedBy (delayMovedBeforeCompressor ("delay moved, then EQ and gate swapped while it fades in"), 170.0),
            1.2),
        reordering ("mix point moved before the delay", with (echoingAfterSection, {{"dryWetMix", 50.0f}}), nullptr,
                    requestOrder<0, 1, 2, 5, 3, 4, 6>, true),
        // A solo leaves the delay out, then gives it back: its echoes start from what comes in after, and
        // the repeats settle as if it had never been away once the older ones would have died away.
        untilFirstEcho (
            rendering (thenAfter (changing (repeatingEvery300Ms, "solo released with the delay on", soloTheEq), soloOff,
                                  28 * fadeBlockSize),
                       3.5),
            28 * fadeBlockSize),

        // Switched on again in silence after a stop of the chain: nothing that played before it comes back.
        backInSilence ("On/Off on, 3 s later in silence: delay", repeatingEvery300Ms, masterSwitch<false>,
                       masterSwitch<true>),
        backInSilence ("On/Off on, 3 s later in silence: 2.5 s hall", section, masterSwitch<false>, masterSwitch<true>,
                       -1, true),
        backInSilence ("On/Off on, 3 s later in silence: Concert Hall", concertHallHalfWet, masterSwitch<false>,
                       masterSwitch<true>, concertHall),
        backInSilence ("bypass released, 3 s later in silence: delay", repeatingEvery300Ms, bypassHost, releaseHost),
        backInSilence ("bypass released, 3 s later in silence: 2.5 s hall", section, bypassHost, releaseHost, -1, true),
        backInSilence ("bypass released, 3 s later in silence: Concert Hall", concertHallHalfWet, bypassHost,
                       releaseHost, concertHall),
        backInSilence ("bypassed, released and prepared again 0.3 s later: all three",
                       with (with (repeatingEvery300Ms, section), concertHallHalfWet), bypassHost,
                       releasePrepareAndResume, concertHall, true, 0.3),

        // A state whose impulse is missing fades the section to its unconvolved signal.
        inTheRoom (losingTheImpulse ("state with a missing impulse, mix 100 %", section)),
        inTheRoom (losingTheImpulse ("state with a missing impulse, mix 50 %", with (section, {{"convMix", 50.0f}}))),

        {"EQ soloed",
         with (boosting, compressing),
         {},
         -1,
         nullptr,
         [] (ProcessorHarness& h, TestPlayHead&) { h.processor->soloIndex = (int)EffectType::eq; }},
        {"solo off",
         with (boosting, compressing),
         {},
         -1,
         [] (ProcessorHarness& h, TestPlayHead&) { h.processor->soloIndex = (int)EffectType::eq; },
         [] (ProcessorHarness& h, TestPlayHead&) { h.processor->soloIndex = -1; }},
    };

    for (const auto& c : cases)
    {
        const auto rendered = renderSwitch (c, false);
        const auto& switched = rendered.out;
        ASSERT_TRUE (allFinite (switched.left) && allFinite (switched.right)) << c.what;

        if (c.backInSilence)
        {
            float peak = 0.0f;

            for (int i = switchAt + c.followUpAfter; i < c.length; ++i)
                peak = std::max ({peak, std::abs (switched.left[(size_t)i]), std::abs (switched.right[(size_t)i])});

            const double back = decibels ((double)peak / amplitude + 1.0e-15);
            EXPECT_LE (back, -60.0) << c.what;
            EXPECT_EQ (rendered.allocations, 0u) << c.what;
            EXPECT_EQ (rendered.locks, 0u) << c.what;
            std::printf ("%-48s peak after it %7.1f dB against the sine\n", c.what, back);
            continue;
        }

        const auto reference = renderSwitch (c, true).out;

        double before = 0.0, after = 0.0;
        const double step = fastestStep (switched.left, before, after);
        const double transient = std::max (transientDb (switched.left, c.span), transientDb (switched.right, c.span));
        const double click = std::max (clickDb (switched.left, c.span), clickDb (switched.right, c.span));
        const double gap = gapDb (switched.left, before, after);
        const double swell = swellDb (switched.left, before, after);
        EXPECT_LE (transient, -60.0) << c.what;
        EXPECT_LE (click, -60.0) << c.what;
        EXPECT_GE (gap, c.gapFloorDb) << c.what;
        // Nothing swells; a moved delay's lines still carry its old place's input for a while (+4 dB here).
        EXPECT_LE (swell, 6.0) << c.what;

        // A level that changes moves along a ramp, never in one step.
        if (std::abs (decibels (after / before)) > 1.0 && !c.fadesOutAndIn)
        {
            EXPECT_LE (step, 0.6) << c.what << ": level " << decibels (before / amplitude) << " dB to "
                                  << decibels (after / amplitude) << " dB";
        }

        EXPECT_EQ (rendered.allocations, 0u) << c.what;
        EXPECT_EQ (rendered.locks, 0u) << c.what;

        if (c.stepsChecked)
        {
            double worstStep = -300.0;

            for (const auto* x : {&switched.left, &switched.right})
            {
                const float steady =
                    std::max (largestStep (*x, switchAt - 4800, switchAt), largestStep (*x, c.length - 4800, c.length));
                const float around = largestStep (*x, switchAt, switchAt + c.span + transientWindow);
                worstStep = std::max (worstStep, decibels ((double)around / (double)steady + 1.0e-15));
            }

            EXPECT_LE (worstStep, 6.0) << c.what;
            std::printf ("%-48s largest sample step %+5.1f dB against the steady outputs'\n", c.what, worstStep);
        }

        // Settled, the output is the one the new setting gives from the start, to rounding: the filters'
        // states took different paths there, and a low shelf's float state keeps its own rounding
        // (-80 dB below the output, which a boost raises above the input).
        float worst = 0.0f, settledPeak = amplitude;

        for (int i = c.length - 4800; i < c.length; ++i)
        {
            worst = std::max ({worst, std::abs (switched.left[(size_t)i] - reference.left[(size_t)i]),
                               std::abs (switched.right[(size_t)i] - reference.right[(size_t)i])});
            settledPeak = std::max (settledPeak, std::abs (reference.left[(size_t)i]));
        }

        EXPECT_LE (worst, 1.0e-4f * settledPeak) << c.what;
        std::printf ("%-48s transient %7.1f dB, click %7.1f dB, gap %6.1f dB, swell %+5.1f dB, fastest step %.2f of "
                     "%+.1f dB, settled difference %.1e\n",
                     c.what, transient, click, gap, swell, step, decibels (after / before), (double)worst);
    }
}

// Orders asked for while one crossfades wait for its end, and the last one is taken: here one that moves
// the delay before the convolution, whose moving slots fade out and back in.
TEST (SwitchFades, OrdersAskedForDuringAnOrderCrossfadeEndOnTheLast)
{
    const int swapped[numEffectTypes]{4, 1, 2, 3, 0, 5, 6};
    const int gateAfterSection[numEffectTypes]{4, 2, 1, 3, 0, 5, 6};
    const int delayFirst[numEffectTypes]{0, 1, 3, 2, 4, 5, 6};
    const auto in = sine (100.0, amplitude, totalLength);

    const auto render = [&] (bool lastFromStart, size_t& allocations)
    {
        ProcessorHarness h ({}, fs, fadeBlockSize);
        h.makeTransparent();
        for (const auto& [id, value] : with (with (boosting, compressing), convolvingBetween))
            h.set (id, value);

        if (lastFromStart)
            h.processor->requestChainOrder (delayFirst);

        h.settle();
        StereoOut out{Signal (in.size()), Signal (in.size())};
        auto buffer = h.makeBuffer (fadeBlockSize);

        for (int start = 0; start < totalLength; start += fadeBlockSize)
        {
            if (!lastFromStart && start == switchAt)
                h.processor->requestChainOrder (swapped);

            if (!lastFromStart && start == switchAt + 2 * fadeBlockSize)
                h.processor->requestChainOrder (gateAfterSection);

            if (!lastFromStart && start == switchAt + 4 * fadeBlockSize)
                h.processor->requestChainOrder (delayFirst);

            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, in.data() + start, fadeBlockSize);

            ScopedAllocationCounter counter;
            h.process (buffer);
            allocations += counter.count();
            std::copy_n (buffer.getReadPointer (0), fadeBlockSize, out.left.begin() + start);
            std::copy_n (buffer.getReadPointer (1), fadeBlockSize, out.right.begin() + start);
        }

        for (int i = 0; i < numEffectTypes; ++i)
            EXPECT_EQ (SorvProcessorTestAccess::activeEffectOrder (*h.processor)[i].load(), delayFirst[i]) << i;

        return out;
    };

    size_t allocations = 0, unused = 0;
    const auto switched = render (false, allocations);
    const auto reference = render (true, unused);
    ASSERT_TRUE (allFinite (switched.left) && allFinite (switched.right));
    EXPECT_EQ (allocations, 0u);

    float worst = 0.0f, settledPeak = amplitude;

    for (int i = totalLength - 4800; i < totalLength; ++i)
    {
        worst = std::max ({worst, std::abs (switched.left[(size_t)i] - reference.left[(size_t)i]),
                           std::abs (switched.right[(size_t)i] - reference.right[(size_t)i])});
        settledPeak = std::max (settledPeak, std::abs (reference.left[(size_t)i]));
    }

    EXPECT_LE (worst, 1.0e-4f * settledPeak);
}

TEST (SwitchFades, GateThresholdAndRatioSweepsGlideWithoutZipper)
{
    struct Sweep
    {
        const char* id;
        float from, to;
    };

    for (const auto& sweep : {Sweep{"gateThreshold", -6.0f, -30.0f}, Sweep{"gateRatio", 1.5f, 4.0f}})
    {
        ProcessorHarness h ({}, fs, fadeBlockSize);
        h.makeTransparent();

        for (const auto& [id, value] : Settings{{"gateOnOff", 1.0f},
                                                {"gateSideChain", 0.0f},
                                                {"gateAttack", 200.0f},
                                                {"gateRelease", 500.0f},
                                                {"gateRatio", 2.0f},
                                                {"gateThreshold", -6.0f},
                                                {sweep.id, sweep.from}})
            h.set (id, value);

        h.settle();

        // Two seconds to settle, then the setting moves block by block over one second.
        const int sweepStart = 188 * fadeBlockSize, sweepBlocks = 94;
        const auto in = sine (100.0, amplitude, sweepStart + (sweepBlocks + 10) * fadeBlockSize);
        const auto out =
            render (h, in, in, fadeBlockSize, {}, {},
                    [&] (int start)
                    {
                        const int b = (start - sweepStart) / fadeBlockSize;

                        if (start >= sweepStart && b <= sweepBlocks)
                            h.set (sweep.id, sweep.from + (sweep.to - sweep.from) * (float)b / (float)sweepBlocks);
                    });

        const auto high = aboveThreeKilohertz (out.left);
        const int length = sweepBlocks * fadeBlockSize;
        const double zipperDb =
            10.0 * std::log10 (energy (high, sweepStart, length) / energy (out.left, sweepStart, length) + 1.0e-30);
        EXPECT_LE (zipperDb, -80.0) << sweep.id;

        // The gate does act: the level moves by several dB over the sweep.
        const double moved =
            decibels (rms (out.left, sweepStart + length, 4800) / rms (out.left, sweepStart - 4800, 4800));
        EXPECT_GT (std::abs (moved), 3.0) << sweep.id;
        std::printf ("%s sweep: zipper %.1f dB, level moved %+.1f dB\n", sweep.id, zipperDb, moved);
    }
}

namespace
{
// The largest level difference in dB between left and right over 10 ms windows.
double largestImbalanceDb (const Signal& left, const Signal& right, int start, int length)
{
    double worst = 0.0;

    for (int t = start; t + 480 <= start + length; t += 480)
        worst =
            std::max (worst, std::abs (decibels ((rms (left, t, 480) + 1.0e-12) / (rms (right, t, 480) + 1.0e-12))));

    return worst;
}

Signal fadeNoise (int numSamples, int seed)
{
    std::mt19937 random ((unsigned)seed);
    std::uniform_real_distribution<float> value (-0.25f, 0.25f);
    Signal s ((size_t)numSamples);

    for (auto& x : s)
        x = value (random);

    return s;
}
} // namespace

TEST (SwitchFades, ToneGlidesKeepBothChannelsTogether)
{
    const auto in = fadeNoise (96 * fadeBlockSize, 9);

    // The output tone stage, shelves and cut filters, through the processor.
    for (const float mode : {0.0f, 1.0f})
    {
        ProcessorHarness h ({}, fs, fadeBlockSize);
        h.makeTransparent();

        for (const auto& [id, value] :
             with (shaping, {{"outToneMode", mode}, {"outToneHigh", 0.0f}, {"outToneLow", 0.0f}}))
            h.set (id, value);

        h.settle();
        const auto out = render (h, in, in, fadeBlockSize, {}, {},
                                 [&] (int start)
                                 {
                                     if (start == 20 * fadeBlockSize)
                                     {
                                         h.set ("outToneHigh", 100.0f);
                                         h.set ("outToneLow", 100.0f);
                                     }
                                 });

        const double imbalance = largestImbalanceDb (out.left, out.right, 20 * fadeBlockSize, 20 * fadeBlockSize);
        EXPECT_LE (imbalance, 0.1) << "mode " << mode;
        std::printf ("output tone stage, mode %.0f: largest L/R difference %.3f dB\n", (double)mode, imbalance);
    }

    // The reverb's tone filter on its own, both ways from neutral.
    for (const float tone : {1.0f, -1.0f})
    {
        SimpleToneEffect effect;
        effect.prepare ({fs, (juce::uint32)fadeBlockSize, 2});
        effect.snapRamp (parameterGlideSamples (fs));
        Signal left (in.size()), right (in.size());
        juce::AudioBuffer<float> buffer (2, fadeBlockSize);

        for (int start = 0; start < (int)in.size(); start += fadeBlockSize)
        {
            if (start == 20 * fadeBlockSize)
                effect.setTone (tone);

            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, in.data() + start, fadeBlockSize);

            effect.process (buffer, fadeBlockSize);
            std::copy_n (buffer.getReadPointer (0), fadeBlockSize, left.begin() + start);
            std::copy_n (buffer.getReadPointer (1), fadeBlockSize, right.begin() + start);
        }

        const double imbalance = largestImbalanceDb (left, right, 20 * fadeBlockSize, 20 * fadeBlockSize);
        EXPECT_LE (imbalance, 0.1) << "tone " << tone;
        std::printf ("reverb tone %+.0f: largest L/R difference %.3f dB\n", (double)tone, imbalance);
    }
}

namespace
{
struct SwapCase
{
    const char* what;
    int blockSize;
    bool reverb; // the change loads the built-in reverb's engine, not the convolution section's
    bool sameTone;
    std::function<void (AmbrelAudioProcessor&)> before, change;
};

void renderAgain (AmbrelAudioProcessor& p) { p.reprocessImpulse.store (true); }

void giveStateAgain (AmbrelAudioProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    p.setStateInformation (state.getData(), (int)state.getSize());
}

// The lowest level (RMS over 30 ms) from the swap on against the lower of the levels before and after, in dB.
double deepestGapDb (const Signal& out, int from, int total)
{
    const int window = 1440;
    const double level = std::min (rms (out, switchAt - 4800, 4800), rms (out, total - 4800, 4800));
    double lowest = level;

    for (int t = from - window; t + window <= total; t += 48)
        lowest = std::min (lowest, rms (out, t, window));

    return decibels (lowest / level);
}

// A 0.3 s noise impulse in the convolution section at full mix (or the built-in reverb alone), the
// case's settings, and a 100 Hz sine at -12 dBFS with the change made at the switch. The render or load
// the change starts is waited for before the next block, so the new response is ready at once; swapAt
// is the block it is first heard in.
StereoOut renderSwap (const SwapCase& c, const juce::File& impulse, bool changeFromStart, int& swapAt)
{
    ProcessorHarness h ({}, fs, c.blockSize);
    h.makeTransparent();
    auto& p = *h.processor;
    p.convolutionSettings.bpmSync = false;
    p.convolutionSettings.preDelayFree = 0.0f;

    if (c.reverb)
    {
        for (const auto& [id, value] : Settings{{"outFXOnOff", 1.0f},
                                                {"outToneOnOff", 0.0f},
                                                {"outClipOnOff", 0.0f},
                                                {"outVerbOnOff", 1.0f},
                                                {"outVerbMix", 50.0f}})
            h.set (id, value);
    }
    else
    {
        h.set ("convOnOff", 1.0f);
        h.set ("convMix", 100.0f);
    }

    auto file = impulse;
    p.loadImpulseFile (file, true);

    if (c.before)
        c.before (p);

    if (changeFromStart)
        c.change (p);

    waitForImpulses (h);
    h.settle();

    const int total = switchAt + (int)(1.5 * fs);
    const auto in = sine (100.0, amplitude, total);
    auto& engine = engineOf (p, c.reverb);
    unsigned loadsBefore = 0;
    swapAt = -1;

    return render (h, in, in, c.blockSize, {}, {},
                   [&] (int start)
                   {
                       if (changeFromStart || start < switchAt)
                           return;

                       if (start == switchAt)
                       {
                           loadsBefore = engine.getLoadCount();
                           c.change (p);
                           return;
                       }

                       if (swapAt >= 0)
                           return;

                       while (engine.getLoadCount() == loadsBefore && loaderRuns (p, c.reverb))
                           std::this_thread::sleep_for (std::chrono::milliseconds (1));

                       if (engine.getLoadCount() != loadsBefore)
                           swapAt = start;
                   });
}
} // namespace

// A new impulse comes in from the recent input crossfaded; the same one given again changes nothing.
TEST (SwitchFades, ImpulseSwapsAreSeamless)
{
    const juce::TemporaryFile temporary (".wav");
    ASSERT_TRUE (chainscenario::writeNoiseImpulse (temporary.getFile(), 0.3));

    const auto set = [] (auto member, auto value)
    {
        return [member, value] (AmbrelAudioProcessor& p)
        {
            (p.convolutionSettings.*member).store (value);
            renderAgain (p);
        };
    };
    const auto chooseReverb = [] (int index)
    { return [index] (AmbrelAudioProcessor& p) { p.reverbImpulseIndex = index; }; };

    const SwapCase cases[] = {
        {"state given again", 512, false, true, {}, giveStateAgain},
        {"state given again, block 64", 64, false, true, {}, giveStateAgain},
        {"impulse reversed", 512, false, true, {}, set (&AmbrelAudioProcessor::ConvolutionSettings::reverse, true)},
        {"impulse end to 60 %", 512, false, false, {}, set (&AmbrelAudioProcessor::ConvolutionSettings::end, 0.6f)},
        {"impulse fade-in to 30 %",
         512,
         false,
         false,
         {},
         set (&AmbrelAudioProcessor::ConvolutionSettings::fadeIn, 0.3f)},
        {"impulse size to 125 %", 512, false, false, {}, set (&AmbrelAudioProcessor::ConvolutionSettings::size, 1.25)},
        {"impulse pitch to +3", 64, false, false, {}, set (&AmbrelAudioProcessor::ConvolutionSettings::pitch, 3.0)},
        {"reverb Ambience to Concert Hall", 512, true, false, chooseReverb (2), chooseReverb (6)},
        {"reverb state given again", 512, true, true, chooseReverb (6), giveStateAgain},
    };

    for (const auto& c : cases)
    {
        int swapAt = -1, unused = -1;
        const auto swapped = renderSwap (c, temporary.getFile(), false, swapAt);
        const auto reference = renderSwap (c, temporary.getFile(), true, unused);
        const int total = (int)swapped.left.size();
        ASSERT_TRUE (allFinite (swapped.left) && allFinite (swapped.right)) << c.what;
        ASSERT_GE (swapAt, switchAt) << c.what << ": no load after the change";
        ASSERT_LT (swapAt + transientWindow, total - 4800) << c.what;

        double transient = -300.0;

        for (const auto* out : {&swapped.left, &swapped.right})
        {
            const auto high = aboveThreeKilohertz (*out);
            transient = std::max (transient, 10.0 * std::log10 (energy (high, swapAt, transientWindow) /
                                                                    energy (*out, swapAt, transientWindow) +
                                                                1.0e-30));
        }

        const double gap =
            std::min (deepestGapDb (swapped.left, swapAt, total), deepestGapDb (swapped.right, swapAt, total));
        EXPECT_LE (transient, -60.0) << c.what;

        if (c.sameTone)
        {
            EXPECT_GE (gap, -6.0) << c.what;
        }

        // Settled, the output is the one the new response gives from the start.
        float worst = 0.0f;

        for (int i = total - 4800; i < total; ++i)
            worst = std::max ({worst, std::abs (swapped.left[(size_t)i] - reference.left[(size_t)i]),
                               std::abs (swapped.right[(size_t)i] - reference.right[(size_t)i])});

        EXPECT_LE (worst, 1.0e-4f * amplitude) << c.what;
        std::printf ("%-40s swap %+5.0f ms: transient %7.1f dB, deepest gap %6.1f dB, settled difference %.1e\n",
                     c.what, (swapAt - switchAt) * 1000.0 / fs, transient, gap, (double)worst);
    }
}

namespace
{
// Syllables of a voiced tone (harmonics of a gliding pitch under one formant, a short noisy onset)
// between pauses, peaking near -12 dBFS; with where each syllable starts and ends.
struct Speech
{
    Signal signal;
    std::vector<std::pair<int, int>> syllables;
};

Speech speechLike (double rate, int numSamples, unsigned seed)
{
    std::mt19937 random (seed);
    const auto uniform = [&] (double low, double high)
    { return std::uniform_real_distribution<double> (low, high) (random); };
    Speech speech{Signal ((size_t)numSamples), {}};
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int t = (int)(0.05 * rate); t < numSamples;)
    {
        const int length = (int)(uniform (0.12, 0.26) * rate);
        const int attack = (int)(0.015 * rate), release = (int)(0.04 * rate), onset = (int)(0.03 * rate);
        const double f0 = uniform (110.0, 170.0), glide = uniform (-0.15, 0.15), formant = uniform (400.0, 2500.0);
        double phase = 0.0;

        for (int i = 0; i < length && t + i < numSamples; ++i)
        {
            const double f = f0 * (1.0 + glide * i / length);
            phase += twoPi * f / rate;
            double v = 0.0;

            for (int k = 1; k * f < 4000.0; ++k)
                v += std::sin (k * phase) / k * (1.0 + 3.0 * std::exp (-std::pow ((k * f - formant) / 300.0, 2.0)));

            if (i < onset)
                v += uniform (-1.0, 1.0) * (1.0 - (double)i / onset);

            const double rise = std::min (1.0, (double)i / attack),
                         fall = std::min (1.0, (double)(length - i) / release);
            const double envelope = 0.25 * (1.0 - std::cos (juce::MathConstants<double>::pi * std::min (rise, fall)));
            speech.signal[(size_t)(t + i)] = (float)(0.06 * envelope * v);
        }

        speech.syllables.emplace_back (t, t + length);
        t += length + (int)(uniform (0.06, 0.2) * rate);
    }

    return speech;
}

// RMS over 20 ms windows every 5 ms, both channels.
std::vector<double> levels20ms (const StereoOut& out, double rate)
{
    const int window = (int)(0.02 * rate), hop = (int)(0.005 * rate);
    std::vector<double> result;

    for (int t = 0; t + window <= (int)out.left.size(); t += hop)
        result.push_back (
            std::sqrt (0.5 * (std::pow (rms (out.left, t, window), 2.0) + std::pow (rms (out.right, t, window), 2.0))));

    return result;
}
} // namespace

namespace
{
struct SpeechMove
{
    const char* what;
    Settings settings;
    bool hall;                    // the 2.5 s hall in the section, else the 0.6 s room
    int reverbIndex;              // the built-in reverb loaded, or -1
    int newOrder[numEffectTypes]; // what the move asks for, from the default order
    bool byState;                 // the new order comes in a state, else from the chain editor
    double seconds;               // rendered
    double liftDb = 3.0;          // the most the 20 ms level may rise over the louder order's
};

const Settings speechChain{
    {"eqOnOff", 1.0f},         {"eqMidFreq", 1500.0f}, {"eqMidGain", 4.0f},    {"convOnOff", 1.0f},
    {"convMix", 100.0f},       {"dlyOnOff", 1.0f},     {"dlySync", 0.0f},      {"dlyTime", 240.0f},
    {"dlyFeedback", 30.0f},    {"dlyMix", 35.0f},      {"dlyModAmount", 0.0f}, {"compOnOff", 1.0f},
    {"compThreshold", -24.0f}, {"compRatio", 4.0f},    {"compAttack", 5.0f},   {"compRelease", 120.0f},
    {"compMix", 100.0f},       {"outFXOnOff", 1.0f},   {"outToneOnOff", 0.0f}, {"outClipOnOff", 0.0f},
    {"outVerbOnOff", 1.0f},    {"outVerbMix", 30.0f}};

// Both wet: only echoes of the hall come out.
Settings wetChain (float mixPoint)
{
    return {{"convOnOff", 1.0f}, {"convMix", 100.0f},    {"dlyOnOff", 1.0f},
            {"dlySync", 0.0f},   {"dlyTime", 300.0f},    {"dlyFeedback", 30.0f},
            {"dlyMix", 100.0f},  {"dlyModAmount", 0.0f}, {"dryWetMix", mixPoint}};
}
} // namespace

// Slots moved at moments of speech-like input (at syllables' starts and middles, 20 ms into pauses): the
// 20 ms level over the move never lifts more than 3 dB above the louder of the two orders' own levels
// nor drops more than 20 dB below the quieter one.
TEST (SwitchFades, MovesKeepTheLevelOfSpeechWheneverTheyArrive)
{
    constexpr double rate = 44100.0;
    constexpr int block = 256;

    const SpeechMove moves[]{
        {"convolution and delay swapped by a state", speechChain, false, 2, {0, 1, 3, 2, 4, 5, 6}, true, 2.0},
        // While the wet delay is out of the chain the section's reverb of the syllables is heard before
        // their echoes: up to 5 dB over either order.
        {"wet convolution and wet delay swapped", wetChain (100.0f), true, -1, {0, 1, 3, 2, 4, 5, 6}, false, 2.0, 6.0},
        {"mix point moved before the convolution", wetChain (50.0f), true, -1, {0, 1, 5, 2, 3, 4, 6}, false, 2.0},
    };

    for (const auto& move : moves)
    {
        const int total = (int)(move.seconds * rate) / block * block;
        const auto speech = speechLike (rate, total, 5);

        // -1: the old order throughout, -2: the new one throughout; otherwise the move's sample.
        const auto renderAt = [&] (int moveAt, size_t& allocations, size_t& locks)
        {
            ProcessorHarness h ({}, rate, block);
            TestPlayHead playHead;
            h.processor->setPlayHead (&playHead);
            h.makeTransparent();
            loadImpulse (h, move.hall ? hallImpulse() : roomImpulse());

            for (const auto& [id, value] : move.settings)
                h.set (id, value);

            if (moveAt == -2)
                h.processor->requestChainOrder (move.newOrder);

            if (move.reverbIndex >= 0)
                h.processor->reverbImpulseIndex = move.reverbIndex;

            waitForImpulses (h);
            h.settle();

            StereoOut out{Signal ((size_t)total), Signal ((size_t)total)};
            auto buffer = h.makeBuffer (block);
            juce::MemoryBlock state;

            if (move.byState)
            {
                h.processor->requestChainOrder (move.newOrder);
                h.processor->getStateInformation (state);
                h.processor->requestChainOrder (effectorder::defaultOrder);
                h.process (buffer);
                h.settle();
            }

            for (int start = 0; start < total; start += block)
            {
                if (start <= moveAt && moveAt < start + block)
                {
                    if (move.byState)
                        h.processor->setStateInformation (state.getData(), (int)state.getSize());
                    else
                        h.processor->requestChainOrder (move.newOrder);
                }

                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, speech.signal.data() + start, block);

                {
                    ScopedAllocationCounter counting;
                    ScopedLockCounter lockCounting;
                    h.process (buffer);
                    allocations += counting.count();
                    locks += lockCounting.count();
                }

                std::copy_n (buffer.getReadPointer (0), block, out.left.begin() + start);
                std::copy_n (buffer.getReadPointer (1), block, out.right.begin() + start);
            }

            h.processor->setPlayHead (nullptr);
            return out;
        };

        size_t unused = 0;
        const auto oldLevels = levels20ms (renderAt (-1, unused, unused), rate);
        const auto newLevels = levels20ms (renderAt (-2, unused, unused), rate);
        const double loudest = std::max (*std::max_element (oldLevels.begin(), oldLevels.end()),
                                         *std::max_element (newLevels.begin(), newLevels.end()));

        // Six moments from the third syllable on (0.35 s in and later).
        std::vector<std::pair<const char*, int>> moments;
        const auto ms = [&] (double milliseconds) { return (int)(milliseconds * 0.001 * rate); };

        for (const auto& [first, last] : speech.syllables)
        {
            if (first < (int)(0.35 * rate) || moments.size() >= 6)
                continue;

            if (moments.size() % 4 == 0)
                moments.emplace_back ("at a syllable's start", first);
            else
                moments.emplace_back ("in the middle of a syllable", (first + last) / 2);

            moments.emplace_back ("20 ms into the pause after a syllable", last + ms (20));
        }

        ASSERT_GE (moments.size(), 6u);
        moments.resize (6);

        for (const auto& [when, at] : moments)
        {
            size_t allocations = 0, locks = 0;
            const auto moved = levels20ms (renderAt (at, allocations, locks), rate);
            double lift = -100.0, dip = 100.0;
            size_t liftAt = 0, dipAt = 0;

            // From the move on, wherever both orders sound within 60 dB of the loudest.
            for (size_t k = (size_t)(at / ms (5)); k < moved.size(); ++k)
            {
                const double quieter = std::min (oldLevels[k], newLevels[k]);

                if (quieter < loudest * 0.001)
                    continue;

                const double over = decibels (moved[k] / std::max (oldLevels[k], newLevels[k]));
                const double under = decibels (moved[k] / quieter + 1.0e-15);

                if (over > lift)
                    std::tie (lift, liftAt) = std::make_pair (over, k);

                if (under < dip)
                    std::tie (dip, dipAt) = std::make_pair (under, k);
            }

            const auto at_ms = at * 1000.0 / rate;
            EXPECT_LE (lift, move.liftDb) << move.what << ", " << when << " (" << at_ms << " ms)";
            EXPECT_GE (dip, -20.0) << move.what << ", " << when << " (" << at_ms << " ms)";
            EXPECT_EQ (allocations, 0u) << move.what;
            EXPECT_EQ (locks, 0u) << move.what;
            std::printf ("%-42s %-38s at %4.0f ms: 20 ms level %+5.1f dB over the louder order (at %4.0f ms), "
                         "%+5.1f dB against the quieter (at %4.0f ms)\n",
                         move.what, when, at_ms, lift, (double)liftAt * 5.0, dip, (double)dipAt * 5.0);
        }
    }
}
