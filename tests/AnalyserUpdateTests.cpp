#include "DisplayTestHelpers.h"
#include "ProcessorFixture.h"
#include "ProcessorTestAccess.h"

#include "dsp/PlannerSafeFft.h"
#include "ui/editor/AnalyserUpdate.h"

#include <cmath>
#include <complex>
#include <functional>
#include <utility>
#include <vector>

using namespace sorvtest;

namespace
{
constexpr int bins = SorvProcessorTestAccess::analyserSize / 2;

// The y of each pixel column of an outline, in path order (start point and closing corner left out).
std::vector<float> outlineYs (const juce::Path& path)
{
    std::vector<float> ys;

    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::lineTo)
            ys.push_back (it.y1);

    if (!ys.empty())
        ys.pop_back(); // (w, h)

    return ys;
}

struct AnalyserTest : public ::testing::Test
{
    explicit AnalyserTest (double sampleRate = 48000.0) : harness ({}, sampleRate, 512)
    {
        harness.makeTransparent();
        harness.settle();
        display.setSize (944, 178);
    }

    // Renders blocks of 512 samples of the signal through processBlock, running the update after each, until
    // `updates` new frame pairs were used.
    void render (int updates, const std::function<float (int)>& signal)
    {
        int used = 0;

        while (used < updates)
        {
            auto buffer = harness.makeBuffer (512);

            for (int i = 0; i < 512; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, signal (sampleIndex + i));

            sampleIndex += 512;
            harness.process (buffer);

            if (updateAnalyser (*harness.processor, display))
                ++used;
        }
    }

    std::function<float (int)> sine (float frequency, float amplitude = 1.0f) const
    {
        const float rate = harness.processor->preparedSampleRate;
        return [=] (int n)
        { return amplitude * std::sin (juce::MathConstants<float>::twoPi * frequency * (float)n / rate); };
    }

    static float silence (int) { return 0.0f; }

    // Gives the reference display the display's outlines and composes its picture whole.
    void composeWhole (FFTDisplay& reference) const
    {
        reference.outlineA = display.outlineA;
        reference.outlineB = display.outlineB;
        reference.spectrumPathA = display.spectrumPathA;
        reference.spectrumPathB = display.spectrumPathB;
        reference.changedRegion = reference.getLocalBounds();
        reference.repaintChanged();
    }

    AmbrelAudioProcessor& processor() { return *harness.processor; }

    ProcessorHarness harness;
    FFTDisplay display;
    int sampleIndex = 0;
};

struct AnalyserAt32k : public AnalyserTest
{
    AnalyserAt32k() : AnalyserTest (32000.0) {}
};
} // namespace

TEST_F (AnalyserTest, SilenceSinksByTheFallFactorEveryUpdate)
{
    for (int k = 0; k < bins; ++k)
        processor().analyserSpectrumPre[k] = processor().analyserSpectrumPost[k] = 0.8f;

    render (1, silence);

    for (int k = 0; k < bins; k += 97)
    {
        EXPECT_FLOAT_EQ (processor().analyserSpectrumPre[k], 0.8f * 0.85f) << k;
        EXPECT_FLOAT_EQ (processor().analyserSpectrumPost[k], 0.8f * 0.85f) << k;
    }

    const auto h = (float)display.getHeight();
    EXPECT_NEAR (outlineYs (display.spectrumPathA)[400], h - 0.68f * h, 1.0e-3f);

    render (60, silence);

    for (const auto* path : {&display.spectrumPathA, &display.spectrumPathB})
    {
        const auto ys = outlineYs (*path);
        ASSERT_EQ ((int)ys.size(), display.getWidth());

        for (auto y : ys)
            EXPECT_GT (y, h - 0.01f * h);

        EXPECT_TRUE (path->getBounds().getBottom() <= h);
    }
}

// The analyser's transform (the framework's FFT on its FFTW engine, the bins up to half the frame) gives each
// bin's magnitude as a direct transform in double precision does, within float rounding.
TEST (AnalyserTransform, MagnitudesMatchADirectTransform)
{
    constexpr int n = 2 * bins;
    PlannerSafeFft fft (11);
    ASSERT_EQ (fft.getSize(), n);
    std::vector<std::complex<double>> twiddle ((size_t)n);

    for (int i = 0; i < n; ++i)
        twiddle[(size_t)i] = std::polar (1.0, -juce::MathConstants<double>::twoPi * (double)i / (double)n);

    juce::Random random (5);
    const std::vector<std::pair<const char*, std::function<float (int)>>> signals{
        {"DC", [] (int) { return 0.5f; }},
        {"impulse", [] (int i) { return i == 3 ? 1.0f : 0.0f; }},
        {"sine between bins", [] (int i) { return std::sin (0.1234f * (float)i); }},
        {"noise", [&random] (int) { return random.nextFloat() - 0.5f; }}};

    for (const auto& [name, signal] : signals)
    {
        std::vector<float> frame ((size_t)(2 * n));

        for (int i = 0; i < n; ++i)
            frame[(size_t)i] = signal (i);

        const std::vector<float> input (frame.begin(), frame.begin() + n);
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);
        std::vector<double> direct ((size_t)(n / 2 + 1));
        double peak = 0.0;

        for (int k = 0; k <= n / 2; ++k)
        {
            std::complex<double> sum;

            for (int i = 0; i < n; ++i)
                sum += (double)input[(size_t)i] * twiddle[(size_t)((k * i) % n)];

            direct[(size_t)k] = std::abs (sum);
            peak = std::max (peak, direct[(size_t)k]);
        }

        int wrong = 0;

        for (int k = 0; k <= n / 2; ++k)
            wrong += std::abs ((double)frame[(size_t)k] - direct[(size_t)k]) > 2.0e-6 * peak ? 1 : 0;

        EXPECT_EQ (wrong, 0) << name;
    }
}

TEST_F (AnalyserTest, FullScaleSinePeaksOnTheLogAxisAndBuildsUpByHalves)
{
    const auto peakBin = [this]
    {
        int best = 0;

        for (int k = 1; k < bins; ++k)
            if (processor().analyserSpectrumPre[k] > processor().analyserSpectrumPre[best])
                best = k;

        return best;
    };

    const auto tone = sine (1000.0f);
    render (1, tone); // a first frame that may still hold earlier silence
    std::fill (std::begin (processor().analyserSpectrumPre), std::end (processor().analyserSpectrumPre), 0.0f);
    render (1, tone);
    const auto k = peakBin();
    EXPECT_NEAR (k, 1000.0 * 2048.0 / 48000.0, 1.0);
    const auto n = 2.0f * processor().analyserSpectrumPre[k]; // first update from 0: half the level
    EXPECT_NEAR (n, (72.0f - 6.02f) / 72.0f, 0.02f);
    EXPECT_LE (n, 0.92f);

    float expected = 0.5f * n;

    for (int update = 0; update < 5; ++update)
    {
        render (1, tone);
        expected = 0.5f * expected + 0.5f * n;
        EXPECT_NEAR (processor().analyserSpectrumPre[k], expected, 2.0e-3f) << update;
    }

    const auto h = (float)display.getHeight();
    const auto w = display.getWidth();

    for (const auto* path : {&display.spectrumPathA, &display.spectrumPathB})
    {
        const auto ys = outlineYs (*path);
        const auto peak = (int)std::distance (ys.begin(), std::min_element (ys.begin(), ys.end()));
        EXPECT_NEAR ((float)peak / (float)w, std::log2 (50.0f) / 9.9f, 0.02f);
        EXPECT_GE (ys[(size_t)peak], h - 0.92f * h); // the smoothing across pixels only lowers it
        EXPECT_LT (ys[(size_t)peak], h - 0.5f * h);
        EXPECT_GT (ys[(size_t)(w / 4)], h - 0.3f * h); // far from the tone: low
    }

    // The sine stops: the stored level falls by the factor 0.85 per update.
    const auto held = processor().analyserSpectrumPre[k];
    render (1, silence); // the first silent frame may still hold the tone's tail
    const auto start = processor().analyserSpectrumPre[k];
    EXPECT_LT (start, held);
    render (1, silence);
    EXPECT_NEAR (processor().analyserSpectrumPre[k], 0.85f * start, 1.0e-4f);
}

TEST_F (AnalyserAt32k, TopOfTheAxisReadsTheLastBin)
{
    for (int k = 0; k < bins; ++k)
        processor().analyserSpectrumPre[k] = 0.0f;

    processor().analyserSpectrumPre[bins - 1] = 0.8f;
    render (1, silence);

    const auto h = (float)display.getHeight();
    const auto ys = outlineYs (display.spectrumPathA);
    EXPECT_NEAR (ys.back(), h - 0.68f * h, 0.01f * h);

    // Below 16 kHz the outline still rests on the silent bins.
    const auto x15k = (int)(display.getWidth() * std::log2 (15000.0f / 20.0f) / 9.9f);
    EXPECT_NEAR (ys[(size_t)(x15k - 30)], h, 1.0e-3f);
}

TEST_F (AnalyserTest, ZeroWidthGivesTwoClosedPathsAtTheBottomCorner)
{
    display.setSize (0, 100);
    processor().analyserFrameReady.store (true);
    ASSERT_TRUE (updateAnalyser (processor(), display));

    for (const auto* path : {&display.spectrumPathA, &display.spectrumPathB})
    {
        std::vector<int> types;
        std::vector<juce::Point<float>> points;

        for (juce::Path::Iterator it (*path); it.next();)
        {
            types.push_back (it.elementType);
            points.push_back ({it.x1, it.y1});
        }

        ASSERT_EQ (types.size(), 3u);
        EXPECT_EQ (types[0], juce::Path::Iterator::startNewSubPath);
        EXPECT_EQ (types[1], juce::Path::Iterator::lineTo);
        EXPECT_EQ (types[2], juce::Path::Iterator::closePath);
        EXPECT_EQ (points[0], juce::Point<float> (0.0f, 100.0f));
        EXPECT_EQ (points[1], juce::Point<float> (0.0f, 100.0f));
    }
}

TEST_F (AnalyserTest, FramesAreOnlyReadWhileTheFlagIsUp)
{
    render (1, sine (440.0f, 0.5f));
    const auto pathBefore = display.spectrumPathA;
    const std::vector<float> spectrumBefore (processor().analyserSpectrumPre, processor().analyserSpectrumPre + bins);

    // Flag down: whatever lies in the frames is not touched, nothing changes.
    ASSERT_FALSE (processor().analyserFrameReady.load());
    std::fill (std::begin (processor().analyserFramePre), std::end (processor().analyserFramePre),
               std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE (updateAnalyser (processor(), display));
    EXPECT_TRUE (std::isnan (processor().analyserFramePre[0]));
    EXPECT_EQ (display.spectrumPathA, pathBefore);
    EXPECT_TRUE (std::equal (spectrumBefore.begin(), spectrumBefore.end(), processor().analyserSpectrumPre));

    // While the flag is up the audio thread leaves the frames alone; the update clears it when done.
    processor().analyserFrameReady.store (true);
    auto buffer = harness.makeBuffer (4096);
    harness.process (buffer);
    EXPECT_TRUE (std::isnan (processor().analyserFramePre[0]));
    std::fill (std::begin (processor().analyserFramePre), std::end (processor().analyserFramePre), 0.0f);
    EXPECT_TRUE (updateAnalyser (processor(), display));
    EXPECT_FALSE (processor().analyserFrameReady.load());
}

TEST_F (AnalyserTest, BoostedBandLiftsThePostOutlineOverThePreOutline)
{
    harness.set ("eqOnOff", 1.0f);
    harness.set ("eqAmount", 100.0f);
    harness.set ("eqMidFreq", 1000.0f);
    harness.set ("eqMidGain", 12.0f);
    harness.set ("eqMidQ", 1.0f);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
    std::vector<float> samples (48000 * 2);

    for (auto& s : samples)
        s = noise (random);

    render (20, [&samples] (int n) { return samples[(size_t)n % samples.size()]; });

    const auto pre = outlineYs (display.spectrumPathA);
    const auto post = outlineYs (display.spectrumPathB);
    const auto h = (float)display.getHeight();
    const auto xAt = [this] (float frequency)
    { return (size_t)(display.getWidth() * std::log2 (frequency / 20.0f) / 9.9f); };

    // 12 dB of a 72 dB range lifts the outline by about a sixth of the height at the centre.
    EXPECT_LT (post[xAt (1000.0f)], pre[xAt (1000.0f)] - 0.1f * h);
    EXPECT_NEAR (post[xAt (60.0f)], pre[xAt (60.0f)], 0.04f * h);
}

// Over its backdrop the display composes only the parts each rebuild reports: after many rebuilds of moving
// outlines (a gliding tone over noise, then silence) its picture is still the one composed whole.
TEST_F (AnalyserTest, ChangedPartsKeepThePictureAsComposedWhole)
{
    juce::Image backdrop (juce::Image::RGB, display.getWidth(), display.getHeight(), false);
    juce::Graphics (backdrop).fillAll (juce::Colour (0xff181c22));
    display.setBackdrop (backdrop);

    FFTDisplay reference;
    reference.setSize (display.getWidth(), display.getHeight());
    reference.setBackdrop (backdrop);

    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);

    for (int step = 0; step < 16; ++step)
    {
        const auto tone = sine (60.0f * std::exp2 (0.6f * (float)step), step < 12 ? 0.5f : 0.0f);
        render (1, [&] (int n) { return step < 12 ? tone (n) + noise (random) : 0.0f; });
        display.repaintChanged();

        if (step % 5 != 4)
            continue;

        composeWhole (reference);
        const auto difference =
            display_test::rgbDifference (display_test::snapshot (display), display_test::snapshot (reference));
        EXPECT_LT (difference.mean, 0.1) << step;
        EXPECT_LE (difference.largest, 2) << step;
    }
}

namespace
{
// Translucent lines and a handle over the spectrum, as the curve editor draws them.
struct Overlay : public juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.setColour (juce::Colours::darkgrey.withAlpha ((juce::uint8)0x20));

        for (int y = 1; y < getHeight(); y += 3)
            g.fillRect (1, y, getWidth() - 2, 1);

        juce::Path curve;
        curve.startNewSubPath (0.0f, 90.0f);
        curve.quadraticTo (300.0f + shift, 20.0f, 944.0f, 120.0f - shift);
        g.setColour (juce::Colours::orange.withAlpha (0.8f));
        g.strokePath (curve, juce::PathStrokeType (1.5f));
        g.setColour (juce::Colours::skyblue.withAlpha (0.25f));
        g.fillEllipse (400.0f + shift, 60.0f, 13.0f, 13.0f);
    }

    float shift = 0.0f;
};

// An opaque window area holding a display and the overlay above it.
struct Stack : public juce::Component
{
    Stack (FFTDisplay& display, juce::Component& above)
    {
        setOpaque (true);
        setSize (display.getWidth(), display.getHeight());
        above.setBounds (display.getBounds());
        addAndMakeVisible (display);
        addAndMakeVisible (above);
    }
};
} // namespace

// The overlay blended into the display's picture looks exactly as the overlay's buffered picture drawn over it,
// before and after the overlay changes; the display's own paint then carries it.
TEST_F (AnalyserTest, OverlayBlendedIntoThePictureLooksAsPaintedOver)
{
    juce::Image backdrop (juce::Image::RGB, display.getWidth(), display.getHeight(), false);
    juce::Graphics (backdrop).fillAll (juce::Colour (0xff181c22));
    display.setBackdrop (backdrop);
    Overlay above, bufferedAbove;
    Stack stack (display, above);
    display.takeOverlay (above);

    FFTDisplay reference;
    reference.setSize (display.getWidth(), display.getHeight());
    reference.setBackdrop (backdrop);
    Stack referenceStack (reference, bufferedAbove);
    bufferedAbove.setBufferedToImage (true);

    const auto compare = [&] (const char* when, bool displayAloneMatches)
    {
        composeWhole (reference);
        const auto expected = display_test::snapshot (referenceStack);
        const auto shown = display_test::snapshot (stack);
        const auto difference = display_test::rgbDifference (shown, expected);
        EXPECT_EQ (difference.largest, 0) << when;
        // Whether the display's own paint holds the overlay.
        EXPECT_EQ (display_test::rgbDifference (display_test::snapshot (display), expected).largest == 0,
                   displayAloneMatches)
            << when;
    };

    const auto tone = sine (700.0f, 0.5f);
    render (3, tone);
    display.repaintChanged();
    compare ("before the overlay was painted", false);

    render (1, sine (1500.0f, 0.5f));
    display.repaintChanged();
    compare ("after a frame", true);

    above.shift = bufferedAbove.shift = 40.0f;
    above.repaint();
    bufferedAbove.repaint();
    compare ("after the overlay changed", false);

    render (1, tone);
    display.repaintChanged();
    compare ("after the next frame", true);

    above.setVisible (false);
    bufferedAbove.setVisible (false);
    compare ("with the overlay hidden", true);
}

// Once a steady tone has settled, or silence has decayed to the floor, frames move the outlines by less than
// half a pixel: they repaint nothing, and silence leaves no level decaying forever.
TEST_F (AnalyserTest, SettledFramesRepaintNothing)
{
    juce::Image backdrop (juce::Image::RGB, display.getWidth(), display.getHeight(), false);
    juce::Graphics (backdrop).fillAll (juce::Colour (0xff181c22));
    display.setBackdrop (backdrop);

    const auto tone = sine (440.0f, 0.5f);
    const std::function<float (int)> signals[]{tone, [] (int) { return 0.0f; }};

    for (const auto& signal : signals)
    {
        render (150, signal);

        for (int frame = 0; frame < 10; ++frame)
        {
            render (1, signal);
            EXPECT_TRUE (display.changedArea.isEmpty()) << frame;
        }
    }

    for (int k = 0; k < bins; ++k)
        ASSERT_EQ (processor().analyserSpectrumPre[k], 0.0f) << k;
}

// Painted at twice the scale, the display draws its paths and lets its picture fall behind; back at one pixel per
// unit its first paint draws the newest paths, and the next frame brings the picture up to date whole.
TEST_F (AnalyserTest, PictureFollowsTheOutlinesAfterPaintsAtAnotherScale)
{
    juce::Image backdrop (juce::Image::RGB, display.getWidth(), display.getHeight(), false);
    juce::Graphics (backdrop).fillAll (juce::Colour (0xff181c22));
    display.setBackdrop (backdrop);

    FFTDisplay drawn, composed;

    for (auto* reference : {&drawn, &composed})
    {
        reference->setSize (display.getWidth(), display.getHeight());
        reference->setBackdrop (backdrop);
    }

    // `drawn` composes no picture: it draws its paths.
    const auto compare = [&] (FFTDisplay& reference, const char* when)
    {
        drawn.outlineA = display.outlineA;
        drawn.outlineB = display.outlineB;
        drawn.spectrumPathA = display.spectrumPathA;
        drawn.spectrumPathB = display.spectrumPathB;
        composeWhole (composed);
        const auto difference =
            display_test::rgbDifference (display_test::snapshot (display), display_test::snapshot (reference));
        EXPECT_EQ (difference.largest, 0) << when;
    };

    juce::Image doubled (juce::Image::ARGB, 2 * display.getWidth(), 2 * display.getHeight(), true);
    render (3, sine (700.0f, 0.5f));
    display.repaintChanged();
    compare (composed, "composed at one pixel per unit");

    for (const auto frequency : {1500.0f, 300.0f})
    {
        {
            juce::Graphics g (doubled);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            display.paintEntireComponent (g, true);
        }

        render (1, sine (frequency, 0.5f));
        display.repaintChanged();
    }

    compare (drawn, "first paint back at one pixel per unit");
    render (1, sine (700.0f, 0.5f));
    display.repaintChanged();
    compare (composed, "after the next frame");
}
