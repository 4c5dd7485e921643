// The pitch-shifting delay's slot: its parameter group, tempo sync, preparation and processing.

#include "../dsp/AudioMath.h"
#include "../dsp/Smoothing.h"
#include "PluginProcessor.h"

void AmbrelAudioProcessor::updateDelayParameters()
{
    delayDirty.exchange (false);

    const auto& p = parameterReferences;
    auto& delay = delayModule;

    const int rateIndex = juce::jlimit (0, (int)pitchDelayFactor.size() - 1, p.dlyTempoTime.getIndex());
    delayTempoBeats = pitchDelayFactor[(size_t)rateIndex];
    delaySynced = p.dlySync.get();

    if (!delaySynced)
        delay.setDelayTime (p.dlyTime.get());

    delay.setTimeWidth (p.dlyTimeWidth.get() * 0.01f);
    delay.setDigitalMode (p.dlyMode.get());
    delay.setQuality (p.dlyQuality.get() * 0.01f);
    delay.setFeedback (p.dlyFeedback.get() * 0.01f);
    delay.setCuts (p.dlyLowCut.get(), p.dlyHighCut.get() * 1000.0f);
    delay.setModulation (p.dlyModRate.get(), p.dlyModAmount.get() * 0.01f);
    delay.setPitch (p.dlyPitch.get(), p.dlyPitchFbk.get());

    const bool on = p.dlyOnOff.get();

    // Coming back on: nothing of what the lines held before may be heard, and the input comes in along
    // the fade, unless the echoes are still fading out and simply fade back in.
    if (on && delaySwitchedOff && !delayActive)
        delay.startFromRest();

    delaySwitchedOff = !on;
    delayEffectiveMix = on ? audiomath::finiteOr (p.dlyMix.get(), 0.0f) * 0.01f : 0.0f;
    delay.setMix (delayEffectiveMix);

    if (delayEffectiveMix > 0.0f)
        delayActive = true;
    else if (delayActive)
        delayFadeRemaining = mixerFadeSamples (preparedSampleRate);
}

void AmbrelAudioProcessor::updateDelayTempo()
{
    // An unusable host tempo keeps the last time.
    if (!delaySynced || !audiomath::isUsableTempo (hostBpm.load()))
        return;

    const float milliseconds = blockSignals.secondsPerBeat * (delayTempoBeats * 1000.0f);

    if (std::isfinite (milliseconds) && milliseconds != delayModule.getDelayTime())
        delayModule.setDelayTime (milliseconds);
}

void AmbrelAudioProcessor::processDelaySlot (int numSamples)
{
    if (!delayActive)
    {
        delayModule.flushLines (numSamples);
        return;
    }

    delayModule.setRealTime (!isNonRealtime());
    delayModule.process (workBuffer, numSamples, blockSignals.memoryInputWeights);

    // Mixed to 0: the echoes fade out along the mixer's ramp before the slot stops.
    delayFadeRemaining = juce::jmax (0, delayFadeRemaining - numSamples);
    delayActive = delayEffectiveMix > 0.0f || delayFadeRemaining > 0;

    // Faded out, the lines let go of their echoes while the slot waits.
    if (!delayActive)
        delayModule.letGo();
}
