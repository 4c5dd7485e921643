/*
 * Test helpers for saving and restoring processor state: a temporary folder, a seeded WAV to load
 * as an impulse, host-state blobs and their parsed documents, and the change flags a test can
 * clear and then check. setEveryMember moves a processor away from its construction values and
 * expectSameMembers checks a second processor against it, so a state round trip runs set, save,
 * load into another processor, compare. renderThrough plays audio once pending impulse renders
 * have finished, and peak and rms measure its output.
 */
#pragma once

#include "ChainRender.h"
#include "ProcessorTestAccess.h"
#include "core/StateDocument.h"
#include "processor/PluginProcessor.h"
#include "processor/StretcherThread.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace statetest
{
// A folder in the test's temporary HOME, removed with the object.
struct TempFolder
{
    // getNonexistentChildFile picks a fresh name, so two objects alive at once get separate
    // folders; the folder exists as soon as the constructor returns.
    TempFolder() : folder (juce::File ("~").getNonexistentChildFile ("state-test", "")) { folder.createDirectory(); }

    ~TempFolder() { folder.deleteRecursively(); }

    // Only builds the path; nothing is created on disk.
    juce::File operator/ (const juce::String& relative) const { return folder.getChildFile (relative); }

    juce::File folder;
};

// A short stereo WAV: a decaying noise burst, or silence.
inline juce::File writeWav (const juce::File& file, int numSamples = 4800, double rate = 48000.0)
{
    // The parent is created so the output stream can open. The old file is deleted first because a
    // JUCE FileOutputStream writes after any existing content instead of replacing it.
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    juce::AudioBuffer<float> buffer (2, numSamples);
    // The fixed seed makes the bytes the same on every run; both channels draw from one generator,
    // so left and right differ.
    juce::Random random (42);

    // The envelope exp(-6 i / N) falls from 1 at the first sample to about 0.0025 at the last.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i,
                              (random.nextFloat() * 2.0f - 1.0f) * std::exp (-6.0f * (float)i / (float)numSamples));

    juce::WavAudioFormat wav;
    // The writer owns the stream and is destroyed when the function returns, which flushes the
    // 24-bit data before the caller reads the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
    return file;
}

inline juce::MemoryBlock hostState (AmbrelAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Wraps a document in the same host carrier that hostDocument unwraps with readHostCarrier.
inline juce::MemoryBlock carrierOf (const juce::XmlElement& document)
{
    juce::MemoryBlock block;
    statedoc::writeHostCarrier (document, block);
    return block;
}

// The host-state document of a processor.
inline std::unique_ptr<juce::XmlElement> hostDocument (AmbrelAudioProcessor& processor)
{
    const auto block = hostState (processor);
    return statedoc::readHostCarrier (block.getData(), (int)block.getSize());
}

// Resets each flag that anyFlagRaised reads, so a test can clear, act, then check whether anything
// was marked.
inline void clearFlags (AmbrelAudioProcessor& p)
{
    p.stateChanged = false;
    SorvProcessorTestAccess::allDirty (p) = false;
    p.effectOrderChanged = false;
    p.reprocessImpulse = false;
    p.resoKiller.resonancesChanged = false;
}

inline bool anyFlagRaised (const AmbrelAudioProcessor& p)
{
    return p.stateChanged || SorvProcessorTestAccess::allDirty (p) || p.effectOrderChanged || p.reprocessImpulse ||
           p.resoKiller.resonancesChanged;
}

// Every member the state carries, set to values that differ from the construction values.
inline void setEveryMember (AmbrelAudioProcessor& p, const juce::File& impulse, const juce::File& preset)
{
    auto& s = p.convolutionSettings;
    s.bpmSync = false;
    s.reverse = true;
    s.sourceBpm = 97.5f;
    s.size = 1.37;
    s.pitch = -5.25;
    s.start = 0.125f;
    s.end = 0.8f;
    s.fadeIn = 0.1f;
    s.fadeOut = 0.3f;
    s.preDelay = 7;
    s.preDelayFree = 123.4f;
    p.convDiffusionAmt = 0.33f;
    p.resoDampAmount = 1.5f;
    p.convLushAmount = 0.66f;
    p.convStereoWidth = 1.7f;
    p.convStereoWidthLow = 0.4f;
    p.convGain = -3.5f;
    p.reverbImpulseIndex = 5;

    // A permutation of the seven slots that differs from the construction order.
    const int order[]{3, 1, 0, 2, 5, 4, 6};
    SorvProcessorTestAccess::publishActiveOrder (p, order);

    // Five resonances with distinct values, e.g. i = 2 gives 522 Hz and gain 0.4; odd slots are
    // bypassed.
    for (int i = 0; i < 5; ++i)
    {
        p.resoKiller.resonanceFreq[i] = 300.0f + 111.0f * (float)i;
        p.resoKiller.resonanceGain[i] = 0.2f + 0.1f * (float)i;
        p.resoKiller.resonanceBypass[i] = (i % 2) == 1;
    }

    auto file = impulse;
    p.loadImpulseFile (file, false);
    p.lastPreset = preset;
    p.wasLastPresetFactory = false;
    p.uiSizeRatio = 1.25f;
    SorvProcessorTestAccess::uiPage (p) = 4;

    // The delay seeds its modulation randomly, so it stays off where outputs are compared.
    const std::pair<const char*, float> parameters[]{
        {"convMix", 77.0f},     {"dryWetMix", 62.5f},  {"gateOnOff", 0.0f},  {"dlyOnOff", 0.0f},
        {"dlyTempoTime", 9.0f}, {"eqLowFreq", 250.0f}, {"outClipMode", 4.0f}};

    // setValueNotifyingHost takes a normalised value, so each plain value goes through its
    // parameter's convertTo0to1 first.
    for (const auto& [id, value] : parameters)
    {
        auto* parameter = SorvProcessorTestAccess::valueTreeState (p).getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

// Compares every member the state carries; the requested order is compared with the expected one.
inline void expectSameMembers (const AmbrelAudioProcessor& a, const AmbrelAudioProcessor& b,
                               const std::atomic<int>* expectedOrder, bool hostMembers)
{
    const auto& x = a.convolutionSettings;
    const auto& y = b.convolutionSettings;
    EXPECT_EQ (x.bpmSync.load(), y.bpmSync.load());
    EXPECT_EQ (x.reverse.load(), y.reverse.load());
    EXPECT_EQ (x.sourceBpm.load(), y.sourceBpm.load());
    EXPECT_EQ (x.size.load(), y.size.load());
    EXPECT_EQ (x.pitch.load(), y.pitch.load());
    EXPECT_EQ (x.start.load(), y.start.load());
    EXPECT_EQ (x.end.load(), y.end.load());
    EXPECT_EQ (x.fadeIn.load(), y.fadeIn.load());
    EXPECT_EQ (x.fadeOut.load(), y.fadeOut.load());
    EXPECT_EQ (x.preDelay.load(), y.preDelay.load());
    EXPECT_EQ (x.preDelayFree.load(), y.preDelayFree.load());
    EXPECT_EQ (a.convDiffusionAmt.load(), b.convDiffusionAmt.load());
    EXPECT_EQ (a.resoDampAmount.load(), b.resoDampAmount.load());
    EXPECT_EQ (a.convLushAmount.load(), b.convLushAmount.load());
    EXPECT_EQ (a.convStereoWidth.load(), b.convStereoWidth.load());
    EXPECT_EQ (a.convStereoWidthLow.load(), b.convStereoWidthLow.load());
    EXPECT_EQ (a.convGain.load(), b.convGain.load());
    EXPECT_EQ (a.reverbImpulseIndex.load(), b.reverbImpulseIndex.load());
    EXPECT_EQ (a.impulseFilePath, b.impulseFilePath);
    EXPECT_EQ (a.impulseFileFound.load(), b.impulseFileFound.load());

    // Only b's order is read; a's order is not compared.
    for (int i = 0; i < numEffectTypes; ++i)
        EXPECT_EQ (b.effectOrder[i], expectedOrder[i]) << "slot " << i;

    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (a.resoKiller.resonanceFreq[i].load(), b.resoKiller.resonanceFreq[i].load());
        EXPECT_EQ (a.resoKiller.resonanceGain[i].load(), b.resoKiller.resonanceGain[i].load());
        EXPECT_EQ (a.resoKiller.resonanceBypass[i].load(), b.resoKiller.resonanceBypass[i].load());
    }

    // Parameters are matched by ID, and each one is cast to RangedAudioParameter to read that ID.
    for (auto* parameter : a.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        auto* other = SorvProcessorTestAccess::valueTreeState (b).getParameter (ranged->getParameterID());
        EXPECT_EQ (ranged->getValue(), other->getValue()) << ranged->getParameterID();
    }

    // The preset, UI size and page are checked only when the caller asks for them.
    if (hostMembers)
    {
        EXPECT_EQ (a.lastPreset, b.lastPreset);
        EXPECT_EQ (a.wasLastPresetFactory, b.wasLastPresetFactory);
        EXPECT_EQ (a.uiSizeRatio, b.uiSizeRatio);
        EXPECT_EQ (SorvProcessorTestAccess::uiPage (a), SorvProcessorTestAccess::uiPage (b));
    }
}
} // namespace statetest

namespace statetest
{
// Prepares the processor, lets every requested impulse render finish and the mixers settle, then
// plays the signal (the same in both main input channels, nothing in the side-chain) and returns
// both output channels one after the other.
inline std::vector<float> renderThrough (AmbrelAudioProcessor& p, const std::vector<float>& input)
{
    constexpr int block = 512;
    // Four channels: two main and two side-chain. Each buffer.clear keeps the side-chain silent.
    juce::AudioBuffer<float> buffer (4, block);
    juce::MidiBuffer midi;

    p.prepareToPlay (48000.0, block);

    auto processSilence = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
        }
    };

    // A render starts at most every half second: keep playing until none is pending or running.
    for (int round = 0; round < 8; ++round)
    {
        // Each round plays one block so a render can start, waits for the stretcher thread, then
        // plays 50 blocks (50 × 512 / 48000 ≈ 0.53 s), longer than the half second between render
        // starts.
        processSilence (1);

        if (SorvProcessorTestAccess::stretcherThread (p) != nullptr)
            SorvProcessorTestAccess::stretcherThread (p)->waitForRender();

        processSilence (50);

        // Stops once no reprocess is requested; after eight rounds it goes on regardless.
        if (!p.reprocessImpulse.load())
            break;
    }

    // Left channel fills the first input.size() samples and right the second.
    std::vector<float> output (2 * input.size());

    for (size_t start = 0; start < input.size(); start += block)
    {
        // The last block may be short: 36000 samples give 70 full blocks (35840) and a final n of
        // 160.
        const int n = (int)std::min<size_t> (block, input.size() - start);
        buffer.clear();

        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + start, n);

        // The view shares the buffer's channel pointers but reports n samples, so processBlock
        // sees a short block and writes straight into buffer.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 4, n);
        p.processBlock (view, midi);

        for (size_t ch = 0; ch < 2; ++ch)
            std::copy (buffer.getReadPointer ((int)ch), buffer.getReadPointer ((int)ch) + n,
                       output.begin() + (std::ptrdiff_t) (ch * input.size() + start));
    }

    return output;
}

// A quarter second of noise followed by silence.
inline std::vector<float> testSignal (int numSamples = 36000)
{
    // A negative count gives an empty signal.
    std::vector<float> signal ((size_t)std::max (0, numSamples), 0.0f);
    juce::Random random (7);

    // 12000 samples at 48 kHz is 0.25 s, with values in ±0.25; the rest stays zero.
    for (int i = 0; i < std::min (numSamples, 12000); ++i)
        signal[(size_t)i] = 0.25f * (random.nextFloat() * 2.0f - 1.0f);

    return signal;
}

using sorvtest::allFinite;

// Largest magnitude of output samples [from, to) of both channels of a renderThrough result.
inline float peak (const std::vector<float>& output, size_t from = 0, size_t to = SIZE_MAX)
{
    // Half the vector is one channel, so sample i of the right channel sits at length + i.
    const auto length = output.size() / 2;
    to = std::min (to, length);
    // An empty range (from ≥ to) returns 0.
    float largest = 0.0f;

    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = from; i < to; ++i)
            largest = std::max (largest, std::abs (output[ch * length + i]));

    return largest;
}

// RMS of output samples [from, to) of both channels of a renderThrough result.
inline double rms (const std::vector<float>& output, size_t from = 0, size_t to = SIZE_MAX)
{
    const auto length = output.size() / 2;
    to = std::min (to, length);
    double sum = 0.0;

    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = from; i < to; ++i)
            sum += (double)output[ch * length + i] * output[ch * length + i];

    // Both channels are summed, hence 2 × (to − from) samples; an empty range returns 0 instead of
    // dividing by zero.
    return to > from ? std::sqrt (sum / (double)(2 * (to - from))) : 0.0;
}
} // namespace statetest
