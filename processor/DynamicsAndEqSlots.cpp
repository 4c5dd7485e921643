// The equaliser, noise gate and compressor in their chain slots: group updates, preparation, meters.

#include "../dsp/AudioMath.h"
#include "../dsp/Smoothing.h"
#include "../dsp/VectorOps.h"
#include "PluginProcessor.h"

#include <cfloat>
#include <cmath>

namespace
{
// Largest absolute sample of both work channels (0 for a buffer flagged silent).
float blockPeak (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;

    return juce::jmax (vec::maxAbs (buffer.getReadPointer (0), n), vec::maxAbs (buffer.getReadPointer (1), n));
}

void publishIfAbove (float level, float& running, std::atomic<float>& meter) noexcept
{
    if (level > running)
    {
        running = level;
        meter.store (level);
    }
}

void publishIfBelow (float gain, float& running, std::atomic<float>& meter) noexcept
{
    if (running > gain)
    {
        running = gain;
        meter.store (gain);
    }
}

bool isTempoKey (int keyMode) noexcept
{
    return keyMode == juce::dsp::NoiseGatePlus::tempoKey || keyMode == juce::dsp::NoiseGatePlus::tempoOffBeatKey;
}
} // namespace

//==============================================================================
void AmbrelAudioProcessor::updateEqParameters()
{
    eqDirty.exchange (false);

    const auto& p = parameterReferences;

    struct Band
    {
        const juce::AudioParameterBool& on;
        const juce::AudioParameterChoice* mode; // end bands only
        const juce::AudioParameterFloat& freq;
        const juce::AudioParameterFloat& gain;
        const juce::AudioParameterFloat& q;
        float neutralFrequency; // where an end band's filter rests at amount 0
    };

    const Band bands[EQModule::numBands] = {
        {p.eqLowOnOff, &p.eqLowMode, p.eqLowFreq, p.eqLowGain, p.eqLowQ, 20.0f},
        {p.eqLowMidOnOff, nullptr, p.eqLowMidFreq, p.eqLowMidGain, p.eqLowMidQ, 0.0f},
        {p.eqMidOnOff, nullptr, p.eqMidFreq, p.eqMidGain, p.eqMidQ, 0.0f},
        {p.eqHighMidOnOff, nullptr, p.eqHighMidFreq, p.eqHighMidGain, p.eqHighMidQ, 0.0f},
        {p.eqHighOnOff, &p.eqHighMode, p.eqHighFreq, p.eqHighGain, p.eqHighQ, 20000.0f},
    };

    const float amount = p.eqOnOff.get() ? juce::jlimit (0.0f, 1.0f, p.eqAmount.get() * 0.01f) : 0.0f;
    eqEffectiveAmount = amount;

    const auto setBands = [&] (float effectiveAmount)
    {
        for (int b = 0; b < (int)EQModule::numBands; ++b)
        {
            const auto& band = bands[b];
            const float ab = band.on.get() ? effectiveAmount : 0.0f;
            const float gain = (1.0f - ab) + ab * audiomath::decibelsToGain (band.gain.get());
            float freq = band.freq.get();
            float q = band.q.get();

            if (band.mode != nullptr)
            {
                const int mode = band.mode->getIndex();

                // A filter-mode end band morphs toward an open filter rather than toward unity gain.
                if (mode > 0)
                {
                    freq = ab * freq + (1.0f - ab) * band.neutralFrequency;
                    q = ab * q + (1.0f - ab) * 0.707f;
                }

                eqModule.setBandType (b, mode);
                twins.eq.setBandType (b, mode);
            }

            eqModule.setBandParameters (b, freq, gain, q);
            twins.eq.setBandParameters (b, freq, gain, q);
        }
    };

    // The first activation starts from rest at the neutral setting and glides from there like any later one.
    if (amount > 0.0f && !eqActive)
    {
        setBands (0.0f);
        eqModule.reset();
        twins.eq.reset();
        eqActive = true;
    }

    setBands (amount);
}

void AmbrelAudioProcessor::processEqSlot (const LightLane& lane, int numSamples)
{
    if (numSamples <= 0)
        return;

    // A transparent equaliser at rest is left out; its input is then its output.
    auto& buffer = lane.buffer;
    const bool unchanged = lane.eq.passesUnchanged (buffer, numSamples);

    if (!unchanged)
        lane.eq.process (buffer, numSamples);

    if (!lane.primary)
        return;

    // A frame left untaken for a second has no reader: the analyser rests until it is taken, and the
    // next frame then holds only samples from there on.
    if (analyserFrameReady.load (std::memory_order_relaxed))
        analyserUnreadSamples = juce::jmin (analyserUnreadSamples + numSamples, 2 * halfSecondSamples + 1);
    else
        analyserUnreadSamples = 0;

    if (analyserUnreadSamples > 2 * halfSecondSamples)
    {
        analyserWriteIndex = 0;
        return;
    }

    const auto& input = unchanged ? buffer : lane.eq.inputBlock();
    pushAnalyserSamples (input.getReadPointer (0), input.getReadPointer (1), buffer.getReadPointer (0),
                         buffer.getReadPointer (1), numSamples);
}

//==============================================================================
void AmbrelAudioProcessor::updateGateParameters()
{
    gateDirty.exchange (false);

    const auto& p = parameterReferences;
    gateKeyMode = p.gateSideChain.getIndex();
    gateRateBeats =
        gateRateFactor[(size_t)juce::jlimit (0, (int)gateRateFactor.size() - 1, p.gateSideChainRate.getIndex())];

    const bool on = p.gateOnOff.get();

    // The twins take the primaries' state when an order crossfade starts; until then they need nothing.
    for (const auto& lane : {primaryLane(), twinLane (twinBuffer)})
    {
        if (!lane.primary && !orderCrossfading)
            continue;

        auto& gate = lane.gate;
        gate.setAttack (p.gateAttack.get());
        gate.setRelease (p.gateRelease.get());
        gate.setRatio (p.gateRatio.get());
        gate.setThreshold (p.gateThreshold.get());
        gate.setOffBeat (gateKeyMode == juce::dsp::NoiseGatePlus::tempoOffBeatKey);
        gate.setHighPassFrequency (p.gateSideChainHP.get());
        gate.setLowPassFrequency (p.gateSideChainLP.get());
        gate.setKeyWidth (p.gateSideChainWidth.get() * 0.01f);

        // A slot still fading out keeps its detector. An idle slot's mix stands at 0, whatever its ramp
        // last held, so switching it on fades in.
        if (on && gateSwitchedOff && !lane.gateActive)
            gate.resetDetector();

        if (!lane.gateActive)
            lane.gateMix.setCurrentAndTargetValue (0.0f);

        setSmoothedTarget (lane.gateMix, on ? 1.0f : 0.0f);

        if (on)
            lane.gateActive = true;
    }

    gateSwitchedOff = !on;
}

void AmbrelAudioProcessor::updateGateKeyRate()
{
    const float rate = 1.0f / (gateRateBeats * blockSignals.secondsPerBeat);

    // An idle gate takes the rate when it next runs; the twin runs only in an order crossfade.
    for (const auto& lane : {primaryLane(), twinLane (twinBuffer)})
        if ((lane.primary || orderCrossfading) && lane.gateActive && std::isfinite (rate) &&
            rate != lane.gate.keyRate())
            lane.gate.setKeyRate (rate);
}

void AmbrelAudioProcessor::resetGateMeters() noexcept
{
    gateInputRunningPeak = 0.0f;
    gateOutputRunningPeak = 0.0f;
    gateRunningMinGain = 1.1f;
}

void AmbrelAudioProcessor::processGateSlot (const LightLane& lane, int numSamples, bool heard)
{
    // Unread level meters hold; the gain reduction comes from the gain loop at no cost. Only the
    // primary lane reports.
    auto& buffer = lane.buffer;
    const bool metered = lane.primary && editorReadsMeters();
    const float inputLevel = metered ? blockPeak (buffer, numSamples) : 0.0f;

    if (metered)
        publishIfAbove (inputLevel, gateInputRunningPeak, gateInputPeak);

    float minGain = 1.0f;
    float outputLevel = inputLevel;

    if (lane.gateActive && heard)
    {
        auto& gate = lane.gate;

        if (isTempoKey (gateKeyMode) && hostIsPlaying && hostPositionChanged)
            gate.syncKeyPhase (hostPpqPosition, gateRateBeats);

        const float* key = gateKeyMode == juce::dsp::NoiseGatePlus::drySignalKey  ? blockSignals.dryKey
                           : gateKeyMode == juce::dsp::NoiseGatePlus::externalKey ? blockSignals.externalKey
                                                                                  : nullptr;
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (int i = 0; i < numSamples; ++i)
        {
            const float g = gate.nextGain (gateKeyMode, left[i], right[i], key != nullptr ? key[i] : 0.0f);
            minGain = juce::jmin (minGain, g);

            const float f = 1.0f + lane.gateMix.getNextValue() * (g - 1.0f);
            left[i] *= f;
            right[i] *= f;
        }

        gate.snapToZero();

        // Switched off: the block that ends the crossfade is the last one processed.
        if (std::abs (lane.gateMix.getCurrentValue()) < FLT_MIN)
            lane.gateActive = false;

        if (!lane.primary)
            return;

        gateIdleReported = false;

        if (metered)
            outputLevel = blockPeak (buffer, numSamples);
    }
    else if (!lane.primary)
    {
        return;
    }
    else if (!gateIdleReported)
    {
        gateMinGain.store (1.0f);
        gateIdleReported = true;
    }

    publishIfBelow (minGain, gateRunningMinGain, gateMinGain);

    if (metered && (outputLevel > gateOutputRunningPeak || std::abs (outputLevel) < FLT_MIN))
    {
        gateOutputRunningPeak = outputLevel;
        gateOutputPeak.store (outputLevel);
    }
}

//==============================================================================
void AmbrelAudioProcessor::updateCompParameters()
{
    compDirty.exchange (false);

    const auto& p = parameterReferences;
    compKeyMode = p.compSideChain.getIndex();

    const bool on = p.compOnOff.get();
    compEffectiveMix = on ? juce::jlimit (0.0f, 1.0f, p.compMix.get() * 0.01f) : 0.0f;

    for (const auto& lane : {primaryLane(), twinLane (twinBuffer)})
    {
        if (!lane.primary && !orderCrossfading)
            continue;

        auto& comp = lane.comp;
        comp.setUseKeySignal (compKeyMode != ThraskCompressor::internalKey);
        comp.setHighPassFrequency (p.compSideChainHP.get());
        comp.setLowPassFrequency (p.compSideChainLP.get());
        comp.setThreshold (p.compThreshold.get());
        comp.setRatio (p.compRatio.get());
        comp.setAttack (p.compAttack.get());
        comp.setRelease (p.compRelease.get());
        comp.setMakeup (p.compMakeup.get());

        // Reset before the new mix is set, so the mix glides up from 0. A slot still fading out keeps its
        // detector and glides back from where its mix stands.
        if (on && compSwitchedOff && !lane.compActive)
            comp.reset();

        comp.setMix (compEffectiveMix);

        if (compEffectiveMix > 0.0f)
            lane.compActive = true;
    }

    compSwitchedOff = !on;
}

void AmbrelAudioProcessor::resetCompressorMeters() noexcept
{
    compInputRunningPeak = 0.0f;
    compOutputRunningPeak = 0.0f;
    compRunningMinGain = 1.1f;
}

void AmbrelAudioProcessor::processCompressorSlot (const LightLane& lane, int numSamples, bool heard)
{
    auto& buffer = lane.buffer;
    const bool metered = lane.primary && editorReadsMeters();
    const float inputLevel = metered ? blockPeak (buffer, numSamples) : 0.0f;

    if (metered)
        publishIfAbove (inputLevel, compInputRunningPeak, compInputPeak);

    float minGain = 1.0f;
    float outputLevel = inputLevel;

    if (lane.compActive && heard)
    {
        // "External" reads the side-chain mean, or the dry key when the host gives no side-chain.
        const float* key = compKeyMode == ThraskCompressor::drySignalKey  ? blockSignals.dryKey
                           : compKeyMode == ThraskCompressor::externalKey ? blockSignals.externalKey
                                                                          : nullptr;
        minGain = lane.comp.process (buffer.getWritePointer (0), buffer.getWritePointer (1), key, numSamples);
        // Switched off or mixed to 0: the slot runs until the mix has glided down.
        lane.compActive = compEffectiveMix > 0.0f || lane.comp.mixIsGliding();

        if (!lane.primary)
            return;

        compIdleReported = false;

        if (metered)
            outputLevel = blockPeak (buffer, numSamples);
    }
    else if (!lane.primary)
    {
        return;
    }
    else if (!compIdleReported)
    {
        compMinGain.store (1.0f);
        compIdleReported = true;
    }

    publishIfBelow (minGain, compRunningMinGain, compMinGain);

    if (metered)
        publishIfAbove (outputLevel, compOutputRunningPeak, compOutputPeak);
}
