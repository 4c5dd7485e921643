#include "ImpulseTestFiles.h"
#include "core/PluginProcessor.h"
#include "processor/StretcherThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace impulse_test_files;
using Stretcher = AmbrelAudioProcessor::StretcherThread;

namespace
{
constexpr float rate = 48000.0f;

juce::AudioBuffer<float> noise (int channels, int numSamples, int seed = 1)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, numSamples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    return buffer;
}

// A stretcher thread on its own source buffer, without an engine behind it.
struct StandaloneStretcher
{
    explicit StandaloneStretcher (juce::AudioBuffer<float> impulse) : source (std::move (impulse)) {}

    void render()
    {
        ASSERT_TRUE (thread->startThread());
        thread->waitForThreadToExit (-1);
    }

    juce::AudioBuffer<float> source;
    std::mutex lock;
    std::unique_ptr<Stretcher> thread = std::make_unique<Stretcher> (source, lock, nullptr, rate);
};

int zeroCrossings (const float* data, int from, int to)
{
    int count = 0;

    for (int i = from + 1; i < to; ++i)
        count += (data[i - 1] < 0.0f) != (data[i] < 0.0f);

    return count;
}

void setParameter (juce::RangedAudioParameter& parameter, float value)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

// Runs blocks of the given input through the processor and returns the main output, left channel.
std::vector<float> processBlocks (AmbrelAudioProcessor& processor, const std::vector<float>& input, int blockSize)
{
    std::vector<float> output;
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;

    for (size_t pos = 0; pos < input.size(); pos += (size_t) blockSize)
    {
        buffer.clear();
        const int n = (int) std::min ((size_t) blockSize, input.size() - pos);

        for (int i = 0; i < n; ++i)
            buffer.setSample (0, i, input[pos + (size_t) i]), buffer.setSample (1, i, input[pos + (size_t) i]);

        processor.processBlock (buffer, midi);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }

    return output;
}

void waitForRender (AmbrelAudioProcessor& processor)
{
    ASSERT_NE (processor.stretcherThread, nullptr);
    processor.stretcherThread->waitForThreadToExit (-1);
}

class StretcherFiles : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder { juce::File::createTempFile ("stretcher") };
};
} // namespace

TEST (Stretcher, PassGivesRoundedRatioLength)
{
    struct Case
    {
        double timeRatio, pitchScale;
        int expectedLength;
    };

    const int length = 12000;
    const Case cases[] = {
        { 1.0, 1.0, 12000 },   // nothing to stretch: the impulse itself
        { 0.5, 1.0, 6000 },
        { 1.25, 1.0, 15000 },
        { 2.0, 0.5, 24000 },
        { 1.0, 1.5, 12000 },
        { 1.0 / 3.0, 1.0, 4000 },
        { 100.0, 1.0, 12000 * 16 }, // limited to 16
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "ratio " << c.timeRatio << " pitch " << c.pitchScale);
        StandaloneStretcher s (noise (2, length));
        s.thread->timeRatio = c.timeRatio;
        s.thread->pitchScale = c.pitchScale;
        s.render();

        const auto& out = s.thread->stretchedBuffer;
        ASSERT_EQ (out.getNumChannels(), 2);
        ASSERT_EQ (out.getNumSamples(), c.expectedLength);
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.05f);
        EXPECT_EQ (s.thread->completedPasses.load(), 1);

        if (c.timeRatio == 1.0 && c.pitchScale == 1.0)
        {
            for (int i = 0; i < length; i += 97)
                ASSERT_EQ (out.getSample (1, i), s.source.getSample (1, i));
        }
    }
}

TEST (Stretcher, OctaveUpMovesAOneKilohertzSineToTwoKilohertz)
{
    StandaloneStretcher s (sine (1, 48000, rate, 1000.0, 0.5f));
    s.thread->pitchScale = 2.0;
    s.render();

    const auto& out = s.thread->stretchedBuffer;
    ASSERT_EQ (out.getNumSamples(), 48000);

    // Half a second from the middle; a mono impulse renders as two equal channels.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (zeroCrossings (out.getReadPointer (ch), 12000, 36000) / 2.0 / 0.5, 2000.0, 20.0);

    for (int i = 0; i < 48000; i += 101)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i));
}

TEST (Stretcher, SegmentChangesRecutWithoutANewPass)
{
    StandaloneStretcher s (noise (2, 9600));
    s.thread->timeRatio = 1.5;
    s.thread->stretchChanged = true;
    s.render();
    ASSERT_EQ (s.thread->completedPasses.load(), 1);
    EXPECT_FLOAT_EQ (s.thread->segmentSeconds.load(), 14400.0f / rate);

    // End flag, reverse and fades alone reuse the stretched impulse.
    s.thread->end = 0.5f;
    s.thread->reverse = true;
    s.thread->fadeOut = 0.3f;
    s.render();
    EXPECT_EQ (s.thread->completedPasses.load(), 1);
    EXPECT_EQ (s.thread->completedRenders.load(), 2);
    EXPECT_FLOAT_EQ (s.thread->segmentSeconds.load(), 7200.0f / rate);

    // A new pitch, or a new impulse, makes a new pass.
    s.thread->pitchScale = 0.75;
    s.thread->stretchChanged = true;
    s.render();
    EXPECT_EQ (s.thread->completedPasses.load(), 2);

    s.thread->impulseChanged = true;
    s.render();
    EXPECT_EQ (s.thread->completedPasses.load(), 3);
    EXPECT_EQ (s.thread->stretchedBuffer.getNumSamples(), 14400);
}

TEST (Stretcher, ClearedOrEmptySourceRendersNothing)
{
    StandaloneStretcher s (noise (2, 4800));
    s.source.clear();
    s.render();
    EXPECT_EQ (s.thread->completedRenders.load(), 0);
    EXPECT_EQ (s.thread->stretchedBuffer.getNumSamples(), 0);

    s.source.setSize (2, 0);
    s.render();
    EXPECT_EQ (s.thread->completedRenders.load(), 0);
}

TEST (StretcherThreads, DestroyingTheProcessorDuringALongRenderReturnsQuickly)
{
    auto processor = std::make_unique<AmbrelAudioProcessor>();
    processor->prepareToPlay (48000.0, 512);
    processor->impulseBuffer = noise (2, 60 * 48000);
    processor->convolutionSettings.bpmSync = false;
    processor->convolutionSettings.size = 1.5;
    processor->convolutionSettings.pitch = 4.0;
    processor->reprocessImpulse = true;
    processor->startPendingImpulseRender();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    ASSERT_TRUE (processor->stretcherThread->isThreadRunning());

    const auto before = std::chrono::steady_clock::now();
    processor.reset();
    const auto elapsed = std::chrono::steady_clock::now() - before;
    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (elapsed).count(), 5000);
}

TEST (StretcherThreads, AnInterruptedPassIsRedoneOnTheNextRender)
{
    StandaloneStretcher s (noise (2, 20 * 48000));
    s.thread->timeRatio = 1.2;
    ASSERT_TRUE (s.thread->startThread());
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    s.thread->signalThreadShouldExit();
    s.thread->waitForThreadToExit (-1);

    s.source = noise (2, 4800);
    s.render();
    EXPECT_EQ (s.thread->stretchedBuffer.getNumSamples(), 5760);
    EXPECT_EQ (s.thread->completedRenders.load(), 1);
}

TEST (ImpulseRender, TriggerTakesTheSettingsOfThePendingRequest)
{
    AmbrelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    ASSERT_NE (processor.stretcherThread, nullptr);
    auto& thread = *processor.stretcherThread;
    auto& settings = processor.convolutionSettings;

    {
        const std::lock_guard<std::mutex> lock (processor.impulseBufferLock);
        processor.impulseBuffer = noise (2, 4800);
    }

    settings.size = 1.5;
    settings.pitch = -12.0;
    settings.bpmSync = true;
    settings.sourceBpm = 100.0f;
    settings.start = 0.25f;
    settings.end = 0.75f;
    settings.reverse = true;
    settings.fadeIn = 0.5f;
    processor.hostBpm = 120.0f;
    processor.reprocessImpulse = true;

    processor.startPendingImpulseRender();
    EXPECT_FALSE (processor.reprocessImpulse.load());
    EXPECT_NEAR (thread.timeRatio, 1.25, 1.0e-6);
    EXPECT_DOUBLE_EQ (thread.pitchScale, 0.5);
    EXPECT_FLOAT_EQ (processor.resoKiller.pitchRatio.load(), 0.5f);
    EXPECT_TRUE (processor.resoKiller.resonancesChanged.load());
    EXPECT_TRUE (thread.reverse);
    EXPECT_EQ (thread.start, 0.25f);
    EXPECT_EQ (thread.end, 0.75f);
    EXPECT_EQ (thread.fadeIn, 0.5f);
    waitForRender (processor);
    EXPECT_EQ (thread.stretchedBuffer.getNumSamples(), 6000);
    EXPECT_FLOAT_EQ (processor.renderedSegmentSeconds.load(), 3000.0f / 48000.0f);

    // Without tempo sync the size is the ratio; no request, no render.
    settings.bpmSync = false;
    processor.startPendingImpulseRender();
    EXPECT_NEAR (thread.timeRatio, 1.25, 1.0e-6);
    processor.reprocessImpulse = true;
    processor.startPendingImpulseRender();
    EXPECT_DOUBLE_EQ (thread.timeRatio, 1.5);
    waitForRender (processor);
}

TEST (ImpulseRenderThreads, RequestMadeDuringARenderStaysPending)
{
    AmbrelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.impulseBuffer = noise (2, 20 * 48000);
    processor.convolutionSettings.bpmSync = false;
    processor.convolutionSettings.size = 1.7;
    processor.reprocessImpulse = true;
    processor.startPendingImpulseRender();
    ASSERT_TRUE (processor.stretcherThread->isThreadRunning());

    processor.convolutionSettings.size = 0.6;
    processor.reprocessImpulse = true;
    processor.startPendingImpulseRender();
    EXPECT_TRUE (processor.reprocessImpulse.load());
    EXPECT_DOUBLE_EQ (processor.stretcherThread->timeRatio, 1.7);

    // A new preparation at the same rate stops the render and keeps the request.
    auto* before = processor.stretcherThread.get();
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.stretcherThread.get(), before);
    EXPECT_FALSE (processor.stretcherThread->isThreadRunning());
    EXPECT_TRUE (processor.reprocessImpulse.load());
}

TEST_F (StretcherFiles, NewRateReadsTheImpulseAgainAndRendersIt)
{
    auto file = folder.getChildFile ("one second.wav");
    ASSERT_TRUE (writeWav (file, sine (2, 48000, 48000.0, 200.0, 0.5f), 48000.0, 24));

    AmbrelAudioProcessor processor;
    processor.loadImpulseFile (file, true);
    processor.prepareToPlay (48000.0, 256);
    processor.reprocessImpulse = false;
    processor.stretcherThread->impulseChanged = false;
    EXPECT_EQ (processor.impulseBuffer.getNumSamples(), 48000);

    processor.prepareToPlay (44100.0, 256);
    EXPECT_EQ (processor.stretcherThread->threadSampleRate, 44100.0f);
    EXPECT_EQ (processor.impulseBuffer.getNumSamples(), 44100);
    EXPECT_EQ (processor.impulseSampleRate, 44100.0f);
    EXPECT_TRUE (processor.reprocessImpulse.load());
    EXPECT_TRUE (processor.stretcherThread->impulseChanged.load());
    EXPECT_EQ (processor.loadedReverbIndex, -1);

    // Without its file the impulse is converted from memory.
    ASSERT_TRUE (file.deleteFile());
    processor.reprocessImpulse = false;
    processor.prepareToPlay (96000.0, 256);
    EXPECT_EQ (processor.impulseBuffer.getNumSamples(), 96000);
    EXPECT_NEAR (std::max (processor.impulseBuffer.getMagnitude (0, 0, 96000),
                           processor.impulseBuffer.getMagnitude (1, 0, 96000)),
                 1.0f, 1.0e-6f);
    EXPECT_TRUE (processor.reprocessImpulse.load());
}

TEST_F (StretcherFiles, ThreeTapImpulseIsHeardAtItsDelaysAndLevels)
{
    auto file = folder.getChildFile ("taps.wav");
    ASSERT_TRUE (writeWav (file, taps (2000, { { 0, 0.8f }, { 480, -0.4f }, { 1200, 0.2f } }), 48000.0, 32));

    AmbrelAudioProcessor processor;
    setParameter (processor.parameterReferences.dryWetMix, 100.0f);
    processor.convolutionSettings.bpmSync = false;
    // The convolution section only convolves: fully wet, no pre-delay, unity gain (its 0 dB is 2).
    setParameter (processor.parameterReferences.convMix, 100.0f);
    processor.convolutionSettings.preDelayFree = 0.0f;
    processor.convGain = -20.0f * std::log10 (2.0f);
    // Nothing after the chain: no output reverb, tone stage or clipper.
    setParameter (processor.parameterReferences.outFXOnOff, 0.0f);
    processor.loadImpulseFile (file, true);
    processor.prepareToPlay (48000.0, 512);

    // The first block starts the render; later blocks let the mixer settle on the wet signal.
    processBlocks (processor, std::vector<float> (512, 0.0f), 512);
    waitForRender (processor);
    EXPECT_EQ (processor.stretcherThread->completedRenders.load(), 1);
    processBlocks (processor, std::vector<float> (24000, 0.0f), 512);

    std::vector<float> input (4096, 0.0f);
    input[100] = 1.0f;
    const auto out = processBlocks (processor, input, 512);

    const double gain = 0.125 / std::sqrt (1.0 + 0.25 + 0.0625);
    for (int i = 0; i < (int) out.size(); ++i)
    {
        double expected = 0.0;
        if (i == 100)
            expected = gain;
        else if (i == 580)
            expected = -0.5 * gain;
        else if (i == 1300)
            expected = 0.25 * gain;

        ASSERT_NEAR (out[(size_t) i], expected, 1.0e-5) << "sample " << i;
    }
}

TEST_F (StretcherFiles, LoadingWhileRenderingAndPlayingThreads)
{
    auto longFile = folder.getChildFile ("long.wav");
    auto shortFile = folder.getChildFile ("short.aif");
    ASSERT_TRUE (writeWav (longFile, sine (2, 8 * 48000, 48000.0, 300.0, 0.5f), 48000.0, 16));
    ASSERT_TRUE (writeAiff (shortFile, sine (1, 4800, 48000.0, 900.0, 0.5f), 48000.0, 24));

    AmbrelAudioProcessor processor;
    processor.convolutionSettings.size = 1.3;
    processor.convolutionSettings.bpmSync = false;
    processor.loadImpulseFile (longFile, true);
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (4, 256);
        juce::MidiBuffer midi;
        juce::Random random (3);

        while (! stop.load())
        {
            for (int ch = 0; ch < 4; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        std::abort();
        }
    });

    for (int round = 0; round < 12; ++round)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
        processor.loadImpulseFile (round % 2 == 0 ? shortFile : longFile, true);
        processor.convolutionSettings.pitch = (double) (round % 5) - 2.0;
        processor.reprocessImpulse = true;
    }

    stop = true;
    audio.join();
    EXPECT_TRUE (processor.impulseFileFound.load());
}
