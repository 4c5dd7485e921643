/*
 * Tests the impulse analysis, which turns an impulse buffer into spectrogram columns (a level and
 * an alpha per row) and resonance candidates, and the step that maps those candidates onto damper
 * slots. The last two tests drive the editor glue, which copies the processor's loaded impulse
 * into the display's picture and, when detection is asked for, into the ResoKiller's resonance
 * atomics. The glue keeps the last path and length so it can skip an impulse it has already
 * handled. Test impulses are synthesised from decaying sines over seeded noise, so every run sees
 * the same samples.
 */
#include "dsp/ImpulseAnalysis.h"
#include "tests/ProcessorTestAccess.h"
#include "tests/UiTestSupport.h"
#include "ui/editor/ImpulseAnalysisGlue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using namespace impulse_analysis;

// Matches the 48 kHz damper rate that slotsAt48k uses, so candidate frequencies map to slots
// without rescaling.
constexpr double analysisRate = 48000.0;

// Sines decaying over about a second, optionally over decaying white noise, peak-normalised.
juce::AudioBuffer<float> resonantImpulse (std::initializer_list<float> frequencies, float noiseLevel,
                                          int numSamples = 96000, int seed = 7)
{
    juce::AudioBuffer<float> impulse (1, numSamples);
    // Fixed seed: the noise, and so the analysis result, is the same on every run.
    std::mt19937 random ((unsigned)seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    float peak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        // Noise decays with a 0.4 s time constant and sines with 0.6 s; at the default 96000
        // samples (2 s) the sine envelope has fallen to about exp(-3.33), roughly 0.036.
        const auto t = (float)i / (float)analysisRate;
        auto x = noiseLevel * std::exp (-t / 0.4f) * uniform (random);

        for (auto f : frequencies)
            x += std::exp (-t / 0.6f) * std::sin (juce::MathConstants<float>::twoPi * f * t);

        impulse.setSample (0, i, x);
        peak = std::max (peak, std::abs (x));
    }

    // Skips normalisation when nothing was generated, for example no frequencies and zero noise,
    // avoiding a division by zero.
    if (peak > 0.0f)
        impulse.applyGain (1.0f / peak);

    return impulse;
}

// Collects the frequencies of the slots left active, in slot order, so callers can check their
// ordering and look them up.
std::vector<float> usedFrequencies (const std::array<Slot, maxResonances>& slots)
{
    std::vector<float> found;

    for (const auto& slot : slots)
        if (!slot.bypass)
            found.push_back (slot.frequency);

    return found;
}

// The empty third argument gives slotsFor no previous frequencies to keep for bypassed slots.
std::array<Slot, maxResonances> slotsAt48k (const Result& result) { return slotsFor (result.resonances, 48000.0f, {}); }

// A bypassed slot must also carry unity gain, so it cannot attenuate anything while switched off.
void expectAllBypassed (const std::array<Slot, maxResonances>& slots)
{
    for (const auto& slot : slots)
    {
        EXPECT_TRUE (slot.bypass);
        EXPECT_EQ (slot.gain, 1.0f);
    }
}
} // namespace

TEST (ImpulseAnalysis, FindsChosenResonancesAloneAndOverNoise)
{
    struct Case
    {
        std::initializer_list<float> frequencies;
        float noise;
    };

    // Pure noise sets the baseline: the deepest-cutting noise candidate with a ratio is the
    // weakest cut a real resonance has to beat.
    const auto noiseOnly = analyse (resonantImpulse ({}, 1.0f), analysisRate, true);
    // Starts huge so that, if the noise produces no candidate with a ratio, any positive gain
    // passes the later check.
    float weakestNoiseCut = 1.0e9f;

    for (const auto& c : noiseOnly.resonances)
        if (c.hasRatio())
            weakestNoiseCut = std::min (weakestNoiseCut, c.gain());

    // Covers single sines low, mid and high, alone and over noise, plus three sines together with
    // and without strong noise.
    for (const auto& c :
         {Case{{300.0f}, 0.0f}, Case{{1200.0f}, 0.0f}, Case{{4700.0f}, 0.0f}, Case{{160.0f}, 0.3f},
          Case{{6800.0f}, 0.3f}, Case{{300.0f, 1200.0f, 4700.0f}, 0.0f}, Case{{300.0f, 1200.0f, 4700.0f}, 0.5f}})
    {
        const auto result = analyse (resonantImpulse (c.frequencies, c.noise), analysisRate, true);
        const auto slots = slotsAt48k (result);
        const auto found = usedFrequencies (slots);
        // Names the case by its first frequency; every case here has at least one, so begin() can
        // be dereferenced.
        SCOPED_TRACE (juce::String (*c.frequencies.begin()) + " Hz, " + juce::String (c.frequencies.size()) +
                      " sines, noise " + juce::String (c.noise));

        EXPECT_TRUE (std::is_sorted (found.begin(), found.end()));

        for (auto f : c.frequencies)
        {
            // Within two grid steps (about 7 %) of the chosen frequency, cutting deeper than anything in the noise.
            const auto match =
                std::find_if (found.begin(), found.end(), [f] (float g) { return std::abs (g / f - 1.0f) <= 0.07f; });
            ASSERT_NE (match, found.end()) << f;
            // Exact float equality is sound here because the matched value was copied from these
            // same slots.
            const auto slot = std::find_if (slots.begin(), slots.end(),
                                            [match] (const Slot& s) { return !s.bypass && s.frequency == *match; });
            EXPECT_GT (slot->gain, 0.0f);
            EXPECT_LT (slot->gain, weakestNoiseCut) << f;
        }
    }
}

TEST (ImpulseAnalysis, ResonancesWithoutRatioOrOutsideTheDamperRangeAreBypassed)
{
    // Near 11 kHz a candidate is recorded too close to the top of the grid to measure its prominence.
    const auto high = analyse (resonantImpulse ({11000.0f}, 0.0f), analysisRate, true);
    // The candidate's index is reused to index the slots, since the test expects candidate i to
    // land in slot i.
    const auto noRatioCandidate =
        std::find_if (high.resonances.begin(), high.resonances.end(),
                      [] (const Candidate& c) { return std::abs (c.frequency / 11000.0f - 1.0f) < 0.07f; });
    ASSERT_NE (noRatioCandidate, high.resonances.end());
    EXPECT_FALSE (noRatioCandidate->hasRatio());
    const auto highSlots = slotsAt48k (high);
    const auto& slot = highSlots[(size_t)(noRatioCandidate - high.resonances.begin())];
    EXPECT_TRUE (slot.bypass);
    EXPECT_EQ (slot.gain, 1.0f);

    // Slot rules: strictly between 20 Hz and 0.49 fs of the damper; a bypassed slot keeps its old frequency.
    const std::vector<Candidate> candidates{
        {20.0f, 2.0f}, {500.0f, 2.0f}, {0.49f * 44100.0f, 2.0f}, {21.0f, 4.0f}, {9000.0f, noRatio}};
    // The last argument holds the previous frequency of each slot, which the three bypassed slots
    // keep (1, 3 and 5).
    const auto slots = slotsFor (candidates, 44100.0f, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
    const bool bypassed[]{true, false, true, false, true};
    const float frequency[]{1.0f, 500.0f, 3.0f, 21.0f, 5.0f};
    const float gain[]{1.0f, 0.125f, 1.0f, 0.0625f, 1.0f};

    for (size_t s = 0; s < slots.size(); ++s)
    {
        EXPECT_EQ (slots[s].bypass, bypassed[s]) << s;
        EXPECT_EQ (slots[s].frequency, frequency[s]) << s;
        EXPECT_FLOAT_EQ (slots[s].gain, gain[s]) << s;
    }
}

// Frames are 1024 samples long and hop 512 from a start 512 samples before the buffer, so frame k
// covers samples 512(k−1) to 512(k+1)−1 and columns equal the length divided by 512.
TEST (ImpulseAnalysis, FramesHopHalfAFrameFromAZeroPaddedStart)
{
    // 1536 samples: three frames. Sound only in the first 512 samples reaches frames 0 and 1; sound only in
    // samples 512..1023 reaches frames 1 and 2 (so the first frame is 512 zeros, then samples 0..511).
    const auto burst = [] (int from)
    {
        juce::AudioBuffer<float> impulse (1, 1536);
        impulse.clear();

        for (int i = from; i < from + 512; ++i)
            impulse.setSample (0, i, std::sin (0.3f * (float)i));

        return impulse;
    };
    // -100 dB is the floor the analysis reports for silence, so a column holding no sound returns
    // exactly that value.
    const auto loudest = [] (const Result& r, int column)
    {
        float level = -100.0f;

        for (int row = 0; row < pictureRows; ++row)
            level = std::max (level, r.levelAt (column, row));

        return level;
    };

    const auto early = analyse (burst (0), analysisRate, false);
    ASSERT_EQ (early.columns, 3);
    EXPECT_GT (loudest (early, 0), -40.0f);
    EXPECT_GT (loudest (early, 1), -40.0f);
    EXPECT_EQ (loudest (early, 2), -100.0f);

    const auto late = analyse (burst (512), analysisRate, false);
    EXPECT_EQ (loudest (late, 0), -100.0f);
    EXPECT_GT (loudest (late, 1), -40.0f);
    EXPECT_GT (loudest (late, 2), -40.0f);

    // A sine's energy lands in the rows around its frequency; loud rows are transparent, silent ones opaque.
    juce::AudioBuffer<float> tone (1, 4096);

    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, std::sin (juce::MathConstants<float>::twoPi * 5000.0f * (float)i / (float)analysisRate));

    const auto toneResult = analyse (tone, analysisRate, false);
    ASSERT_EQ (toneResult.columns, 8);
    int loudestRow = 0;

    for (int row = 0; row < pictureRows; ++row)
        if (toneResult.levelAt (4, row) > toneResult.levelAt (4, loudestRow))
            loudestRow = row;

    EXPECT_NEAR (rowFrequency (loudestRow), 5000.0f, 400.0f);
    EXPECT_LT (toneResult.alphaAt (4, loudestRow), 30);
    // The last row is expected to hold almost no energy from the 5 kHz tone, so it must be nearly
    // opaque.
    EXPECT_GT (toneResult.alphaAt (4, pictureRows - 1), 200);
}

TEST (ImpulseAnalysis, ShortSilentAndStereoImpulses)
{
    // Fewer than 512 samples: no frame, no candidate.
    const auto tiny = analyse (resonantImpulse ({1000.0f}, 0.2f, 511), analysisRate, true);
    EXPECT_TRUE (tiny.analysed);
    EXPECT_EQ (tiny.columns, 0);
    expectAllBypassed (slotsAt48k (tiny));
    EXPECT_TRUE (spectrogramImage (tiny).isNull());

    // Silence (also a stereo impulse whose channels cancel): all -100 dB, opaque, nothing detected.
    juce::AudioBuffer<float> cancelling (2, 4096);

    for (int i = 0; i < 4096; ++i)
    {
        cancelling.setSample (0, i, 0.5f);
        cancelling.setSample (1, i, -0.5f);
    }

    const auto silent = analyse (cancelling, analysisRate, true);
    EXPECT_EQ (silent.columns, 8);
    EXPECT_EQ (silent.levelAt (3, 40), -100.0f);
    EXPECT_EQ (silent.alphaAt (3, 40), 255);
    expectAllBypassed (slotsAt48k (silent));

    // A stereo impulse with identical channels analyses like its mono version (the sum is renormalised).
    const auto mono = resonantImpulse ({300.0f, 2000.0f}, 0.4f, 24000);
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    stereo.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    stereo.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());
    const auto a = analyse (mono, analysisRate, true);
    const auto b = analyse (stereo, analysisRate, true);
    ASSERT_EQ (a.levels.size(), b.levels.size());

    for (size_t i = 0; i < a.levels.size(); ++i)
        ASSERT_NEAR (a.levels[i], b.levels[i], 1.0e-3f) << i;

    ASSERT_EQ (a.resonances.size(), b.resonances.size());

    for (size_t i = 0; i < a.resonances.size(); ++i)
    {
        EXPECT_FLOAT_EQ (a.resonances[i].frequency, b.resonances[i].frequency);
        EXPECT_NEAR (a.resonances[i].ratio, b.resonances[i].ratio, 1.0e-4f);
    }
}

class ImpulseAnalysisGlue : public UiTest::UiFixture
{
protected:
    // Seeds every slot with a distinct frequency (1000 + s) so tests can tell whether the glue
    // overwrote it or kept it.
    ImpulseAnalysisGlue()
    {
        display.setBounds (0, 0, 944, 178);

        for (int s = 0; s < ResoKiller::numResonances; ++s)
            processor.resoKiller.resonanceFreq[s] = 1000.0f + (float)s;
    }

    // Holds the impulse buffer lock while writing the buffer, sample rate and path, so all three
    // change together.
    void loadImpulse (const juce::AudioBuffer<float>& impulse, const juce::String& path)
    {
        const std::lock_guard<std::mutex> lock (SorvProcessorTestAccess::impulseBufferLock (processor));
        processor.impulseBuffer.makeCopyOf (impulse);
        SorvProcessorTestAccess::impulseSampleRate (processor) = (float)analysisRate;
        processor.impulseFilePath = path;
    }

    // lastPath and lastLength persist in the fixture between calls, which lets the glue recognise
    // an impulse it has already analysed; the return value reports whether any work was done.
    bool analyse (bool detect) { return analyseLoadedImpulse (processor, display, lastPath, lastLength, detect); }

    AmbrelAudioProcessor processor;
    WaveformDisplay display{processor};
    juce::String lastPath;
    int lastLength = 0;
};

TEST_F (ImpulseAnalysisGlue, WritesPictureAndResonancesOncePerImpulse)
{
    const auto impulse = resonantImpulse ({1200.0f}, 0.2f, 24000);
    loadImpulse (impulse, "/impulses/Hall.wav");
    // Clears the flag so the check below sees only this call's write.
    processor.resoKiller.resonancesChanged = false;

    ASSERT_TRUE (analyse (true));
    const auto image = display.spectrumImage.getImage();
    // 24000 samples give 46 columns, one per 512-sample hop.
    ASSERT_EQ (image.getWidth(), 24000 / 512);
    ASSERT_EQ (image.getHeight(), pictureRows);
    EXPECT_TRUE (processor.resoKiller.resonancesChanged.load());
    int matches = 0;

    for (int s = 0; s < ResoKiller::numResonances; ++s)
        if (!processor.resoKiller.resonanceBypass[s].load() &&
            std::abs (processor.resoKiller.resonanceFreq[s].load() / 1200.0f - 1.0f) <= 0.07f)
            ++matches;

    // Exactly one active slot may land within 7 % of the single 1200 Hz sine.
    EXPECT_EQ (matches, 1);

    // The picture's alpha is the analysis's, rows counted from the bottom.
    const auto result = impulse_analysis::analyse (impulse, analysisRate, false);

    // Image rows are flipped, so analysis row 0 is pixel row pictureRows − 1; alpha may differ by
    // one step.
    for (auto [x, row] : {std::pair{3, 0}, std::pair{10, 60}, std::pair{40, 151}, std::pair{20, 17}})
        EXPECT_NEAR (image.getPixelAt (x, pictureRows - 1 - row).getAlpha(), result.alphaAt (x, row), 1)
            << x << ", " << row;

    // Same path in other case and same length: no work, even when detection is asked for.
    processor.resoKiller.resonancesChanged = false;
    // The path differs only in letter case and the length is unchanged, so the glue treats it as
    // the same impulse, returns false and leaves both the flag and the picture untouched.
    processor.impulseFilePath = "/IMPULSES/hall.WAV";
    EXPECT_FALSE (analyse (true));
    EXPECT_FALSE (processor.resoKiller.resonancesChanged.load());
    EXPECT_TRUE (display.spectrumImage.getImage() == image);

    // A refresh without detection draws but leaves the resonances alone.
    loadImpulse (resonantImpulse ({500.0f}, 0.2f, 12000), "/impulses/Room.wav");
    // A new path forces a redraw (12000 samples give 23 columns), but without detection the
    // resonance flag stays clear.
    EXPECT_TRUE (analyse (false));
    EXPECT_EQ (display.spectrumImage.getImage().getWidth(), 12000 / 512);
    EXPECT_FALSE (processor.resoKiller.resonancesChanged.load());
}

TEST_F (ImpulseAnalysisGlue, ShortEmptyAndClearedImpulses)
{
    // Fewer than 512 samples: no picture, every slot bypassed with its old frequency kept.
    loadImpulse (resonantImpulse ({1000.0f}, 0.2f, 300), "/impulses/Click.wav");
    processor.resoKiller.resonancesChanged = false;
    EXPECT_TRUE (analyse (true));
    EXPECT_TRUE (display.spectrumImage.getImage().isNull());
    EXPECT_TRUE (processor.resoKiller.resonancesChanged.load());

    for (int s = 0; s < ResoKiller::numResonances; ++s)
    {
        EXPECT_TRUE (processor.resoKiller.resonanceBypass[s].load());
        EXPECT_EQ (processor.resoKiller.resonanceGain[s].load(), 1.0f);
        EXPECT_EQ (processor.resoKiller.resonanceFreq[s].load(), 1000.0f + (float)s);
    }

    // Empty or cleared: nothing drawn, nothing written.
    loadImpulse (resonantImpulse ({1000.0f}, 0.2f, 4096), "/impulses/A.wav");
    ASSERT_TRUE (analyse (false));
    const auto previous = display.spectrumImage.getImage();
    processor.resoKiller.resonancesChanged = false;

    // An all-zero buffer and an empty buffer both make the glue return false, keeping the previous
    // picture and writing no resonances, even with detection asked for.
    juce::AudioBuffer<float> cleared (2, 2048);
    cleared.clear();
    loadImpulse (cleared, "/impulses/B.wav");
    EXPECT_FALSE (analyse (true));
    loadImpulse (juce::AudioBuffer<float>(), "/impulses/C.wav");
    EXPECT_FALSE (analyse (true));
    EXPECT_TRUE (display.spectrumImage.getImage() == previous);
    EXPECT_FALSE (processor.resoKiller.resonancesChanged.load());
}
