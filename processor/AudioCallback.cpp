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

// The equaliser, gate and compressor: light enough to run twice while the chain order crossfades.
bool isLightSlot (int effect) noexcept
{
    return effect == (int)EffectType::eq || effect == (int)EffectType::gate || effect == (int)EffectType::compressor;
}

// The slots that move from one order to the other: the fewest, keeping in place (by weight) the convolution
// before the delay, the delay before the mix point and that before a light slot, so the slots with the
// longest memories run on with their histories unbroken. The others keep their relative order.
template <typename Entry>
juce::uint32 slotsToMove (const Entry* from, const int* to) noexcept
{
    const auto weight = [] (int effect)
    {
        switch (effect)
        {
        case (int)EffectType::convolution:
            return 16;
        case (int)EffectType::delay:
            return 4;
        case (int)EffectType::mix:
            return 2;
        default:
            return 1;
        }
    };

    constexpr juce::uint32 all = (1u << numEffectTypes) - 1u;
    juce::uint32 best = all;
    int bestWeight = 1 << 30;

    for (juce::uint32 staying = 0; staying <= all; ++staying)
    {
        // The staying slots, read in each order, come in the same sequence.
        int a = 0, b = 0;
        bool same = true;

        while (same)
        {
            while (a < numEffectTypes && (staying >> (int)from[a] & 1u) == 0)
                ++a;

            while (b < numEffectTypes && (staying >> to[b] & 1u) == 0)
                ++b;

            if (a == numEffectTypes || b == numEffectTypes)
                break;

            same = (int)from[a++] == to[b++];
        }

        same = same && a == numEffectTypes && b == numEffectTypes;
        int moved = 0;

        for (int effect = 0; effect < numEffectTypes; ++effect)
            if ((staying >> effect & 1u) == 0)
                moved += weight (effect);

        if (same && moved < bestWeight)
        {
            bestWeight = moved;
            best = all & ~staying;
        }
    }

    return best;
}

// Calls visit (segment, from, fromEnd, to, toEnd) for each stretch of light slots up to a heavy slot or
// the output, in two orders whose heavy slots come in the same sequence: old[from, fromEnd) and
// now[to, toEnd), followed by old[fromEnd].
template <typename Entry, typename Visit>
void forEachSegment (const Entry* old, const int* now, Visit&& visit)
{
    for (int from = 0, to = 0, segment = 0;; ++segment)
    {
        int fromEnd = from, toEnd = to;

        while (isLightSlot (old[fromEnd]))
            ++fromEnd;

        while (isLightSlot (now[toEnd]))
            ++toEnd;

        visit (segment, from, fromEnd, to, toEnd);

        if (old[fromEnd] == (int)EffectType::output)
            return;

        from = fromEnd + 1;
        to = toEnd + 1;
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
    globalMix = juce::jlimit (0.0f, 1.0f, p.dryWetMix.get() * 0.01f);
    globalMixer.setWetMixProportion (globalMix);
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
    // A request made during an order crossfade is taken once it has ended; one made while moved slots
    // fade out, once they are back in the chain (held out longer, their histories would break off).
    if (!orderCrossfading && !orderWaiting && effectOrderChanged.exchange (false))
    {
        int requested[numEffectTypes];
        std::copy (std::begin (effectOrder), std::end (effectOrder), requested);

        effectorder::makeValid (requested);
        const bool differs = !std::equal (std::begin (requested), std::end (requested), std::begin (activeEffectOrder));

        if (differs && !startOrderCrossfade (requested))
        {
            std::copy (std::begin (requested), std::end (requested), waitingOrder);
            movingSlots = slotsToMove (activeEffectOrder, waitingOrder);
            orderWaiting = true;
        }
    }

    activeSoloIndex = soloIndex.load();

    // A new order that moves a heavy slot waits until the slots that move have faded out of the chain;
    // the others keep their relative order, so the chain without the moving slots sounds the same in both
    // orders, and they run on throughout.
    if (orderWaiting)
    {
        bool movedOut = true;

        for (int i = 0; i < numEffectTypes; ++i)
        {
            const int effect = activeEffectOrder[i];
            const auto& weight = slotWeights[effect];

            if ((movingSlots >> effect & 1u) != 0 && (weight.getCurrentValue() > 0.0f || weight.isSmoothing()))
                movedOut = false;
        }

        if (movedOut)
        {
            // The moved slots take their input back in along their fades, as from a rest; one held out by a
            // solo meanwhile lets go of its memory as any slot does there.
            for (int effect = 0; effect < numEffectTypes; ++effect)
                if ((movingSlots >> effect & 1u) != 0 && soloAllows ((EffectType)effect))
                    restedSlots |= 1u << effect;
            publishActiveOrder (waitingOrder);
            orderWaiting = false;
        }
    }

    for (int effect = 0; effect < numEffectTypes; ++effect)
    {
        const bool moves = orderWaiting && (movingSlots >> effect & 1u) != 0;

        const float target = soloAllows ((EffectType)effect) && !moves ? 1.0f : 0.0f;
        setSmoothedTarget (slotWeights[effect], target);

        if (orderCrossfading)
            setSmoothedTarget (twins.weights[effect], target);
    }
}

AmbrelAudioProcessor::LightLane AmbrelAudioProcessor::primaryLane() noexcept
{
    return {eqModule, gateModule, gateActive, gateMix, compressorModule, compActive, slotWeights, workBuffer, true};
}

AmbrelAudioProcessor::LightLane AmbrelAudioProcessor::twinLane (juce::AudioBuffer<float>& buffer) noexcept
{
    return {twins.eq,         twins.gate,    twins.gateActive, twins.gateMix, twins.comp,
            twins.compActive, twins.weights, buffer,           false};
}

bool AmbrelAudioProcessor::startOrderCrossfade (const int* order) noexcept
{
    // Only an order whose heavy slots keep their sequence crossfades: they run once, on the merged signal.
    int oldHeavy[numEffectTypes], newHeavy[numEffectTypes];
    int oldCount = 0, newCount = 0;

    for (int i = 0; i < numEffectTypes; ++i)
    {
        if (!isLightSlot (activeEffectOrder[i]))
            oldHeavy[oldCount++] = activeEffectOrder[i];

        if (!isLightSlot (order[i]))
            newHeavy[newCount++] = order[i];
    }

    if (!std::equal (oldHeavy, oldHeavy + oldCount, newHeavy, newHeavy + newCount))
        return false;

    // The stretches between heavy slots that differ fade one after the other, so that a merged signal never
    // passes through the later slots of both orders. Between two fades a light slot that crosses a heavy
    // one plays in both places or in neither: the direction is chosen that never doubles the equaliser
    // (a boost) nor leaves out a dynamics slot (a level jump), where one does.
    int oldStretch[numEffectTypes]{}, newStretch[numEffectTypes]{};
    fadingSegments = 0;
    forEachSegment (
        activeEffectOrder, order,
        [&] (int segment, int from, int fromEnd, int to, int toEnd)
        {
            for (int i = from; i < fromEnd; ++i)
                oldStretch[activeEffectOrder[i]] = segment;

            for (int i = to; i < toEnd; ++i)
                newStretch[order[i]] = segment;

            if (!std::equal (activeEffectOrder + from, activeEffectOrder + fromEnd, order + to, order + toEnd))
                fadingSegments |= 1u << segment;
        });

    const auto risk = [&] (bool backward)
    {
        int worst = 0;
        juce::uint32 faded = 0;

        for (int stage = 0; stage < numEffectTypes; ++stage)
        {
            const int segment = backward ? numEffectTypes - 1 - stage : stage;

            if ((fadingSegments >> segment & 1u) == 0)
                continue;

            faded |= 1u << segment;
            int risky = 0;

            for (const auto type : {EffectType::eq, EffectType::gate, EffectType::compressor})
            {
                const int e = (int)type;
                const int copies = (int)((faded >> oldStretch[e] & 1u) == 0) + (int)(faded >> newStretch[e] & 1u);

                if (type == EffectType::eq ? copies > 1 : copies < 1)
                    ++risky;
            }

            if (faded != fadingSegments)
                worst = juce::jmax (worst, risky);
        }

        return worst;
    };

    fadeBackward = risk (true) < risk (false);
    fadedSegments = 0;
    orderFadeSegment = nextFadingSegment();

    // The twins start where the primaries stand (copies that keep their storage); the equaliser's
    // filters, which cannot be copied without allocating, start from rest. A compressor level carried
    // over from a louder input would over-compress until its release; lowered to the threshold, the
    // detector reaches its new level along the attack.
    twins.eq.reset();
    twins.gate = gateModule;
    twins.gateActive = gateActive;
    twins.gateMix = gateMix;
    twins.comp = compressorModule;
    twins.comp.lowerLevelToThreshold();
    twins.compActive = compActive;
    std::copy (std::begin (slotWeights), std::end (slotWeights), std::begin (twins.weights));

    // The warm-up lasts three of the compressor's attack times (its detector's time constant) or one of
    // the gate's (six of its follower's), for the moving ones that run; at least the filters' settling.
    const auto moves = [&] (EffectType type) { return (fadingSegments >> newStretch[(int)type] & 1u) != 0; };
    float settleMs = 20.0f;

    if (compActive && moves (EffectType::compressor))
        settleMs = juce::jmax (settleMs, 3.0f * parameterReferences.compAttack.get());

    if (gateActive && moves (EffectType::gate))
        settleMs = juce::jmax (settleMs, parameterReferences.gateAttack.get());

    orderWarmUpRemaining = (int)(juce::jmin (settleMs, 100.0f) * 0.001f * preparedSampleRate.load());

    std::copy (order, order + numEffectTypes, fadingInOrder);
    twinsRan = 0;
    orderFade.setCurrentAndTargetValue (0.0f);
    orderFade.setTargetValue (1.0f);
    orderCrossfading = true;
    return true;
}

void AmbrelAudioProcessor::runOrderCrossfade (int numSamples)
{
    // The new order is unheard while the twins warm up.
    auto* weight = orderFadeWeights.getWritePointer (0);
    const int warming = juce::jlimit (0, juce::jmax (0, numSamples), orderWarmUpRemaining);
    orderWarmUpRemaining -= warming;

    for (int i = 0; i < numSamples; ++i)
        weight[i] = i < warming ? 0.0f : orderFade.getNextValue();

    const auto primary = primaryLane();
    const auto twin = twinLane (twinBuffer);
    const auto twinInPlace = twinLane (workBuffer);

    // Stretches that have faded run the new order on the twins, the others the old order on the primaries;
    // those still to fade run both, the fading one merging them before its heavy slot. A compressor after
    // a stretch still to fade sees its input replaced: it releases as fast as it attacks meanwhile.
    const juce::uint32 pending = fadingSegments & ~fadedSegments;
    const int firstPending = pending != 0 ? juce::findHighestSetBit (pending & (~pending + 1u)) : numEffectTypes;

    forEachSegment (activeEffectOrder, fadingInOrder,
                    [&] (int segment, int from, int fromEnd, int to, int toEnd)
                    {
                        const bool faded = (fadedSegments >> segment & 1u) != 0;
                        const bool toFade = (fadingSegments >> segment & 1u) != 0 && !faded;
                        const bool fading = toFade && segment == orderFadeSegment;
                        const bool inputReplaced = segment > firstPending;

                        const auto holdsCompressor = [] (const auto* order, int begin, int end)
                        { return std::find (order + begin, order + end, (int)EffectType::compressor) != order + end; };

                        if ((toFade || faded) && holdsCompressor (fadingInOrder, to, toEnd))
                            twins.comp.setQuickRelease (inputReplaced);

                        if (!faded && holdsCompressor (activeEffectOrder, from, fromEnd))
                            compressorModule.setQuickRelease (inputReplaced);

                        if (toFade)
                            for (int c = 0; c < 2; ++c)
                                twinBuffer.copyFrom (c, 0, workBuffer, c, 0, numSamples);

                        if (toFade || faded)
                        {
                            for (int i = to; i < toEnd; ++i)
                            {
                                processFadingSlot (toFade ? twin : twinInPlace, fadingInOrder[i], numSamples);
                                twinsRan |= 1u << fadingInOrder[i];
                            }
                        }

                        if (!faded)
                        {
                            for (int i = from; i < fromEnd; ++i)
                                processFadingSlot (primary, activeEffectOrder[i], numSamples);
                        }

                        for (int c = 0; c < 2 && fading; ++c)
                        {
                            auto* mixed = workBuffer.getWritePointer (c);
                            const auto* fadingIn = twinBuffer.getReadPointer (c);

                            for (int i = 0; i < numSamples; ++i)
                                mixed[i] += weight[i] * (fadingIn[i] - mixed[i]);
                        }

                        if (const int heavy = activeEffectOrder[fromEnd]; heavy != (int)EffectType::output)
                            processFadingSlot (primary, heavy, numSamples);
                    });

    if (orderFade.isSmoothing())
        return;

    fadedSegments |= 1u << orderFadeSegment;
    orderFadeSegment = nextFadingSegment();

    if (orderFadeSegment < 0)
    {
        endOrderCrossfade();
        return;
    }

    orderFade.setCurrentAndTargetValue (0.0f);
    orderFade.setTargetValue (1.0f);
}

int AmbrelAudioProcessor::nextFadingSegment() const noexcept
{
    for (int stage = 0; stage < numEffectTypes; ++stage)
    {
        const int segment = fadeBackward ? numEffectTypes - 1 - stage : stage;

        if (((fadingSegments & ~fadedSegments) >> segment & 1u) != 0)
            return segment;
    }

    return -1;
}

void AmbrelAudioProcessor::endOrderCrossfade() noexcept
{
    compressorModule.setQuickRelease (false);
    twins.comp.setQuickRelease (false);

    // The twins that ran carry the new order on: they become the primaries (moves keep their storage).
    using std::swap;
    const auto ran = [this] (EffectType type) { return (twinsRan & (1u << (int)type)) != 0; };

    if (ran (EffectType::eq))
        swap (eqModule, twins.eq);

    if (ran (EffectType::gate))
    {
        swap (gateModule, twins.gate);
        swap (gateActive, twins.gateActive);
        swap (gateMix, twins.gateMix);
    }

    if (ran (EffectType::compressor))
    {
        swap (compressorModule, twins.comp);
        swap (compActive, twins.compActive);
    }

    for (int effect = 0; effect < numEffectTypes; ++effect)
        if (ran ((EffectType)effect))
            swap (slotWeights[effect], twins.weights[effect]);

    publishActiveOrder (fadingInOrder);
    orderCrossfading = false;
}

void AmbrelAudioProcessor::snapChainFades (int steps) noexcept
{
    if (orderWaiting)
    {
        publishActiveOrder (waitingOrder);
        orderWaiting = false;
    }

    // Every module was prepared afresh: the primaries take the new order at once.
    if (orderCrossfading)
    {
        publishActiveOrder (fadingInOrder);
        orderCrossfading = false;
    }

    compressorModule.setQuickRelease (false);
    twins.comp.setQuickRelease (false);

    orderFade.reset (steps);
    orderWarmUpRemaining = 0;
    activeSoloIndex = soloIndex.load();

    for (int effect = 0; effect < numEffectTypes; ++effect)
    {
        twins.weights[effect].reset (steps);
        slotWeights[effect].reset (steps);
        slotWeights[effect].setCurrentAndTargetValue (soloAllows ((EffectType)effect) ? 1.0f : 0.0f);
    }

    restedSlots = 0;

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

bool AmbrelAudioProcessor::slotHeard (EffectType type) const noexcept
{
    const auto& weight = slotWeights[(int)type];
    return weight.getCurrentValue() > 0.0f || weight.isSmoothing();
}

const float* AmbrelAudioProcessor::weighMemoryInput (int effect, int numSamples) noexcept
{
    // The processed signal's fade (On/Off, the host's bypass) ends or begins a stop of the whole chain. A
    // slot's own fade counts when it goes to rest (another module soloed) or comes back from it, and when
    // it moves: what it holds never jumps from the old place's signal to the new one's. Copies of the
    // fades: they advance where the slot's output and the processed signal are blended.
    auto processed = processedWeight;
    auto slot = slotWeights[effect];
    const bool movingOut = orderWaiting && (movingSlots >> effect & 1u) != 0;
    const bool resting = !soloAllows ((EffectType)effect) || (restedSlots >> effect & 1u) != 0 || movingOut;
    const bool slotFades = resting && slot.isSmoothing();

    if (!processed.isSmoothing() && !slotFades)
        return nullptr;

    float* weights = memoryInputWeightBuffer.getWritePointer (0);
    const int n = juce::jlimit (0, memoryInputWeightBuffer.getNumSamples(), numSamples);

    for (int i = 0; i < n; ++i)
        weights[i] = processed.getNextValue() * (slotFades ? slot.getNextValue() : 1.0f);

    return weights;
}

void AmbrelAudioProcessor::keepMemoryFedAtRest (int numSamples) noexcept
{
    // The convolvers decay on silence in step with the host, and the delay lines are cleared, a little
    // per block.
    if (!chainRested)
        delayModule.letGo();

    chainRested = true;
    const int n = juce::jlimit (0, workBuffer.getNumSamples(), numSamples);
    runMainConvolverOnSilence (n);
    processReverb (n, false);
    delayModule.flushLines (n);
}

void AmbrelAudioProcessor::letMemoryGo (int effect) noexcept
{
    // The convolvers themselves ran on silence meanwhile; the delay lines are cleared while the slot rests
    // and, for what is left, before it runs again.
    if (effect == (int)EffectType::delay)
        delayModule.letGo();
    else if (effect == (int)EffectType::convolution)
        clearSectionMemory();
    else if (effect == (int)EffectType::output)
        reverbTone.reset();
}

void AmbrelAudioProcessor::processFadingSlot (const LightLane& lane, int effect, int numSamples)
{
    auto& weight = lane.weights[effect];
    // A slot with memory takes its input in and out along the fades, so that what it holds never
    // begins or ends at once.
    const bool holdsInput =
        effect == (int)EffectType::convolution || effect == (int)EffectType::delay || effect == (int)EffectType::output;
    blockSignals.memoryInputWeights = lane.primary && holdsInput ? weighMemoryInput (effect, numSamples) : nullptr;

    if (lane.primary && !weight.isSmoothing())
    {
        if (weight.getCurrentValue() <= 0.0f)
        {
            // Left out by a solo, a slot lets go of what it holds; it starts from silence when it comes back.
            if ((restedSlots >> effect & 1u) == 0 && !soloAllows ((EffectType)effect))
                letMemoryGo (effect);

            restedSlots |= 1u << effect;
        }
        else
        {
            restedSlots &= ~(1u << effect);
        }
    }

    const bool heard = weight.getCurrentValue() > 0.0f || weight.isSmoothing();

    if (!weight.isSmoothing() || numSamples <= 0)
    {
        runChainSlot (lane, effect, numSamples, heard);
        return;
    }

    // Fading in or out of the chain: the slot runs, and its output crossfades with its input.
    for (int c = 0; c < 2; ++c)
        slotInput.copyFrom (c, 0, lane.buffer, c, 0, numSamples);

    runChainSlot (lane, effect, numSamples, true);
    crossfadeInto (weight, slotInput.getArrayOfReadPointers(), lane.buffer.getArrayOfWritePointers(), 2, numSamples);
}

void AmbrelAudioProcessor::runChainSlot (const LightLane& lane, int effect, int numSamples, bool heard)
{
    // The solo is decided here and in processBlock (the mix's dry capture, the output stage), never
    // inside a slot: slots with meters or a tail are told they are not heard, the others are skipped.
    // Heavy slots run on the primary lane only.
    jassert (lane.primary || isLightSlot (effect));

    switch (effect)
    {
    case (int)EffectType::eq:
        if (heard)
            processEqSlot (lane, numSamples);
        break;

    case (int)EffectType::gate:
        processGateSlot (lane, numSamples, heard);
        break;

    case (int)EffectType::convolution:
        processConvolutionSection (numSamples, blockSignals.processedChannels, heard);
        break;

    case (int)EffectType::delay:
        if (heard)
            processDelaySlot (numSamples);
        else
            delayModule.flushLines (numSamples);
        break;

    case (int)EffectType::compressor:
        processCompressorSlot (lane, numSamples, heard);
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
        if (!processed && preparedToPlay.load())
            keepMemoryFedAtRest (n);

        passThrough (buffer, counts);
        return;
    }

    // Back from a stop of the chain: nothing held from before it is heard, and the input comes in
    // along the processed signal's fade.
    if (chainRested)
    {
        chainRested = false;

        for (const auto effect : {EffectType::convolution, EffectType::delay, EffectType::output})
            letMemoryGo ((int)effect);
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
    blockSignals.memoryInputWeights = nullptr;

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
    const auto primary = primaryLane();

    if (orderCrossfading)
    {
        runOrderCrossfade (n);
    }
    else
    {
        for (int i = 0; i < numEffectTypes; ++i)
            if (activeEffectOrder[i] != (int)EffectType::output)
                processFadingSlot (primary, activeEffectOrder[i], n);
    }

    processFadingSlot (primary, (int)EffectType::output, n);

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
