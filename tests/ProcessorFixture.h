#pragma once

#include "ProcessorTestAccess.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

// Helpers for tests that render audio through a prepared processor.
namespace sorvtest
{
// Accepts every bus layout, so tests can also reach layouts that a host is refused.
class AnyLayoutProcessor : public AmbrelAudioProcessor
{
public:
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};

inline juce::AudioChannelSet channelSetOf (int channels)
{
    switch (channels)
    {
    case 0:
        return juce::AudioChannelSet::disabled();
    case 1:
        return juce::AudioChannelSet::mono();
    default:
        return juce::AudioChannelSet::stereo();
    }
}

// Reports whatever position a test sets.
struct TestPlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void setTempo (double bpm)
    {
        PositionInfo info;
        info.setBpm (bpm);
        position = info;
    }
};

// Channel counts of the main input, the main output and the side-chain (0 = disabled).
struct BusLayout
{
    int mainInput = 2, mainOutput = 2, sideChain = 2;
};

struct ProcessorHarness
{
    using Layout = BusLayout;

    explicit ProcessorHarness (Layout layoutToUse = {}, double sampleRate = 48000.0, int blockSize = 512,
                               bool anyLayout = false)
        : layout (layoutToUse)
    {
        processor = anyLayout ? std::make_unique<AnyLayoutProcessor>() : std::make_unique<AmbrelAudioProcessor>();

        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (channelSetOf (layout.mainInput));
        buses.inputBuses.add (channelSetOf (layout.sideChain));
        buses.outputBuses.add (channelSetOf (layout.mainOutput));
        EXPECT_TRUE (processor->setBusesLayout (buses));

        prepare (sampleRate, blockSize);
    }

    void prepare (double sampleRate, int blockSize)
    {
        maxBlock = blockSize;
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    // Sets a parameter in its own units, the way a host or an attachment does.
    void set (const juce::String& id, float value)
    {
        auto* parameter = SorvProcessorTestAccess::valueTreeState (*processor).getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Every module switched off, mix fully wet, gains at 0 dB: the chain passes the input through.
    void makeTransparent()
    {
        for (const auto* id : {"convOnOff", "gateOnOff", "compOnOff", "dlyOnOff", "eqOnOff", "outFXOnOff"})
            set (id, 0.0f);

        set ("dryWetMix", 100.0f);
        set ("inputGain", 0.0f);
        set ("outputGain", 0.0f);
    }

    // Applies pending parameter changes, then prepares again so that every ramp stands at its target.
    void settle()
    {
        auto buffer = makeBuffer (maxBlock);
        process (buffer);
        prepare (processor->preparedSampleRate, maxBlock);
    }

    int bufferChannels() const
    {
        return juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    }

    juce::AudioBuffer<float> makeBuffer (int numSamples) const
    {
        juce::AudioBuffer<float> buffer (juce::jmax (1, bufferChannels()), numSamples);
        buffer.clear();
        return buffer;
    }

    // Through the host's bypassed callback while hostBypass is set.
    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;

        if (hostBypass)
            processor->processBlockBypassed (buffer, midi);
        else
            processor->processBlock (buffer, midi);
    }

    Layout layout;
    bool hostBypass = false;
    int maxBlock = 512;
    std::unique_ptr<AmbrelAudioProcessor> processor;
};

inline void fillNoise (juce::AudioBuffer<float>& buffer, std::mt19937& random, float amplitude = 0.5f)
{
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, dist (random));
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer, int numChannels)
{
    for (int c = 0; c < juce::jmin (numChannels, buffer.getNumChannels()); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}
} // namespace sorvtest
