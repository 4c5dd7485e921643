#include "../core/EffectOrder.h"
#include "../dsp/AudioMath.h"
#include "../dsp/Smoothing.h"
#include "../dsp/VectorOps.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
using audiomath::decibelsToGain;

// Copies n samples, turning every non-finite sample into 0.
void copyFinite (float* dest, const float* src, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dest[i] = audiomath::zeroIfNonFinite (src[i]);
}

void replaceNonFinite (float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        samples[i] = audiomath::zeroIfNonFinite (samples[i]);
}

// Applies a linear ramp per sample while it moves, a constant gain otherwise.
template <typename Smoothed>
void applyGain (Smoothed& gain, juce::AudioBuffer<float>& buffer, int n) noexcept
{
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    if (gain.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = gain.getNextValue();
            left[i] *= g;
            right[i] *= g;
        }
        return;
    }

    const float g = gain.getCurrentValue();

    if (g != 1.0f)
    {
        vec::multiply (left, g, n);
        vec::multiply (right, g, n);
    }
}

void publishPeaks (const juce::AudioBuffer<float>& buffer, int n, std::atomic<float>& left,
                   std::atomic<float>& right) noexcept
{
    const bool silent = buffer.hasBeenCleared();
    std::atomic<float>* meters[] = {&left, &right};

    for (int c = 0; c < 2; ++c)
    {
        const float peak = silent ? 0.0f : vec::maxAbs (buffer.getReadPointer (c), n);

        if (peak > meters[c]->load (std::memory_order_relaxed))
            meters[c]->store (peak);
    }
}

// A tempo is used only when it and the beat length derived from it are finite and positive.
bool isUsableTempo (double bpm) noexcept
{
    const auto value = (float)bpm;
    return std::isfinite (value) && value > 0.0f && std::isfinite (60.0f * (1.0f / value));
}
} // namespace

void AmbrelAudioProcessor::updateMainParameters()
{
    mainDirty.exchange (false);

    const auto& p = parameterReferences;
    masterEnabled = p.effectEnabled.get();
    setSmoothedTarget (inputGainSmoothed, decibelsToGain (p.inputGain.get()));
    setSmoothedTarget (outputGainSmoothed, decibelsToGain (p.outputGain.get()));
    globalMixer.setWetMixProportion (juce::jlimit (0.0f, 1.0f, p.dryWetMix.get() * 0.01f));
}

AmbrelAudioProcessor::ChannelCounts
AmbrelAudioProcessor::channelCounts (const juce::AudioBuffer<float>& buffer) const noexcept
{
    // The host buffer holds the main input, then the side-chain; the main output overlays it from channel 0.
    const int available = buffer.getNumChannels();
    ChannelCounts counts;
    counts.mainInput = juce::jlimit (0, available, getChannelCountOfBus (true, 0));
    counts.sideChain =
        getBusCount (true) > 1 ? juce::jlimit (0, available - counts.mainInput, getChannelCountOfBus (true, 1)) : 0;
    counts.mainOutput = getBusCount (false) > 0 ? juce::jlimit (0, available, getChannelCountOfBus (false, 0)) : 0;
    return counts;
}

void AmbrelAudioProcessor::passThrough (juce::AudioBuffer<float>& buffer, ChannelCounts counts) noexcept
{
    // The main input reaches every output channel; a side-chain channel sharing an output slot never does.
    const int n = buffer.getNumSamples();

    for (int c = counts.mainInput; c < counts.mainOutput; ++c)
    {
        if (counts.mainInput == 0)
            buffer.clear (c, 0, n);
        else
            buffer.copyFrom (c, 0, buffer, c % counts.mainInput, 0, n);
    }
}

bool AmbrelAudioProcessor::dryKeyNeeded() const noexcept
{
    return gateKeyMode == juce::dsp::NoiseGatePlus::drySignalKey || compKeyMode == ThraskCompressor::drySignalKey;
}

bool AmbrelAudioProcessor::sideChainNeeded() const noexcept
{
    return gateKeyMode == juce::dsp::NoiseGatePlus::externalKey || compKeyMode == ThraskCompressor::externalKey;
}

void AmbrelAudioProcessor::readPlayHead()
{
    hostIsPlaying = false;
    hostPositionChanged = false;

    auto* host = getPlayHead();

    if (host == nullptr)
        return;

    const auto position = host->getPosition();
    float bpm = hostBpm.load();

    if (position.hasValue())
        if (const auto reported = position->getBpm(); reported.hasValue() && isUsableTempo (*reported))
            bpm = (float)*reported;

    if (bpm != hostBpm.load())
    {
        hostBpm.store (bpm);

        if (convolutionSettings.bpmSync.load())
            reprocessImpulse.store (true);
    }

    if (position.hasValue())
    {
        hostIsPlaying = position->getIsPlaying();

        if (hostIsPlaying)
        {
            if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
            {
                hostPositionChanged = *ppq != hostPpqPosition;
                hostPpqPosition = *ppq;
            }
        }
    }
}

void AmbrelAudioProcessor::resetMeters (int numSamples) noexcept
{
    if (!meterResetRequested.exchange (false))
    {
        samplesSinceMeterReset = juce::jmin (samplesSinceMeterReset + juce::jmax (0, numSamples), 1 << 30);
        return;
    }

    samplesSinceMeterReset = 0;

    inputPeakLeft.store (0.0f);
    inputPeakRight.store (0.0f);
    outputPeakLeft.store (0.0f);
    outputPeakRight.store (0.0f);
    resetGateMeters();
    resetCompressorMeters();
    convRunningLevel = 0.0f;
}

void AmbrelAudioProcessor::takeOverChainOrder() noexcept
{
    if (effectOrderChanged.exchange (false))
    {
        int requested[numEffectTypes];
        std::copy (std::begin (effectOrder), std::end (effectOrder), requested);

        effectorder::makeValid (requested);
        std::copy (std::begin (requested), std::end (requested), waitingOrder);
        orderWaiting = !std::equal (std::begin (requested), std::end (requested), std::begin (activeEffectOrder));
    }

    activeSoloIndex = soloIndex.load();

    // A new order waits until the slots that move have faded out of the chain; the others keep their
    // relative order, so the chain without the moving slots sounds the same in both orders.
    if (orderWaiting)
    {
        bool movedOut = true;

        for (int i = 0; i < numEffectTypes; ++i)
        {
            const int effect = activeEffectOrder[i];
            const auto& weight = slotWeights[effect];

            if (effect != waitingOrder[i] && (weight.getCurrentValue() > 0.0f || weight.isSmoothing()))
                movedOut = false;
        }

        if (movedOut)
        {
            publishActiveOrder (waitingOrder);
            orderWaiting = false;
        }
    }

    for (int effect = 0; effect < numEffectTypes; ++effect)
    {
        bool moves = false;

        for (int i = 0; i < numEffectTypes && orderWaiting; ++i)
            moves = moves || (activeEffectOrder[i] == effect && waitingOrder[i] != effect);

        setSmoothedTarget (slotWeights[effect], soloAllows ((EffectType)effect) && !moves ? 1.0f : 0.0f);
    }
}

void AmbrelAudioProcessor::snapChainFades (int steps) noexcept
{
    if (orderWaiting)
    {
        publishActiveOrder (waitingOrder);
        orderWaiting = false;
    }

    activeSoloIndex = soloIndex.load();

    for (int effect = 0; effect < numEffectTypes; ++effect)
    {
        slotWeights[effect].reset (steps);
        slotWeights[effect].setCurrentAndTargetValue (soloAllows ((EffectType)effect) ? 1.0f : 0.0f);
    }

    // Prepared while off, the first block is already dry.
    processedWeight.reset (steps);
    processedWeight.setCurrentAndTargetValue (parameterReferences.effectEnabled.get() ? 1.0f : 0.0f);
}

juce::uint32 AmbrelAudioProcessor::packOrder (const int* order) noexcept
{
    juce::uint32 word = 0;

    for (int i = 0; i < numEffectTypes; ++i)
        word |= ((juce::uint32)order[i] & 7u) << (3 * i);

    return word;
}

void AmbrelAudioProcessor::publishActiveOrder (const int* order) noexcept
{
    std::copy (order, order + numEffectTypes, activeEffectOrder);
    activeOrderWord.store (packOrder (order));
}

void AmbrelAudioProcessor::recordRequestedOrder (const int* order) noexcept
{
    int valid[numEffectTypes];
    std::copy (order, order + numEffectTypes, valid);
    effectorder::makeValid (valid);

    std::copy (std::begin (valid), std::end (valid), effectOrder);
    requestedOrderWord.store (packOrder (valid));
}

void AmbrelAudioProcessor::requestChainOrder (const int* order) noexcept
{
    recordRequestedOrder (order);
    effectOrderChanged.store (true);
}

void AmbrelAudioProcessor::handOverReverbChoice()
{
    int requested = reverbImpulseIndex.load();
    int loaded = loadedReverbIndex.load();

    if (requested == loaded)
        return;

    int index = requested;

    if (index < 0 || index >= reverbNames.size())
    {
        index = 0;
        reverbImpulseIndex.compare_exchange_strong (requested, 0);
    }

    // The index counts as loaded only once the loader took the request, so a refused one is retried.
    // A reload asked for meanwhile (-1 written by a state load) stays asked for.
    if (startReverbLoader (index))
        loadedReverbIndex.compare_exchange_strong (loaded, index);
}

void AmbrelAudioProcessor::pushAnalyserSamples (const float* preLeft, const float* preRight, const float* postLeft,
                                                const float* postRight, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        if (analyserWriteIndex >= analyserSize)
        {
            analyserWriteIndex = 0;

            if (!analyserFrameReady.load (std::memory_order_acquire))
            {
                std::copy (analyserAccumPre, analyserAccumPre + analyserSize, analyserFramePre);
                std::copy (analyserAccumPost, analyserAccumPost + analyserSize, analyserFramePost);
                std::fill (analyserFramePre + analyserSize, analyserFramePre + 2 * analyserSize, 0.0f);
                std::fill (analyserFramePost + analyserSize, analyserFramePost + 2 * analyserSize, 0.0f);
                analyserFrameReady.store (true, std::memory_order_release);
            }
        }

        // The stretch up to the end of the frame or of the block.
        const int count = juce::jmin (numSamples - done, analyserSize - analyserWriteIndex);
        float* pre = analyserAccumPre + analyserWriteIndex;
        float* post = analyserAccumPost + analyserWriteIndex;

        for (int i = 0; i < count; ++i)
        {
            pre[i] = 0.5f * (preLeft[done + i] + preRight[done + i]);
            post[i] = 0.5f * (postLeft[done + i] + postRight[done + i]);
        }

        analyserWriteIndex += count;
        done += count;
    }
}

void AmbrelAudioProcessor::processChainSlot (int effect, int numSamples)
{
    runChainSlot (effect, numSamples, soloAllows ((EffectType)effect));
}

bool AmbrelAudioProcessor::slotHeard (EffectType type) const noexcept
{
    const auto& weight = slotWeights[(int)type];
    return weight.getCurrentValue() > 0.0f || weight.isSmoothing();
}

void AmbrelAudioProcessor::processFadingSlot (int effect, int numSamples)
{
    auto& weight = slotWeights[effect];
    const bool heard = slotHeard ((EffectType)effect);

    if (!weight.isSmoothing() || numSamples <= 0)
    {
        runChainSlot (effect, numSamples, heard);
        return;
    }

    // Fading in or out of the chain: the slot runs, and its output crossfades with its input.
    for (int c = 0; c < 2; ++c)
        slotInput.copyFrom (c, 0, workBuffer, c, 0, numSamples);

    runChainSlot (effect, numSamples, true);
    crossfadeInto (weight, slotInput.getArrayOfReadPointers(), workBuffer.getArrayOfWritePointers(), 2, numSamples);
}

void AmbrelAudioProcessor::runChainSlot (int effect, int numSamples, bool heard)
{
    // The solo is decided here and in processBlock (the mix's dry capture, the output stage), never
    // inside a slot: slots with meters or a tail are told they are not heard, the others are skipped.
    switch (effect)
    {
    case (int)EffectType::eq:
        if (heard)
            processEqSlot (numSamples);
        break;

    case (int)EffectType::gate:
        processGateSlot (numSamples, heard);
        break;

    case (int)EffectType::convolution:
        processConvolutionSection (numSamples, blockSignals.processedChannels, heard);
        break;

    case (int)EffectType::delay:
        if (heard)
            processDelaySlot (numSamples);
        break;

    case (int)EffectType::compressor:
        processCompressorSlot (numSamples, heard);
        break;

    case (int)EffectType::mix:
        if (heard && numSamples > 0)
            globalMixer.mixWetSamples (juce::dsp::AudioBlock<float> (workBuffer).getSubBlock (0, (size_t)numSamples));
        break;

    case (int)EffectType::output:
        processOutputStage (numSamples, heard);
        break;

    default:
        break;
    }
}

void AmbrelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock (buffer, false);
}

void AmbrelAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock (buffer, true);
}

void AmbrelAudioProcessor::runBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    juce::ScopedNoDenormals noDenormals;

    refreshDirtyParameters();

    const auto counts = channelCounts (buffer);
    const int n = buffer.getNumSamples();

    // On/Off and the host's bypass crossfade between the processed and the dry signal; the processed
    // path runs until the fade to dry has ended.
    setSmoothedTarget (processedWeight, masterEnabled && !hostBypassed ? 1.0f : 0.0f);
    const bool processed = processedWeight.getCurrentValue() > 0.0f || processedWeight.isSmoothing();

    if (!(processed && preparedToPlay.load()) || n > workBuffer.getNumSamples())
    {
        passThrough (buffer, counts);
        return;
    }

    // Work buffer: the main input, mono doubled, non-finite samples silenced.
    const int length = workBuffer.getNumSamples();
    auto* workLeft = workBuffer.getWritePointer (0);
    auto* workRight = workBuffer.getWritePointer (1);
    vec::clear (workLeft, length);
    vec::clear (workRight, length);

    if (n > 0 && counts.mainInput > 0)
    {
        copyFinite (workLeft, buffer.getReadPointer (0), n);
        copyFinite (workRight, buffer.getReadPointer (counts.mainInput == 1 ? 0 : 1), n);
    }

    // Dry key: the mono sum before the input gain.
    auto* dryKey = dryKeyBuffer.getWritePointer (0);

    if (dryKeyNeeded())
    {
        if (n > 0)
        {
            vec::copy (dryKey, workLeft, n);
            juce::FloatVectorOperations::add (dryKey, workRight, n);
        }

        vec::multiply (dryKey, 0.5f, dryKeyBuffer.getNumSamples());
    }
    else
    {
        vec::clear (dryKey, dryKeyBuffer.getNumSamples());
    }

    // Side-chain, when a key reads it: a stereo bus becomes its mean in channel 0, in place.
    float* const* sideChain = buffer.getArrayOfWritePointers() + counts.mainInput;
    const bool sideChainRead = n > 0 && sideChainNeeded();

    if (sideChainRead)
        for (int c = 0; c < counts.sideChain; ++c)
            replaceNonFinite (sideChain[c], n);

    if (counts.sideChain >= 2 && sideChainRead)
    {
        juce::FloatVectorOperations::add (sideChain[0], sideChain[1], n);

        for (int c = 0; c < counts.sideChain; ++c)
            vec::multiply (sideChain[c], 0.5f, n);
    }

    blockSignals.dryKey = dryKey;
    blockSignals.externalKey = counts.sideChain >= 1 && n > 0 ? sideChain[0] : dryKey;
    blockSignals.sideChain = sideChain;
    blockSignals.sideChainChannels = counts.sideChain;
    blockSignals.processedChannels = counts.mainInput >= 2 || counts.mainOutput >= 2 ? 2 : 1;
    blockSignals.numSamples = n;

    readPlayHead();
    blockSignals.secondsPerBeat = 60.0f * (1.0f / hostBpm.load());

    resetMeters (n);
    takeOverChainOrder();

    // Impulse render trigger, examined about once every half second of audio.
    if (stretchCheckCounter == 0)
        startPendingImpulseRender();

    stretchCheckCounter = stretchCheckCounter + n < halfSecondSamples ? stretchCheckCounter + n : 0;

    updateGateKeyRate();
    updateDelayTempo();
    handOverReverbChoice();

    // The peak meters are only drawn: unread, they hold their last values until an editor resets them.
    const bool metered = editorReadsMeters();

    applyGain (inputGainSmoothed, workBuffer, n);

    if (metered)
        publishPeaks (workBuffer, n, inputPeakLeft, inputPeakRight);

    if (slotHeard (EffectType::mix) && n > 0)
        globalMixer.pushDrySamples (juce::dsp::AudioBlock<const float> (workBuffer).getSubBlock (0, (size_t)n));

    // The output stage sits in the order but always runs after the chain.
    for (const int effect : activeEffectOrder)
        if (effect != (int)EffectType::output)
            processFadingSlot (effect, n);

    processFadingSlot ((int)EffectType::output, n);

    applyGain (outputGainSmoothed, workBuffer, n);
    outputClipper.process (workBuffer, n);

    if (metered)
        publishPeaks (workBuffer, n, outputPeakLeft, outputPeakRight);

    if (processedWeight.isSmoothing())
    {
        crossfadeWithDry (buffer, counts, n);
        return;
    }

    if (counts.mainOutput >= 1 && n > 0)
    {
        buffer.copyFrom (0, 0, workBuffer, 0, 0, n);

        if (counts.mainOutput != 1)
            buffer.copyFrom (1, 0, workBuffer, 1, 0, n);
    }
}

void AmbrelAudioProcessor::crossfadeWithDry (juce::AudioBuffer<float>& buffer, ChannelCounts counts, int n) noexcept
{
    // Output channel c is dry main input channel c % mainInput (silence without one); the higher channel
    // is written first, as it may read channel 0.
    float* const* out = buffer.getArrayOfWritePointers();
    const int outputs = juce::jmin (counts.mainOutput, 2);

    for (int i = 0; i < n; ++i)
    {
        const float w = processedWeight.getNextValue();

        for (int c = outputs - 1; c >= 0; --c)
        {
            const float dry = counts.mainInput > 0 ? audiomath::zeroIfNonFinite (out[c % counts.mainInput][i]) : 0.0f;
            out[c][i] = dry + w * (workBuffer.getSample (c, i) - dry);
        }
    }
}
