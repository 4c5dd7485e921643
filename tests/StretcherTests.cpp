/*
 * Tests of the impulse stretcher, alone and inside the processor. A StandaloneStretcher gives a
 * StretcherThread its own source buffer and mutex, and its render starts the thread and waits for
 * it to exit. Each such test sets the thread's public fields (ratio, pitch, cut points, fades,
 * change flags) before render, then reads stretchedBuffer and the completedPasses and
 * completedRenders counters. The processor tests instead fill impulseBuffer and
 * convolutionSettings, raise reprocessImpulse and hand the request on through
 * SorvProcessorTestAccess::startPendingImpulseRender or through processBlock, then wait with
 * waitForRender. The threaded tests run audio blocks on one thread while another loads impulses,
 * prepares or restores state, and check that output stays finite and the end state is consistent.
 */
#include "AllocationCounter.h"
#include "ImpulseTestFiles.h"
#include "ProcessorFixture.h"
#include "ProcessorTestAccess.h"
#include "processor/PluginProcessor.h"
#include "processor/StretcherThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

using namespace impulse_test_files;
using Stretcher = AmbrelAudioProcessor::StretcherThread;

namespace
{
// Rate handed to every standalone stretcher; expected segment lengths divide sample counts by it,
// e.g. 14400 samples / 48000 = 0.3 s.
constexpr float stretchRate = 48000.0f;

// White noise in [-1, 1) from a seeded juce::Random, so a given seed yields the same buffer on
// every run and lengths and levels compare repeatably.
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
    // The impulse is moved into source, so the caller's buffer is left behind and the tests reach
    // the impulse only through source.
    explicit StandaloneStretcher (juce::AudioBuffer<float> impulse) : source (std::move (impulse)) {}

    // Calling render again restarts the same thread object, which is how the tests count passes
    // and renders across several calls.
    void render()
    {
        ASSERT_TRUE (thread->startThread());
        // A timeout of -1 waits without limit, so once render returns the thread's outputs can be
        // read without racing it.
        thread->waitForThreadToExit (-1);
    }

    juce::AudioBuffer<float> source;
    std::mutex lock;
    // Declared after source and lock so both are already constructed when the stretcher is built
    // from them; moving this member above them would hand it objects that do not exist yet.
    std::unique_ptr<Stretcher> thread = std::make_unique<Stretcher> (source, lock, nullptr, stretchRate);
};

// Counts sign changes between neighbours in [from, to), taking zero as positive. A sine of f Hz
// crosses 2f times a second, so 2000 crossings over 0.5 s read as 2000 / 2 / 0.5 = 2000 Hz.
int zeroCrossings (const float* data, int from, int to)
{
    int count = 0;

    for (int i = from + 1; i < to; ++i)
        count += (data[i - 1] < 0.0f) != (data[i] < 0.0f);

    return count;
}

// Converts a plain value through the parameter's own range to the normalised 0..1 form
// setValueNotifyingHost takes, so callers write 100 for a full mix or 0 for off.
void setParameter (juce::RangedAudioParameter& parameter, float value)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

// Runs blocks of the given input through the processor and returns the main output, left channel.
std::vector<float> processBlocks (AmbrelAudioProcessor& processor, const std::vector<float>& input, int blockSize)
{
    std::vector<float> output;
    // Four channels, cleared before every block: the input goes to channels 0 and 1 only, the
    // other two stay silent.
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;

    for (size_t pos = 0; pos < input.size(); pos += (size_t)blockSize)
    {
        buffer.clear();
        // The last block may be short (24000 samples in blocks of 512 end with 448); the processor
        // still gets a full cleared buffer, but only n samples are kept, so the output is as long
        // as the input.
        const int n = (int)std::min ((size_t)blockSize, input.size() - pos);

        for (int i = 0; i < n; ++i)
            buffer.setSample (0, i, input[pos + (size_t)i]), buffer.setSample (1, i, input[pos + (size_t)i]);

        processor.processBlock (buffer, midi);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }

    return output;
}

// A failed check returns from this helper only; the calling test goes on and records the failure.
void waitForRender (AmbrelAudioProcessor& processor)
{
    ASSERT_NE (SorvProcessorTestAccess::stretcherThread (processor), nullptr);
    SorvProcessorTestAccess::stretcherThread (processor)->waitForRender();
}

class StretcherFiles : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    // createTempFile gives a fresh path in the temp folder; SetUp makes it a directory and
    // TearDown removes it with its contents, so each test starts from an empty folder.
    juce::File folder{juce::File::createTempFile ("stretcher")};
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
    // Length is round(12000 × ratio) and pitch leaves it alone: ratio 2 at pitch 0.5 gives 24000,
    // pitch 1.5 alone gives 12000, and 1/3 rounds to 4000. Ratio 100 would give 1.2 M samples but
    // is held to 16 times, 192000.
    const Case cases[] = {
        {1.0, 1.0, 12000}, // nothing to stretch: the impulse itself
        {0.5, 1.0, 6000},  {1.25, 1.0, 15000},     {2.0, 0.5, 24000},
        {1.0, 1.5, 12000}, {1.0 / 3.0, 1.0, 4000}, {100.0, 1.0, 12000 * 16}, // limited to 16
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "ratio " << c.timeRatio << " pitch " << c.pitchScale);
        // A new stretcher per case, so exactly one pass and its counters start from zero.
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

        // The whole input is stretched: the last tenth of the output still carries the noise.
        const int lastTenth = c.expectedLength / 10;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_GT (out.getRMSLevel (ch, c.expectedLength - lastTenth, lastTenth), 0.05f) << "channel " << ch;

        // At ratio and pitch 1 the output must equal the source exactly, checked on every 97th
        // sample of channel 1.
        if (c.timeRatio == 1.0 && c.pitchScale == 1.0)
        {
            for (int i = 0; i < length; i += 97)
                ASSERT_EQ (out.getSample (1, i), s.source.getSample (1, i));
        }
    }
}

TEST (Stretcher, OctaveUpMovesAOneKilohertzSineToTwoKilohertz)
{
    // One second of a 1 kHz sine, mono; an octave up must keep its 48000-sample length while
    // doubling the crossing rate, within 20 Hz (1 %).
    StandaloneStretcher s (sine (1, 48000, stretchRate, 1000.0, 0.5f));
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
    // 9600 samples at ratio 1.5 stretch to 14400, a 0.3 s segment.
    s.thread->timeRatio = 1.5;
    s.thread->stretchChanged = true;
    s.render();
    ASSERT_EQ (s.thread->completedPasses.load(), 1);
    EXPECT_FLOAT_EQ (s.thread->segmentSeconds.load(), 14400.0f / stretchRate);

    // End flag, reverse and fades alone reuse the stretched impulse.
    s.thread->end = 0.5f;
    s.thread->reverse = true;
    s.thread->fadeOut = 0.3f;
    s.render();
    EXPECT_EQ (s.thread->completedPasses.load(), 1);
    EXPECT_EQ (s.thread->completedRenders.load(), 2);
    // End 0.5 halves the segment to 7200 samples (0.15 s) while the stretched buffer and the pass
    // count stay; only the render count rises.
    EXPECT_FLOAT_EQ (s.thread->segmentSeconds.load(), 7200.0f / stretchRate);

    // A new pitch, or a new impulse, makes a new pass.
    s.thread->pitchScale = 0.75;
    s.thread->stretchChanged = true;
    s.render();
    EXPECT_EQ (s.thread->completedPasses.load(), 2);

    s.thread->impulseChanged = true;
    s.render();
    EXPECT_EQ (s.thread->completedPasses.load(), 3);
    // Ratio is still 1.5, so the third pass gives the same 14400 samples.
    EXPECT_EQ (s.thread->stretchedBuffer.getNumSamples(), 14400);
}

TEST (Stretcher, ClearedOrEmptySourceRendersNothing)
{
    StandaloneStretcher s (noise (2, 4800));
    // An all-zero source counts as nothing to render: no render is counted and the stretched
    // buffer stays empty; a source of zero samples does the same.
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
    // Sixty seconds of noise stretched by 1.5 and pitched up make a render long enough to still
    // run after the 300 ms sleep, so destruction must stop it midway.
    processor->impulseBuffer = noise (2, 60 * 48000);
    processor->convolutionSettings.bpmSync = false;
    processor->convolutionSettings.size = 1.5;
    processor->convolutionSettings.pitch = 4.0;
    processor->reprocessImpulse = true;
    SorvProcessorTestAccess::startPendingImpulseRender (*processor);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    ASSERT_TRUE (SorvProcessorTestAccess::stretcherThread (*processor)->isThreadRunning());

    const auto before = std::chrono::steady_clock::now();
    processor.reset();
    const auto elapsed = std::chrono::steady_clock::now() - before;
#if defined(__SANITIZE_THREAD__)
    // Freeing the processor's buffers alone takes 0.7 s under the thread sanitizer and several seconds with
    // other tests running beside it; this build checks the threads, the other builds the time.
    constexpr long long limitMs = 20000;
#else
    // Destruction must finish within this many milliseconds while the render is in flight.
    constexpr long long limitMs = 5000;
#endif
    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (elapsed).count(), limitMs);
}

TEST (StretcherThreads, AnInterruptedPassIsRedoneOnTheNextRender)
{
    // Twenty seconds at ratio 1.2 is cut off 50 ms in, before its pass completes.
    StandaloneStretcher s (noise (2, 20 * 48000));
    s.thread->timeRatio = 1.2;
    ASSERT_TRUE (s.thread->startThread());
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    s.thread->signalThreadShouldExit();
    s.thread->waitForThreadToExit (-1);

    // The smaller source is taken without impulseChanged being set: 4800 × 1.2 = 5760 samples, and
    // only this render is counted, not the interrupted one.
    s.source = noise (2, 4800);
    s.render();
    EXPECT_EQ (s.thread->stretchedBuffer.getNumSamples(), 5760);
    EXPECT_EQ (s.thread->completedRenders.load(), 1);
}

TEST (ImpulseRender, TriggerTakesTheSettingsOfThePendingRequest)
{
    AmbrelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    ASSERT_NE (SorvProcessorTestAccess::stretcherThread (processor), nullptr);
    auto& thread = *SorvProcessorTestAccess::stretcherThread (processor);
    auto& settings = processor.convolutionSettings;

    {
        const std::lock_guard<std::mutex> lock (SorvProcessorTestAccess::impulseBufferLock (processor));
        processor.impulseBuffer = noise (2, 4800);
    }

    // With sync on, the ratio is size × sourceBpm / hostBpm = 1.5 × 100 / 120 = 1.25; -12
    // semitones gives pitch 2^(-12/12) = 0.5, also passed to the resonance killer.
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

    SorvProcessorTestAccess::startPendingImpulseRender (processor);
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
    // 4800 × 1.25 = 6000 samples; the cut from 0.25 to 0.75 keeps half, 3000 samples, or 0.0625 s
    // at 48 kHz.
    EXPECT_EQ (thread.stretchedBuffer.getNumSamples(), 6000);
    EXPECT_FLOAT_EQ (processor.renderedSegmentLength(), 3000.0f / 48000.0f);

    // Without tempo sync the size is the ratio; no request, no render.
    settings.bpmSync = false;
    // No request is raised, so the ratio stays 1.25 though sync is now off; only after
    // reprocessImpulse does it become the size, 1.5.
    SorvProcessorTestAccess::startPendingImpulseRender (processor);
    EXPECT_NEAR (thread.timeRatio, 1.25, 1.0e-6);
    processor.reprocessImpulse = true;
    SorvProcessorTestAccess::startPendingImpulseRender (processor);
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
    SorvProcessorTestAccess::startPendingImpulseRender (processor);
    ASSERT_TRUE (SorvProcessorTestAccess::stretcherThread (processor)->isThreadRunning());

    // Asked while the 20 s render at 1.7 still runs, the new size is not handed over: the flag
    // stays raised and the thread keeps ratio 1.7.
    processor.convolutionSettings.size = 0.6;
    processor.reprocessImpulse = true;
    SorvProcessorTestAccess::startPendingImpulseRender (processor);
    EXPECT_TRUE (processor.reprocessImpulse.load());
    EXPECT_DOUBLE_EQ (SorvProcessorTestAccess::stretcherThread (processor)->timeRatio, 1.7);

    // A new preparation at the same stretchRate stops the render and keeps the request.
    auto* before = SorvProcessorTestAccess::stretcherThread (processor).get();
    // The same rate keeps the same thread object: it is stopped, not replaced, and the request
    // stays for the next render.
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (SorvProcessorTestAccess::stretcherThread (processor).get(), before);
    EXPECT_FALSE (SorvProcessorTestAccess::stretcherThread (processor)->isThreadRunning());
    EXPECT_TRUE (processor.reprocessImpulse.load());
}

// The host's tempo changes under a synced impulse: the blocks only wake the render's starter, allocate
// nothing, and the render that follows stretches the impulse to the new tempo. (The first blocks also
// start the reverb's loader.)
TEST (ImpulseRenderThreads, HostTempoChangeRendersASyncedImpulseAgainWithoutAllocating)
{
    AmbrelAudioProcessor processor;
    sorvtest::TestPlayHead playHead;
    playHead.setTempo (120.0);
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (48000.0, 512);

    {
        const std::lock_guard<std::mutex> lock (SorvProcessorTestAccess::impulseBufferLock (processor));
        processor.impulseBuffer = noise (2, 4800);
    }

    auto& settings = processor.convolutionSettings;
    settings.bpmSync = true;
    // Source and host at 120 bpm with size 1: the 4800-sample impulse renders unchanged as 0.1 s;
    // at 90 bpm it stretches by 120 / 90 to about 0.133 s.
    settings.sourceBpm = 120.0f;
    settings.size = 1.0;
    processor.reprocessImpulse = true;

    juce::AudioBuffer<float> buffer (4, 512);
    juce::MidiBuffer midi;
    const auto renderedAt = [&] (double bpm)
    {
        playHead.setTempo (bpm);
        size_t allocations = 0;

        // A request is examined every half second of audio.
        for (int block = 0; block < 50; ++block)
        {
            buffer.clear();
            // Counts allocations inside each processBlock only; the sum is checked only for the
            // second tempo, after the first blocks have started the loader.
            ScopedAllocationCounter counter;
            processor.processBlock (buffer, midi);
            allocations += counter.count();
        }

        SorvProcessorTestAccess::stretcherThread (processor)->waitForRender();
        EXPECT_FALSE (processor.reprocessImpulse.load()) << bpm << " bpm";
        return std::make_pair (processor.renderedSegmentLength(), allocations);
    };

    EXPECT_FLOAT_EQ (renderedAt (120.0).first, 0.1f);
    const auto [seconds, allocations] = renderedAt (90.0);
    EXPECT_FLOAT_EQ (seconds, 0.1f * 120.0f / 90.0f);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (SorvProcessorTestAccess::stretcherThread (processor)->completedRenders.load(), 2);
    processor.setPlayHead (nullptr);
}

// A request for another stretch stops the render in flight on every worker, and its own render follows;
// a request that only cuts anew lets the pass it needs finish.
TEST (ImpulseRenderThreads, ANewStretchCancelsTheRunningRenderACutDoesNot)
{
    AmbrelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    // Thirty seconds at size 1.5 keeps the first render running while the new size is asked for.
    processor.impulseBuffer = noise (2, 30 * 48000);
    auto& settings = processor.convolutionSettings;
    auto& thread = *SorvProcessorTestAccess::stretcherThread (processor);
    settings.bpmSync = false;
    settings.size = 1.5;
    processor.reprocessImpulse = true;
    SorvProcessorTestAccess::startPendingImpulseRender (processor);
    ASSERT_TRUE (thread.isThreadRunning());

    settings.size = 0.5;
    processor.reprocessImpulse = true;
    SorvProcessorTestAccess::startPendingImpulseRender (processor);
    thread.waitForThreadToExit (-1);
    // The cancelled render counts neither a pass nor a render, and its request stays raised for
    // the next start.
    EXPECT_EQ (thread.completedPasses.load(), 0);
    EXPECT_EQ (thread.completedRenders.load(), 0);
    EXPECT_TRUE (processor.reprocessImpulse.load());

    SorvProcessorTestAccess::startPendingImpulseRender (processor);
    ASSERT_TRUE (thread.isThreadRunning());
    settings.end = 0.5f;
    processor.reprocessImpulse = true;
    // Only the end moves, so the running pass at ratio 0.5 is not cancelled: 30 s × 0.5 gives 15 ×
    // 48000 samples.
    SorvProcessorTestAccess::startPendingImpulseRender (processor);
    EXPECT_FALSE (thread.cancelRequested.load());
    thread.waitForThreadToExit (-1);
    EXPECT_EQ (thread.completedPasses.load(), 1);
    EXPECT_EQ (thread.completedRenders.load(), 1);
    EXPECT_EQ (thread.stretchedBuffer.getNumSamples(), 15 * 48000);

    // The pending cut runs on the finished pass.
    SorvProcessorTestAccess::startPendingImpulseRender (processor);
    thread.waitForThreadToExit (-1);
    EXPECT_EQ (thread.completedPasses.load(), 1);
    EXPECT_EQ (thread.completedRenders.load(), 2);
    // The pending cut reuses that pass: end 0.5 of 15 s is 7.5 s, with passes still 1 and renders
    // 2.
    EXPECT_FLOAT_EQ (processor.renderedSegmentLength(), 7.5f);
}

TEST_F (StretcherFiles, NewRateReadsTheImpulseAgainAndRendersIt)
{
    auto file = folder.getChildFile ("one second.wav");
    ASSERT_TRUE (writeWav (file, sine (2, 48000, 48000.0, 200.0, 0.5f), 48000.0, 24));

    AmbrelAudioProcessor processor;
    processor.loadImpulseFile (file, true);
    processor.prepareToPlay (48000.0, 256);
    // Both flags are cleared first, so their being set after the next prepare shows that
    // prepareToPlay raised them.
    processor.reprocessImpulse = false;
    SorvProcessorTestAccess::stretcherThread (processor)->impulseChanged = false;
    EXPECT_EQ (processor.impulseBuffer.getNumSamples(), 48000);

    processor.prepareToPlay (44100.0, 256);
    EXPECT_EQ (SorvProcessorTestAccess::stretcherThread (processor)->threadSampleRate, 44100.0f);
    // At the new rate the file is read again, so one second is now 44100 samples and the loaded
    // reverb index is reset to -1.
    EXPECT_EQ (processor.impulseBuffer.getNumSamples(), 44100);
    EXPECT_EQ (SorvProcessorTestAccess::impulseSampleRate (processor), 44100.0f);
    EXPECT_TRUE (processor.reprocessImpulse.load());
    EXPECT_TRUE (SorvProcessorTestAccess::stretcherThread (processor)->impulseChanged.load());
    EXPECT_EQ (SorvProcessorTestAccess::loadedReverbIndex (processor), -1);

    // Without its file the impulse is converted from memory.
    ASSERT_TRUE (file.deleteFile());
    processor.reprocessImpulse = false;
    processor.prepareToPlay (96000.0, 256);
    EXPECT_EQ (processor.impulseBuffer.getNumSamples(), 96000);
    // The file's sine peaks at 0.5, yet the impulse converted from memory is expected to peak at
    // 1.0 on its louder channel.
    EXPECT_NEAR (std::max (processor.impulseBuffer.getMagnitude (0, 0, 96000),
                           processor.impulseBuffer.getMagnitude (1, 0, 96000)),
                 1.0f, 1.0e-6f);
    EXPECT_TRUE (processor.reprocessImpulse.load());
}

TEST_F (StretcherFiles, ThreeTapImpulseIsHeardAtItsDelaysAndLevels)
{
    auto file = folder.getChildFile ("taps.wav");
    // Taps of 0.8, -0.4 and 0.2 at delays 0, 480 and 1200 samples.
    ASSERT_TRUE (writeWav (file, taps (2000, {{0, 0.8f}, {480, -0.4f}, {1200, 0.2f}}), 48000.0, 32));

    AmbrelAudioProcessor processor;
    setParameter (processor.parameterReferences.dryWetMix, 100.0f);
    // Only the convolution is under test: the other modules would shape the taps.
    setParameter (processor.parameterReferences.dlyOnOff, 0.0f);
    setParameter (processor.parameterReferences.gateOnOff, 0.0f);
    setParameter (processor.parameterReferences.compOnOff, 0.0f);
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
    EXPECT_EQ (SorvProcessorTestAccess::stretcherThread (processor)->completedRenders.load(), 1);
    processBlocks (processor, std::vector<float> (24000, 0.0f), 512);

    std::vector<float> input (4096, 0.0f);
    input[100] = 1.0f;
    const auto out = processBlocks (processor, input, 512);

    // About 0.1091: the taps come out in the ratio 1 : -0.5 : 0.25 of the first, and the square
    // root is their root-sum-square over the first tap, sqrt(0.84) / 0.8.
    const double gain = 0.125 / std::sqrt (1.0 + 0.25 + 0.0625);
    for (int i = 0; i < (int)out.size(); ++i)
    {
        double expected = 0.0;
        // An impulse at sample 100 must appear at 100, 580 and 1300 and nowhere else, within 1e-5.
        if (i == 100)
            expected = gain;
        else if (i == 580)
            expected = -0.5 * gain;
        else if (i == 1300)
            expected = 0.25 * gain;

        ASSERT_NEAR (out[(size_t)i], expected, 1.0e-5) << "sample " << i;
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

    std::atomic<bool> stop{false};
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (4, 256);
            juce::MidiBuffer midi;
            juce::Random random (3);

            while (!stop.load())
            {
                for (int ch = 0; ch < 4; ++ch)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (ch, i, random.nextFloat() - 0.5f);

                processor.processBlock (buffer, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite (buffer.getSample (ch, i)))
                            std::abort();
            }
        });

    for (int round = 0; round < 12; ++round)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
        // Alternates a short mono AIFF and the eight-second stereo WAV every 40 ms while the audio
        // thread plays and a pitch from -2 to 2 is asked for.
        processor.loadImpulseFile (round % 2 == 0 ? shortFile : longFile, true);
        processor.convolutionSettings.pitch = (double)(round % 5) - 2.0;
        processor.reprocessImpulse = true;
    }

    stop = true;
    audio.join();
    EXPECT_TRUE (processor.impulseFileFound.load());
}

TEST_F (StretcherFiles, PreparingWhileLoadingImpulsesThreads)
{
    auto first = folder.getChildFile ("first.wav");
    auto second = folder.getChildFile ("second.wav");
    ASSERT_TRUE (writeWav (first, sine (2, 4800, 48000.0, 300.0, 0.5f), 48000.0, 24));
    ASSERT_TRUE (writeWav (second, sine (1, 2400, 48000.0, 900.0, 0.5f), 48000.0, 16));

    AmbrelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    // A host thread prepares at changing rates (each one a new stretcher thread) while the
    // message thread loads impulses.
    std::thread host (
        [&]
        {
            for (int round = 0; round < 12; ++round)
                processor.prepareToPlay (round % 2 == 0 ? 44100.0 : 48000.0, 256);
        });

    for (int round = 0; round < 12; ++round)
        processor.loadImpulseFile (round % 2 == 0 ? first : second, true);

    host.join();

    // Whatever the interleaving, the raw impulse is at the prepared stretchRate and renders.
    EXPECT_EQ (SorvProcessorTestAccess::impulseSampleRate (processor), 48000.0f);
    processor.prepareToPlay (44100.0, 256);
    EXPECT_EQ (SorvProcessorTestAccess::impulseSampleRate (processor), 44100.0f);
    processBlocks (processor, std::vector<float> (256, 0.0f), 256);
    waitForRender (processor);
    EXPECT_GE (SorvProcessorTestAccess::stretcherThread (processor)->completedRenders.load(), 1);
}

TEST (ReverbChoiceThreads, StateLoadsDuringPlaybackAskForAReload)
{
    AmbrelAudioProcessor source;
    // A non-default choice, so the restored value shows that each of the 20 restores took effect
    // against the running audio thread.
    source.reverbImpulseIndex = 4;
    juce::MemoryBlock state;
    source.getStateInformation (state);

    AmbrelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop{false};
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (4, 256);
            juce::MidiBuffer midi;

            while (!stop.load())
            {
                buffer.clear();
                processor.processBlock (buffer, midi);
            }
        });

    for (int round = 0; round < 20; ++round)
        processor.setStateInformation (state.getData(), (int)state.getSize());

    stop = true;
    audio.join();

    EXPECT_EQ (processor.reverbImpulseIndex.load(), 4);
}

TEST_F (StretcherFiles, EditsWithinHalfASecondOfAudioStartOneRender)
{
    auto file = folder.getChildFile ("short.wav");
    ASSERT_TRUE (writeWav (file, sine (2, 4800, 48000.0, 300.0, 0.5f), 48000.0, 24));

    AmbrelAudioProcessor processor;
    processor.convolutionSettings.bpmSync = false;
    processor.loadImpulseFile (file, true);
    processor.prepareToPlay (48000.0, 512);

    const std::vector<float> block (512, 0.0f);
    processBlocks (processor, block, 512);
    waitForRender (processor);
    ASSERT_EQ (SorvProcessorTestAccess::stretcherThread (processor)->completedRenders.load(), 1);

    // Blocks 1 to 46 end before half a second (24000 samples) of audio: their edits wait.
    float lastStart = 0.0f;
    // Each block overwrites start and raises the request again, but no render starts; only the
    // 47th check renders, with the last start, 0.46.
    for (int index = 1; index <= 46; ++index)
    {
        lastStart = 0.01f * (float)index;
        processor.convolutionSettings.start = lastStart;
        processor.reprocessImpulse = true;
        processBlocks (processor, block, 512);
        ASSERT_FALSE (SorvProcessorTestAccess::stretcherThread (processor)->renderInFlight()) << "block " << index;
    }

    EXPECT_EQ (SorvProcessorTestAccess::stretcherThread (processor)->completedRenders.load(), 1);

    // The next check renders once, with the last edit.
    processBlocks (processor, block, 512);
    waitForRender (processor);
    EXPECT_EQ (SorvProcessorTestAccess::stretcherThread (processor)->completedRenders.load(), 2);
    EXPECT_EQ (SorvProcessorTestAccess::stretcherThread (processor)->start, lastStart);
    EXPECT_FALSE (processor.reprocessImpulse.load());
}

TEST_F (StretcherFiles, HighestRateLargestBlocksWithAnImpulseAndEveryModuleOn)
{
    auto file = folder.getChildFile ("room.wav");
    ASSERT_TRUE (writeWav (file, sine (2, 9600, 48000.0, 300.0, 0.5f), 48000.0, 24));

    AmbrelAudioProcessor processor;

    // Every bool parameter is switched to 1, turning on every module the processor has.
    for (auto* parameter : processor.getParameters())
        if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            parameter->setValueNotifyingHost (1.0f);

    setParameter (processor.parameterReferences.dryWetMix, 100.0f);
    setParameter (processor.parameterReferences.convMix, 100.0f);
    // The gate stays on but never closes (ratio 1), so the rest of the chain is heard.
    processor.parameterReferences.gateRatio.setValueNotifyingHost (0.0f);
    processor.convDiffusionAmt = 1.0f;
    processor.convLushAmount = 1.0f;
    processor.resoDampAmount = 2.0f;
    processor.convStereoWidth = 2.0f;
    processor.convolutionSettings.bpmSync = false;
    processor.convolutionSettings.size = 1.5;
    processor.loadImpulseFile (file, true);
    // Highest rate and largest block: an 8192-sample block at 384 kHz.
    processor.prepareToPlay (384000.0, 8192);

    juce::Random random (9);
    std::vector<float> input (5 * 8192);
    for (auto& x : input)
        x = random.nextFloat() - 0.5f;

    processBlocks (processor, std::vector<float> (8192, 0.0f), 8192);
    waitForRender (processor);
    EXPECT_EQ (SorvProcessorTestAccess::stretcherThread (processor)->completedRenders.load(), 1);

    const auto out = processBlocks (processor, input, 8192);
    float peak = 0.0f;
    for (const float y : out)
    {
        ASSERT_TRUE (std::isfinite (y));
        peak = std::max (peak, std::abs (y));
    }

    // The output must be heard (peak above 1e-3) yet bounded (below 16) with every module running
    // on noise in [-0.5, 0.5).
    EXPECT_GT (peak, 1.0e-3f);
    EXPECT_LT (peak, 16.0f);
}
