/*
 * A stereo delay whose repeats can be pitch-shifted and coloured, run at an oversampled rate.
 * process() sends each host block to the mixer's dry path, through an input fade and upsampling.
 * Per host sample, computePositions() turns smoothed times, modulation, drift and the shifter's
 * latency into tap positions. Per oversampled sample, readTaps(), pitchStage() and
 * characterChain() read, shift and colour what is written back into the two lines. The taps are
 * downsampled as the wet signal. prepare() must come before process(): the rates, line lengths and
 * shifter latencies it sets feed every later step. letGo(), flushLines() and finishFlush() spread
 * the silencing of the lines over later blocks.
 */
#include "PitchShiftDelay.h"

#include "AudioMath.h"
#include "Smoothing.h"

#include <cmath>

namespace
{
float sine (float x) { return std::sin (x); }

// Example: 48 kHz over 0.1 s gives 4800 smoothing steps.
int rampSteps (double rate, double seconds) { return (int)std::floor (rate * seconds); }

// A line's fresh memory is mapped only where it is first written, one page fault each few ms of audio for
// the first pass through the line. Writing it all here keeps those faults off the audio thread.
template <typename Line>
void touchEverySample (Line& line, int channels)
{
    // Pushes max + 2 zeros per channel, the same count letGo() treats as a whole line of silence.
    for (int c = 0; c < channels; ++c)
        for (int i = line.getMaximumDelayInSamples() + 1; i >= 0; --i)
            line.pushSample (c, 0.0f);
}
} // namespace

void PitchShiftDelay::OnePole::prepare (float cutoff, double rate) noexcept
{
    // Prewarped one-pole coefficient: at 20 Hz and 48 kHz, g and G are both about 0.0013. s is the
    // filter state, cleared here.
    const auto g = (float)std::tan (juce::MathConstants<double>::pi * (double)cutoff / rate);
    G = g / (1.0f + g);
    s = 0.0f;
}

PitchShiftDelay::PitchShiftDelay()
{
    // Both oscillators start at 440 Hz. The frequencies actually used are set in
    // resetAllButLines() and computePositions().
    modOscillator.initialise (sine);
    flutterOscillator.initialise (sine);
    modOscillator.setFrequency (440.0f, true);
    flutterOscillator.setFrequency (440.0f, true);

    for (auto* random : {&jitterRandom, &noiseRandom, &driftRandom, &flutterDepthRandom})
        random->setSeedRandomly();

    lowCutFilter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highCutFilter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);

    for (auto* filter : {&lowCutFilter, &highCutFilter})
        filter->setResonance (1.0f / juce::MathConstants<float>::sqrt2);

    for (auto* filter : {&antiAliasFilterA, &antiAliasFilterB})
        filter->setType (juce::dsp::LinkwitzRileyFilterType::lowpass);

    // With the balanced rule, dry and wet both pass at full level at a mix of 0.5. Each one fades
    // only over its own half of the range.
    mixer.setMixingRule (juce::dsp::DryWetMixingRule::balanced);
    mixer.setWetMixProportion (mix);
}

void PitchShiftDelay::setupOversampling (double rate, int maxBlock)
{
    // Rebuilt from scratch at each preparation; a factor of 1 keeps one pass-through stage.
    oversampling.clearOversamplingStages();

    // Examples: 44.1 or 48 kHz give n = 2, so one half-band stage runs inside at 88.2 or 96 kHz.
    // Any rate above 48 kHz gives n = 1, and a dummy stage keeps the factor at 1.
    const int n = juce::jlimit (1, 8, (int)std::floor (96000.0 / rate));
    const int stages = n / 2;

    if (stages == 0)
        oversampling.addDummyOversamplingStage();

    for (int k = 0; k < stages; ++k)
    {
        const bool first = k == 0;
        // The stages after the first get wider transition bands. Each stage has 10 dB less
        // stopband attenuation than the one before.
        oversampling.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                           first ? 0.05f : 0.1f, -90.0f + 10.0f * (float)k, first ? 0.06f : 0.12f,
                                           -75.0f + 10.0f * (float)k);
    }

    // Everything prepared after this call reads oversampledRate.
    oversamplingFactor = (int)oversampling.getOversamplingFactor();
    oversampledRate = rate * oversamplingFactor;
    oversampling.initProcessing ((size_t)maxBlock);
}

void PitchShiftDelay::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    hostRate = processSpec.sampleRate;
    // A block size of 0 is raised to 1, so no buffer or oversampler is sized to zero.
    const int maxBlock = (int)juce::jmax (1u, processSpec.maximumBlockSize);

    setupOversampling (hostRate, maxBlock);

    const juce::dsp::ProcessSpec hostSpec{hostRate, (juce::uint32)maxBlock, 2};
    modOscillator.prepare (hostSpec);
    flutterOscillator.prepare (hostSpec);

    jitterNoiseFilter.prepare (20.0f, hostRate);
    chainNoiseFilter.prepare (700.0f, hostRate);
    tapNoiseFilter.prepare (700.0f, hostRate);

    mixer.prepare (hostSpec);
    // Three rows per host sample: left position, right position and the latency taken off them.
    delayTimes.setSize (3, maxBlock);

    // Four seconds at the oversampled rate, e.g. 384000 samples at 48 kHz with factor 2.
    maxDelaySamples = (int)std::floor (4.0 * oversampledRate);
    // From 88.2 kHz up the shifter stretches at half the rate: the stretchers cost in proportion to it, and
    // the band above a quarter of that rate is the oversampling's, not the music's.
    pitchShifter.prepare (oversampledRate, oversampledRate >= 88200.0, maxBlock * oversamplingFactor);

    const auto oversampledBlock = (juce::uint32) (maxBlock * oversamplingFactor);
    const juce::dsp::ProcessSpec lineSpec{oversampledRate, oversampledBlock, 1};
    const juce::dsp::ProcessSpec stereoSpec{oversampledRate, oversampledBlock, 2};

    for (auto* line : {&leftLine, &rightLine})
    {
        line->setMaximumDelayInSamples (maxDelaySamples);
        line->prepare (lineSpec);
        touchEverySample (*line, 1);
    }

    for (auto* line : {&inputCompensationLine, &compensationLine})
    {
        line->prepare (stereoSpec);
        touchEverySample (*line, 2);
    }

    for (auto* filter : {&lowCutFilter, &highCutFilter})
        filter->prepare (stereoSpec);

    for (auto* filter : {&antiAliasFilterA, &antiAliasFilterB})
        filter->prepare (stereoSpec);

    const int tenth = rampSteps (hostRate, 0.1);

    for (auto* smoothed : {&feedbackSmoothed, &modAmountSmoothed, &highCutSmoothed, &lowCutSmoothed, &latencySmoothed})
        smoothed->reset (tenth);

    setTimeRamps();

    for (auto* smoothed : {&driftTarget, &flutterDepth})
        smoothed->reset (rampSteps (hostRate, 0.5));

    inputFade.prepare (hostRate);

    pitchShifter.setSemitones (pitch);
    lastPitchApplied = pitch;

    heldSamples[0] = heldSamples[1] = 0.0f;
    // Drift and flutter depth draw new targets once per driftPeriod, which is two seconds of host
    // samples (96000 at 48 kHz). Each target is reached over the 0.5 s ramp set above.
    driftPeriod = (int)std::lround (hostRate / 0.5);

    updateCharacterFilters();
    // Needs the oversampled rate and a prepared shifter, since it compares the shorter time with
    // the shifter's latencies.
    setStereoDelayTimes();
    // Off the audio thread: the shifter's lane for this setting is made ready now, not over the first blocks.
    pitchShifter.settle();
    reset();
}

void PitchShiftDelay::reset() noexcept
{
    // Unlike letGo(), this also clears all four lines at once and cancels any pending flush.
    resetAllButLines();

    leftLine.reset();
    rightLine.reset();
    inputCompensationLine.reset();
    compensationLine.reset();
    unflushed = 0;
    linesWritten = false;
}

void PitchShiftDelay::letGo() noexcept
{
    resetAllButLines();

    // The longest line needs its whole length of silence.
    if (linesWritten)
        unflushed = leftLine.getMaximumDelayInSamples() + 2;

    // Cleared so that another letGo() before the next process() schedules no further flush.
    linesWritten = false;
}

void PitchShiftDelay::flushLines (int hostSamples) noexcept
{
    // Eight times real time: the longest lines (4 s) are silent after half a second of rest.
    constexpr int speed = 8;
    // Example at 48 kHz, factor 2: each host sample clears 16 line samples. A 384002-sample line
    // is then silent after about 24000 host samples, half a second. Never more than what is left.
    pushSilence (juce::jmin (unflushed, juce::jmax (0, hostSamples) * oversamplingFactor * speed));
}

void PitchShiftDelay::finishFlush() noexcept
{
    // Much left: clearing whole lines costs less than writing silence through them.
    if (unflushed > (leftLine.getMaximumDelayInSamples() + 2) / 4)
    {
        // The threshold is a quarter of the longest line, 96000 at 384002. Above it, all four
        // lines are reset outright.
        for (auto* line : {&leftLine, &rightLine, &inputCompensationLine, &compensationLine})
            line->reset();

        unflushed = 0;
        return;
    }

    // Otherwise the remainder is pushed now, at the start of process(), so the block's audio
    // follows a full line of silence.
    pushSilence (unflushed);
}

void PitchShiftDelay::pushSilence (int count) noexcept
{
    if (count <= 0)
        return;

    // The shorter lines are flushed within the longest one's count.
    const int shortLines = juce::jmin (count, inputCompensationLine.getMaximumDelayInSamples() + 2 -
                                                  (leftLine.getMaximumDelayInSamples() + 2 - unflushed));

    // shortLines is what the compensation lines still need: their own max + 2, minus what the long
    // lines have already taken (leftMax + 2 - unflushed). Once that many have passed, it is zero
    // or negative and their loops are skipped.
    for (auto* line : {&leftLine, &rightLine})
        for (int i = 0; i < count; ++i)
        {
            line->pushSample (0, 0.0f);
            // Each push is matched by a pop, so the read side moves with the write side and old
            // audio leaves the line.
            line->popSample (0);
        }

    for (auto* line : {&inputCompensationLine, &compensationLine})
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < shortLines; ++i)
            {
                line->pushSample (c, 0.0f);
                line->popSample (c);
            }

    unflushed -= count;
}

void PitchShiftDelay::resetAllButLines() noexcept
{
    oversampling.reset();

    // Every smoother jumps to its target, so nothing glides in from the state before.
    leftTime.setCurrentAndTargetValue (leftTimeMs);
    rightTime.setCurrentAndTargetValue (rightTimeMs);
    feedbackSmoothed.setCurrentAndTargetValue (feedback);
    modAmountSmoothed.setCurrentAndTargetValue (modAmount);
    highCutSmoothed.setCurrentAndTargetValue (highCut);
    lowCutSmoothed.setCurrentAndTargetValue (lowCut);
    // Set directly because advanceHostSample() retunes the cut filters only while their smoothers
    // move.
    lowCutFilter.setCutoffFrequency (audiomath::clampCutoff (lowCut, oversampledRate));
    highCutFilter.setCutoffFrequency (audiomath::clampCutoff (highCut, oversampledRate));

    modOscillator.setFrequency (modRate);
    flutterOscillator.setFrequency (10.0f);
    driftTarget.setCurrentAndTargetValue (0.0f);
    flutterDepth.setCurrentAndTargetValue (0.0f);
    mixer.setWetMixProportion (juce::jlimit (0.0f, 1.0f, mix));
    inputFade.standAt (mix > 0.0f);

    // The shifter holds audio of its own; starting it again drops that too.
    pitchShifter.restart();
    // Taken after restart(), since currentLatency() reads the shifter's idle state.
    latencySmoothed.setCurrentAndTargetValue (currentLatency());

    modOscillator.reset();
    // Forced, so the oscillator takes modRate without gliding.
    modOscillator.setFrequency (modRate, true);

    lowCutFilter.reset();
    highCutFilter.reset();
    antiAliasFilterA.reset();
    antiAliasFilterB.reset();
    mixer.reset();

    heldSamples[0] = heldSamples[1] = 0.0f;
    holdCounter = 0;
    // With driftCounter at 0, the next wobbling sample draws new drift and flutter targets.
    driftCounter = 0;
}

void PitchShiftDelay::startFromRest() noexcept
{
    letGo();
    inputFade.startFromRest (mix > 0.0f);
}

void PitchShiftDelay::setTimeRamps() noexcept
{
    // Analog mode glides five times as long: a glideTime of 0.1 s at 48 kHz gives 4800 steps
    // digital, 24000 analog. JUCE's reset(steps) also snaps each value to its target.
    const int steps = rampSteps (hostRate, glideTime * (digitalMode ? 1.0 : 5.0));
    leftTime.reset (steps);
    rightTime.reset (steps);
}

void PitchShiftDelay::setDelayTime (float milliseconds) noexcept
{
    // A non-finite time keeps the previous one; negative times become 0.
    delayTimeMs = juce::jmax (0.0f, audiomath::finiteOr (milliseconds, delayTimeMs));
    setStereoDelayTimes();
}

void PitchShiftDelay::setTimeWidth (float width) noexcept
{
    timeWidth = juce::jlimit (-1.0f, 1.0f, audiomath::finiteOr (width, 0.0f));
    setStereoDelayTimes();
}

void PitchShiftDelay::setStereoDelayTimes() noexcept
{
    const double w = (double)timeWidth;
    // b is a logistic curve of |w|, offset and scaled so that it is about 0 at w = 0, 0.5 at |w| =
    // 0.5 and 1 at |w| = 1.
    const double b = (1.0 / (1.0 + std::exp (-6.67 * (std::abs (w) - 0.5))) - 0.0343898) * 1.0738597;
    const double t = (double)delayTimeMs;
    const double longer = t * (1.0 + 0.5 * b), shorter = t * (1.0 - 0.5 * b);

    // Example: 400 ms with w = 1 gives 200 ms left and 600 ms right. w = -1 swaps them; w = 0
    // leaves both at 400 ms.
    leftTimeMs = (float)(w < 0.0 ? longer : shorter);
    rightTimeMs = (float)(w < 0.0 ? shorter : longer);
    setSmoothedTarget (leftTime, leftTimeMs);
    setSmoothedTarget (rightTime, rightTimeMs);
    shorterTimeMs = juce::jmin (leftTimeMs, rightTimeMs);

    // The long stretcher only where the shorter time hides its latency with 50 ms to spare.
    const double available = std::floor ((double)shorterTimeMs * oversampledRate / 1000.0) - 0.05 * oversampledRate;
    // Example at 96 kHz with a shorter time of 200 ms: 19200 - 4800 leaves 14400 samples of room
    // to compare with the long latency.
    pitchShifter.setUseLongStretch (available > (double)pitchShifter.getLongLatency());
    // Hidden while the shorter time exceeds the latency by more than 20 ms. currentLatency() then
    // keeps the latency even at pitch 0.
    latencyHidden = available + 0.03 * oversampledRate > (double)pitchShifter.getLatency();
}

void PitchShiftDelay::setDigitalMode (bool digital) noexcept
{
    // Returning on no change keeps setTimeRamps() from snapping a glide in progress.
    if (digital == digitalMode)
        return;

    digitalMode = digital;
    setTimeRamps();
    updateCharacterFilters();
}

void PitchShiftDelay::setQuality (float newQuality) noexcept
{
    const float q = juce::jlimit (0.0f, 1.0f, audiomath::finiteOr (newQuality, 1.0f));
    quality = q;
    // At the extremes: quality 1 gives no wobble, drive 4, 32768 levels and 48 kHz. Quality 0
    // gives wobble 0.33, drive 0.33, 128 levels and 16 kHz.
    wobbleAmount = 0.33f - 0.33f * q;
    drive = 0.33f + 3.67f * q;
    quantiseLevels = std::pow (2.0f, 8.0f * q * q + 8.0f) / 2.0f;
    lofiRate = 48000.0 / ((1.0 - (double)q) * 2.0 + 1.0);
    updateCharacterFilters();
}

void PitchShiftDelay::updateCharacterFilters() noexcept
{
    // Example at 96 kHz: quality 0 holds each value for 6 samples (16 kHz, held cutoff 6400 Hz);
    // quality 1 holds for 2 (48 kHz, 19200 Hz).
    holdFactor = juce::jmax (1, (int)std::lround (oversampledRate / lofiRate));
    // Keeps the counter below a factor that may just have shrunk.
    holdCounter %= holdFactor;
    heldRate = oversampledRate / holdFactor;

    const auto heldCutoff = (float)(0.4 * heldRate);
    // Digital mode band-limits before the hold at the held rate. Analog mode uses 12 to 18 kHz by
    // quality. Filter B always smooths the held steps.
    const float cutoffA = digitalMode ? heldCutoff : 12000.0f + 6000.0f * quality * quality;
    antiAliasFilterA.setCutoffFrequency (audiomath::clampCutoff (cutoffA, oversampledRate));
    antiAliasFilterB.setCutoffFrequency (audiomath::clampCutoff (heldCutoff, oversampledRate));
}

void PitchShiftDelay::setFeedback (float amount) noexcept
{
    // Up to 1.1, above unity: the tanh in readTaps() bounds the repeats. A non-finite value gives
    // 0.
    feedback = juce::jlimit (0.0f, 1.1f, audiomath::finiteOr (amount, 0.0f));
    setSmoothedTarget (feedbackSmoothed, feedback);
}

void PitchShiftDelay::setModulation (float rateHz, float amount) noexcept
{
    modRate = juce::jlimit (0.0f, 100.0f, audiomath::finiteOr (rateHz, 1.0f));
    modOscillator.setFrequency (modRate);
    modAmount = juce::jlimit (0.0f, 1.0f, audiomath::finiteOr (amount, 0.0f));
    setSmoothedTarget (modAmountSmoothed, modAmount);
}

void PitchShiftDelay::setCuts (float lowCutHz, float highCutHz) noexcept
{
    // No range check here; clampCutoff() limits the cuts when they reach the filters.
    lowCut = audiomath::finiteOr (lowCutHz, lowCut);
    highCut = audiomath::finiteOr (highCutHz, highCut);
    setSmoothedTarget (lowCutSmoothed, lowCut);
    setSmoothedTarget (highCutSmoothed, highCut);
}

void PitchShiftDelay::setPitch (float semitones, bool inFeedback) noexcept
{
    // The shifter works in whole semitones within an octave either way.
    pitch = juce::jlimit ((float)RubberBandPitchShifter::lowestSemitone, (float)RubberBandPitchShifter::highestSemitone,
                          std::round (audiomath::finiteOr (semitones, 0.0f)));
    // Example: 3.6 is stored as 4. The shifter takes it only at the next process(), through
    // applyPitchChange().
    pitchActive = pitch != 0.0f;
    pitchInFeedback = inFeedback ? 1 : 0;
}

void PitchShiftDelay::setMix (float newMix) noexcept
{
    mix = audiomath::finiteOr (newMix, 0.0f);
    mixer.setWetMixProportion (juce::jlimit (0.0f, 1.0f, mix));
    inputFade.follow (mix > 0.0f);
}

float PitchShiftDelay::currentLatency() const noexcept
{
    // The latency is kept while a pitch is set, while the shifter is still active, or while the
    // delay time hides it. Otherwise the taps are read without it.
    const bool withLatency = pitchActive || !pitchShifter.isIdle() || latencyHidden;
    return withLatency ? (float)pitchShifter.getLatency() : 0.0f;
}

void PitchShiftDelay::computePositions (int numSamples) noexcept
{
    const auto rate = (float)oversampledRate;
    const float w = wobbleAmount;
    const bool wobble = !digitalMode && w > 0.0f;
    const bool wholeSamples = digitalMode && quality < 0.33f;
    const auto longest = (float)maxDelaySamples;
    auto* left = delayTimes.getWritePointer (0);
    auto* right = delayTimes.getWritePointer (1);
    auto* latencies = delayTimes.getWritePointer (2);

    for (int i = 0; i < numSamples; ++i)
    {
        const float m = modOscillator.processSample (0.0f);
        const float a = modAmountSmoothed.getNextValue();
        // Depth grows with the amount squared. At amount 1 and 96 kHz, depth is 9600 and the
        // offset swings 480 samples, 5 ms each way.
        const float depth = 0.1f * rate * a * a;
        float offset = m * depth * 0.05f;

        if (wobble)
        {
            if (driftCounter == 0)
            {
                // Each new target lies in -0.5 to 0.5 and is glided to over half a second.
                setSmoothedTarget (driftTarget, driftRandom.nextFloat() - 0.5f);
                setSmoothedTarget (flutterDepth, flutterDepthRandom.nextFloat() - 0.5f);
            }

            driftCounter = (driftCounter + 1) % driftPeriod;

            const float j = jitterNoiseFilter.process (jitterRandom.nextFloat() - 0.5f);
            const float d1 = driftTarget.getNextValue();
            // Flutter moves between 9.5 and 10.5 Hz with the drift.
            flutterOscillator.setFrequency (10.0f - d1);
            const float f = flutterOscillator.processSample (0.0f);
            const float d2 = flutterDepth.getNextValue();
            // Example of the drift term at wobble 0.33, drift 0.5 and 96 kHz: 0.33 x 0.5 x 9600 x
            // 0.15, about 238 samples or 2.5 ms.
            offset +=
                w * d1 * 0.1f * rate * 0.15f + depth * j * w * 0.1f + f * 0.1f * rate * w * w * 0.015f * (d2 + 0.667f);
        }

        const float times[2] = {leftTime.getNextValue(), rightTime.getNextValue()};
        const float latency = latencySmoothed.getNextValue();
        latencies[i] = latency;
        float* const outputs[2] = {left, right};

        for (int c = 0; c < 2; ++c)
        {
            // Example: 250 ms at 96 kHz is 24000 samples. The cap at the longest time comes before
            // the latency is taken off, and the result never falls below one sample.
            const float samples = juce::jmax (0.0f, times[c] * rate * 0.001f);
            // The longest time holds with the latency compensated as well: the limit applies before it is taken off.
            float position = juce::jmin (samples + offset, longest) - latency;
            position = position < 1.0f ? 1.0f : position;

            // Digital mode at low quality rounds each tap to a whole sample.
            if (wholeSamples)
                position = std::round (position);

            outputs[c][i] = position;
        }
    }
}

void PitchShiftDelay::process (juce::AudioBuffer<float>& buffer, int numSamples, const float* inputWeights) noexcept
{
    // Needs two channels. numSamples is then cut to the block size prepared and to the buffer's
    // length.
    if (numSamples <= 0 || buffer.getNumChannels() < 2)
        return;

    numSamples = juce::jmin (numSamples, delayTimes.getNumSamples(), buffer.getNumSamples());
    // Silence left over from letGo() goes in, or the lines are cleared, before this block's audio
    // enters them.
    finishFlush();
    linesWritten = true;
    // A pitch set since the last block is applied before shifting is decided.
    applyPitchChange();

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, 2).getSubBlock (0, (size_t)numSamples);
    // The dry copy is taken before inputFade alters the buffer, so only the wet path's input is
    // faded.
    mixer.pushDrySamples (block);
    inputFade.apply (inputWeights, buffer.getArrayOfWritePointers(), 2, numSamples);
    auto up = oversampling.processSamplesUp (block);

    // With a pitch set, or while the shifter still fades out to the pitch 0, it is fed; otherwise the unshifted
    // signal plays alone. The latency subtracted glides like a delay time, so that a change of window (or a
    // delay time leaving no room for it) moves no tap at once.
    const bool shifting = pitchActive || !pitchShifter.isIdle();
    // Set before computePositions(), so this block's positions glide toward the current latency.
    setSmoothedTarget (latencySmoothed, currentLatency());
    computePositions (numSamples);
    processOversampled (up, numSamples, shifting);

    // What the block queued goes to the shifter's worker.
    pitchShifter.endBlock();

    // Downsampling writes the taps back into the buffer, where the mixer blends them with the dry
    // copy.
    oversampling.processSamplesDown (block);
    mixer.mixWetSamples (block);
    snapFiltersToZero();
}

void PitchShiftDelay::applyPitchChange() noexcept
{
    if (pitch == lastPitchApplied)
        return;

    pitchShifter.setSemitones (pitch);
    lastPitchApplied = pitch;
    // The long stretcher's latency depends on the pitch, and with it the choice.
    setStereoDelayTimes();
}

void PitchShiftDelay::processOversampled (juce::dsp::AudioBlock<float>& up, int numSamples, bool shifting) noexcept
{
    const int factor = oversamplingFactor;
    const int total = numSamples * factor;
    auto* upLeft = up.getChannelPointer (0);
    auto* upRight = up.getChannelPointer (1);
    Line* const lines[2] = {&leftLine, &rightLine};

    for (int k = 0; k < total; ++k)
    {
        // Host-rate values advance on every factor-th oversampled sample: at factor 2, k = 0, 2, 4
        // use host samples 0, 1, 2.
        if (k % factor == 0)
            advanceHostSample (k / factor);

        float taps[2], wet[2], s[2];
        // Taps are popped before this sample is pushed, so a line's output never includes the
        // sample written in the same step.
        readTaps (taps, wet);
        const float x[2] = {upLeft[k], upRight[k]};
        pitchStage (x, wet, s, shifting);

        for (int c = 0; c < 2; ++c)
            lines[c]->pushSample (0, characterChain (c, s[c]));

        // The up buffer is replaced by the taps alone, the wet signal.
        upLeft[k] = taps[0];
        upRight[k] = taps[1];
        // characterChain() quantises a new value whenever the counter is 0, once every holdFactor
        // samples.
        holdCounter = (holdCounter + 1) % holdFactor;
    }
}

void PitchShiftDelay::advanceHostSample (int i) noexcept
{
    currentFeedback = feedbackSmoothed.getNextValue();

    // Filters are retuned only while a cut glides, which saves a coefficient update on every other
    // sample.
    if (lowCutSmoothed.isSmoothing())
        lowCutFilter.setCutoffFrequency (audiomath::clampCutoff (lowCutSmoothed.getNextValue(), oversampledRate));

    if (highCutSmoothed.isSmoothing())
        highCutFilter.setCutoffFrequency (audiomath::clampCutoff (highCutSmoothed.getNextValue(), oversampledRate));

    chainNoise = chainNoiseFilter.process (noiseRandom.nextFloat() - 0.5f);
    // Tap noise is zero when wobbleAmount is 0, as at quality 1.
    tapNoise = tapNoiseFilter.process ((noiseRandom.nextFloat() - 0.5f) * 2.0f) * wobbleAmount;
    leftLine.setDelay (delayTimes.getSample (0, i));
    rightLine.setDelay (delayTimes.getSample (1, i));
    const auto maxCompensation = (float)compensationLine.getMaximumDelayInSamples();
    // Clamped to what the compensation lines can hold.
    const float latency = juce::jlimit (0.0f, maxCompensation, delayTimes.getSample (2, i));
    inputCompensationLine.setDelay (latency);
    compensationLine.setDelay (latency);
}

void PitchShiftDelay::readTaps (float* taps, float* wet) noexcept
{
    const float w = wobbleAmount;
    Line* const lines[2] = {&leftLine, &rightLine};

    for (int c = 0; c < 2; ++c)
    {
        taps[c] = lines[c]->popSample (0);
        // Feedback goes in before the tanh, so the loop stays bounded even at 1.1.
        wet[c] = audiomath::fastTanh (taps[c] * currentFeedback);

        if (!digitalMode)
            wet[c] = 0.5f * audiomath::fastTanh (2.0f * ((1.0f - w) * wet[c] + std::abs (wet[c]) * tapNoise));
    }
}

void PitchShiftDelay::pitchStage (const float* x, const float* wet, float* s, bool shifting) noexcept
{
    // The unshifted signal: input and repeats delayed by the latency, which the taps take off again.
    float delayedInput[2], delayedWet[2];

    for (int c = 0; c < 2; ++c)
    {
        // Both lines are pushed every sample, shifting or not, so they stay in step for when the
        // shifter starts.
        inputCompensationLine.pushSample (c, x[c]);
        compensationLine.pushSample (c, wet[c]);
        delayedInput[c] = inputCompensationLine.popSample (c);
        delayedWet[c] = compensationLine.popSample (c);
    }

    if (!shifting)
    {
        for (int c = 0; c < 2; ++c)
            s[c] = delayedInput[c] + delayedWet[c];

        return;
    }

    // On the input the repeats wait for the shifted input, so that they keep their time; in the loop both
    // are shifted. The shifter says how much of the unshifted signal goes with its output (the pitch 0).
    const bool onInput = pitchInFeedback == 0;

    if (onInput)
        pitchShifter.processStereoSamples (x[0], x[1]);
    else
        pitchShifter.processStereoSamples (x[0] + wet[0], x[1] + wet[1]);

    const float g = pitchShifter.getUnshiftedGain();

    for (int c = 0; c < 2; ++c)
        s[c] = onInput ? pitchShifter.getOutput (c) + g * delayedInput[c] + delayedWet[c]
                       : pitchShifter.getOutput (c) + g * (delayedInput[c] + delayedWet[c]);
}

float PitchShiftDelay::characterChain (int channel, float v) noexcept
{
    if (!digitalMode)
    {
        // Level-following noise, then a soft clip whose limit is drive, about ±0.33 at quality 0.
        v += std::abs (v) * chainNoise * 0.5f * wobbleAmount;
        v = audiomath::fastTanh (v / drive) * drive;
    }

    v = antiAliasFilterA.processSample (channel, v);

    if (holdCounter == 0)
    {
        // Example at 128 levels: 0.3 becomes round(38.4) / 128 = 38 / 128, about 0.297.
        v = std::nearbyint (v * quantiseLevels) / quantiseLevels;
        heldSamples[channel] = v;
    }
    else
    {
        // Between hold points the last quantised value repeats, so the effective rate drops to
        // heldRate.
        v = heldSamples[channel];
    }

    v = antiAliasFilterB.processSample (channel, v);
    v = lowCutFilter.processSample (channel, v);
    v = highCutFilter.processSample (channel, v);
    // A non-finite result becomes 0 before it reaches the delay lines.
    return audiomath::zeroIfNonFinite (v);
}

void PitchShiftDelay::snapFiltersToZero() noexcept
{
    // Tiny filter states are cleared, so decay does not linger in denormal values. The one-poles'
    // states go to zero below 1e-8.
    lowCutFilter.snapToZero();
    highCutFilter.snapToZero();
    antiAliasFilterA.snapToZero();
    antiAliasFilterB.snapToZero();

    for (auto* filter : {&jitterNoiseFilter, &chainNoiseFilter, &tapNoiseFilter})
        if (std::abs (filter->s) < 1.0e-8f)
            filter->s = 0.0f;
}
