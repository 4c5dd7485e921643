#pragma once

#include "ProcessorTestAccess.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

// Whole-chain settings shared by the robustness tests and the chain benchmark.
namespace chainscenario
{
inline void setParameter (AmbrelAudioProcessor& processor, const juce::String& id, float value)
{
    if (auto* parameter = SorvProcessorTestAccess::valueTreeState (processor).getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Every module switched off; the master switch stays on, so the chain still runs its callback.
inline void everyModuleOff (AmbrelAudioProcessor& processor)
{
    for (const auto* id : {"convOnOff", "gateOnOff", "compOnOff", "dlyOnOff", "eqOnOff", "outFXOnOff"})
        setParameter (processor, id, 0.0f);
}

// A decaying stereo noise tail of the given length, written as a 24-bit WAV file.
inline bool writeNoiseImpulse (const juce::File& file, double seconds, double rate = 48000.0, int seed = 3)
{
    const int length = juce::jmax (1, (int)std::lround (seconds * rate));
    juce::AudioBuffer<float> audio (2, length);
    juce::Random random (seed);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            audio.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-5.0f * (float)i / (float)length));

    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, length);
}

// Every module and every switch on, at their most expensive: the high-quality clipper, the pitch
// delay with the pitch in its feedback loop, five resonances, diffusion and movement at maximum, the
// built-in reverb, and the given impulse. The gate never closes (ratio 1), so the rest is heard.
inline void everyModuleOn (AmbrelAudioProcessor& processor, const juce::File& impulse)
{
    for (auto* parameter : processor.getParameters())
        if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            parameter->setValueNotifyingHost (1.0f);

    setParameter (processor, "dryWetMix", 100.0f);
    setParameter (processor, "convMix", 100.0f);
    processor.parameterReferences.gateRatio.setValueNotifyingHost (0.0f);
    setParameter (processor, "gateSideChain", 1.0f);
    setParameter (processor, "compSideChain", 2.0f);
    setParameter (processor, "outClipMode", 4.0f); // "HQ Soft Clip"
    setParameter (processor, "dlyPitch", 7.0f);
    setParameter (processor, "dlyFeedback", 60.0f);
    setParameter (processor, "dlyQuality", 100.0f);
    setParameter (processor, "dlyModAmount", 100.0f);
    setParameter (processor, "outVerbMix", 50.0f);
    setParameter (processor, "eqAmount", 100.0f);

    processor.convDiffusionAmt = 1.0f;
    processor.convLushAmount = 1.0f;
    processor.resoDampAmount = 2.0f;
    processor.convStereoWidth = 2.0f;
    processor.convFXDirty = true;
    processor.reverbImpulseIndex = 6;

    auto& resonances = processor.resoKiller;

    for (int i = 0; i < 5; ++i)
    {
        resonances.resonanceFreq[i] = 180.0f * (float)(i + 1) * 1.7f;
        resonances.resonanceGain[i] = 0.3f;
        resonances.resonanceBypass[i] = false;
    }

    resonances.resonancesChanged = true;

    processor.convolutionSettings.bpmSync = false;
    auto file = impulse;
    processor.loadImpulseFile (file, true);
}
} // namespace chainscenario
