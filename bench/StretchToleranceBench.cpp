// How much the offline stretch of one impulse moves under changes that should not matter (a few ms of
// silence before it, trimmed off again; another feed block; a one-sample shift), per quarter second and
// third-octave band, against the render as it runs (one mono stretcher per channel). The yardstick for
// any other way of running the stretch.
//
//   StretchToleranceBench [--pieces] [--drift] [seconds ratio semitones]...
//     --pieces  also the impulse cut into 2-4 time pieces with 0.25-1 s of lead, and at each join the
//               largest 20 ms level step (against the largest step the render has within 0.5 s) and the
//               largest 2 ms high-passed energy within 10 ms over the median of the 100 ms around it
//     --drift   per quarter second: the render's level against the impulse's own decay, and two pieces
//               with 1 s of lead against the render
// Level differences count the cells within 40 dB of the loudest; "bands" less what chance gives two
// noise bands measured alike (three standard deviations), "raw" without.
#include "../tests/StretchLevels.h"
#include "dsp/OfflineStretch.h"

#include <juce_dsp/juce_dsp.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace stretch_levels;

namespace
{
constexpr double rate = offlineRate;

double fractionalPitchScale (double scale)
{
    double best = scale, bestError = std::numeric_limits<double>::infinity();
    for (int d = 1; d <= 1000; ++d)
    {
        const double n = std::round (scale * d);
        if (n < 1.0 || n > 1000)
            continue;
        if (std::abs (n / d - scale) < bestError)
        {
            bestError = std::abs (n / d - scale);
            best = n / d;
        }
    }
    return best;
}

// One channel through a new mono stretcher; feed 0 feeds what the stretcher asks for.
std::vector<float> stretchMono (const float* x, int length, double ratio, double pitch, int feed)
{
    RubberBand::RubberBandStretcher s ((size_t)rate, 1, RubberBand::RubberBandStretcher::OptionEngineFiner, ratio,
                                       fractionalPitchScale (pitch));
    s.setExpectedInputDuration ((size_t)length);
    for (int pos = 0; pos < length; pos += 65536)
    {
        const float* in[1]{x + pos};
        s.study (in, (size_t)std::min (65536, length - pos), pos + 65536 >= length);
    }

    std::vector<float> out;
    float scratch[4096];
    float* o[1]{scratch};
    int pos = 0;

    for (int guard = 0; guard < 1000000; ++guard)
    {
        if (pos < length)
        {
            int n = feed > 0 ? feed : (int)s.getSamplesRequired();
            if (n == 0 && s.available() == 0)
                n = 1024;
            n = std::min (n, length - pos);
            const float* in[1]{x + pos};
            s.process (in, (size_t)n, pos + n >= length);
            pos += n;
        }
        for (int a = s.available(); a > 0; a = s.available())
        {
            const auto got = s.retrieve (o, (size_t)std::min (a, 4096));
            out.insert (out.end(), scratch, scratch + got);
        }
        if (pos >= length && s.available() < 0)
            break;
    }
    return out;
}

struct Variant
{
    int preSilence = 0; // samples of silence before the impulse, output trimmed by round (pre x ratio)
    int feed = 0;
};

juce::AudioBuffer<float> renderVariant (const juce::AudioBuffer<float>& input, double ratio, double pitch,
                                        const Variant& v)
{
    const int length = input.getNumSamples();
    const int outLength = (int)std::llround (length * ratio);
    juce::AudioBuffer<float> output (2, outLength);
    output.clear();

    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<float> x ((size_t)(length + v.preSilence), 0.0f);
        std::copy (input.getReadPointer (ch), input.getReadPointer (ch) + length, x.begin() + v.preSilence);
        const auto y = stretchMono (x.data(), (int)x.size(), ratio, pitch, v.feed);
        const auto skip = (size_t)std::llround (v.preSilence * ratio);
        for (int i = 0; i < outLength && skip + (size_t)i < y.size(); ++i)
            output.setSample (ch, i, y[skip + (size_t)i]);
    }
    return output;
}

// The split pass with the given pieces and lead, or with its own settings when pieceSeconds is 0.
juce::AudioBuffer<float> renderPieces (const juce::AudioBuffer<float>& input, double ratio, double pitch,
                                       double pieceSeconds, double leadSeconds)
{
    offline_stretch::Settings settings;
    settings.sampleRate = rate;
    settings.timeRatio = ratio;
    settings.pitchScale = pitch;
    settings.options = RubberBand::RubberBandStretcher::OptionEngineFiner;
    if (pieceSeconds > 0.0)
    {
        settings.pieceSeconds = pieceSeconds;
        settings.leadSeconds = leadSeconds;
        settings.halvedToSeconds = 0.0; // pieces only as asked
    }
    settings.maxWorkers = 8;
    juce::AudioBuffer<float> output (2, (int)std::llround (input.getNumSamples() * ratio));
    output.clear();
    offline_stretch::stretch (input, output, settings, [] { return false; });
    return output;
}

struct JoinFigures
{
    double step, referenceStep, clickExcess;
};

JoinFigures joinFigures (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& other,
                         juce::int64 at)
{
    const int window = 960;
    JoinFigures f{0.0, 0.0, -200.0};
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto level = [&] (const juce::AudioBuffer<float>& b, juce::int64 start)
        { return 20.0 * std::log10 (b.getRMSLevel (ch, (int)start, window) + 1.0e-12); };

        for (int k = -25; k < 25; ++k)
        {
            const auto s0 = at + k * window, s1 = s0 + window;
            if (s0 < 0 || s1 + window > other.getNumSamples())
                continue;
            if (k >= -6 && k < 6)
                f.step = std::max (f.step, std::abs (level (other, s1) - level (other, s0)));
            f.referenceStep = std::max (f.referenceStep, std::abs (level (reference, s1) - level (reference, s0)));
        }

        // Energy of the first difference (a high pass) per sample over 2 ms.
        const auto hp = [&] (const juce::AudioBuffer<float>& b, juce::int64 centre, int half)
        {
            double e = 0.0;
            for (auto i = std::max<juce::int64> (1, centre - half);
                 i < std::min<juce::int64> (b.getNumSamples(), centre + half); ++i)
            {
                const double d = (double)b.getSample (ch, (int)i) - b.getSample (ch, (int)i - 1);
                e += d * d;
            }
            return e / (2.0 * half);
        };
        std::vector<double> cells;
        for (int k = -25; k <= 25; ++k)
            cells.push_back (hp (other, at + k * 96, 48));
        std::vector<double> sorted = cells;
        std::sort (sorted.begin(), sorted.end());
        double peak = 0.0;
        for (int k = 20; k <= 30; ++k)
            peak = std::max (peak, cells[(size_t)k]);
        f.clickExcess = std::max (f.clickExcess, decibels (peak) - decibels (sorted[sorted.size() / 2]));
    }
    return f;
}

void report (const char* name, const Levels& ref, const juce::AudioBuffer<float>& other, int length)
{
    const auto l = measure (other, length);
    std::printf ("  %-28s time %.3f dB  bands %.3f dB (raw %.3f)\n", name, largestDifference (ref.inTime, l.inTime),
                 largestDifference (ref.inBands, l.inBands, ref.bandUncertainty),
                 largestDifference (ref.inBands, l.inBands));
}
} // namespace

int main (int argc, char** argv)
{
    struct Case
    {
        double seconds, ratio, semitones;
    };
    std::vector<Case> cases;
    bool pieces = false, drift = false;
    std::vector<double> numbers;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--pieces") == 0)
            pieces = true;
        else if (std::strcmp (argv[i], "--drift") == 0)
            drift = true;
        else
            numbers.push_back (std::atof (argv[i]));
    }

    for (size_t i = 0; i + 2 < numbers.size(); i += 3)
        cases.push_back ({numbers[i], numbers[i + 1], numbers[i + 2]});
    if (cases.empty())
        cases = {{5.0, 1.5, 5.0}, {3.0, 1.5, 5.0}, {3.0, 0.5, -12.0}, {16.0, 1.0, 7.0}, {12.0, 0.75, -5.0}};

    for (const auto& c : cases)
    {
        const auto input = decayingNoise (c.seconds);
        const double pitch = std::pow (2.0, c.semitones / 12.0);
        const auto reference = renderVariant (input, c.ratio, pitch, {});
        const int length = reference.getNumSamples() - 8192;
        const auto ref = measure (reference, length);
        std::printf ("%.0f s ratio %.2f %+.0f st\n", c.seconds, c.ratio, c.semitones);

        struct Named
        {
            const char* name;
            Variant v;
        };
        for (const auto& n :
             {Named{"silence 2 ms", {96, 0}}, Named{"silence 5 ms", {240, 0}}, Named{"silence 10 ms", {480, 0}},
              Named{"feed 512", {0, 512}}, Named{"feed 4096", {0, 4096}}})
            report (n.name, ref, renderVariant (input, c.ratio, pitch, n.v), length);

        {
            juce::AudioBuffer<float> moved (2, input.getNumSamples());
            moved.clear();
            for (int ch = 0; ch < 2; ++ch)
                moved.copyFrom (ch, 1, input, ch, 0, input.getNumSamples() - 1);
            const auto m = renderVariant (moved, c.ratio, pitch, {});
            juce::AudioBuffer<float> own (2, m.getNumSamples());
            own.clear();
            const int shift = (int)std::lround (c.ratio);
            for (int ch = 0; ch < 2; ++ch)
                own.copyFrom (ch, 0, m, ch, shift, m.getNumSamples() - shift);
            report ("shift 1 sample", ref, own, length);
        }

        {
            const auto today = renderPieces (input, c.ratio, pitch, 1000.0, 0.25);
            report ("offline_stretch (check: 0)", ref, today, length);
            char name[64];
            const auto shipped = offline_stretch::numTimePieces (input.getNumSamples(), offline_stretch::Settings{});
            std::snprintf (name, sizeof (name), "as rendered (%d piece%s)", shipped, shipped > 1 ? "s" : "");
            report (name, ref, renderPieces (input, c.ratio, pitch, 0.0, 0.0), length);
        }

        if (drift)
        {
            const auto p = renderPieces (input, c.ratio, pitch, c.seconds / 2, 1.0);
            const auto l = measure (p, length);
            const size_t cells = ref.inTime.size() / 2;
            for (size_t i = 0; i < cells; ++i)
            {
                // The level the decay alone gives: 20 log10 (exp (-3 t / T)) for output time t of T.
                const double t = (i + 0.5) * 0.25, T = c.seconds * c.ratio;
                const double expected = -3.0 * t / T * 8.686;
                std::printf (
                    "    %5.2f s: render against the decay %+6.2f dB, two pieces against the render %+6.3f dB\n", t,
                    ref.inTime[i] - ref.inTime[0] - expected, l.inTime[i] - ref.inTime[i]);
            }
        }

        if (pieces)
        {
            for (const int k : {2, 3, 4})
                for (const double lead : {0.25, 0.5, 1.0})
                {
                    const auto p = renderPieces (input, c.ratio, pitch, c.seconds / k, lead);
                    char name[64];
                    std::snprintf (name, sizeof (name), "%d pieces lead %.2f s", k, lead);
                    report (name, ref, p, length);
                    for (int j = 1; j < k; ++j)
                    {
                        const auto at = std::llround ((double)(input.getNumSamples() * (juce::int64)j / k) * c.ratio);
                        const auto f = joinFigures (reference, p, at);
                        const auto g = joinFigures (reference, reference, at);
                        std::printf ("    join %d: 20 ms step %.2f dB (render %.2f), high-passed 2 ms %.1f dB over the"
                                     " median (render %.1f)\n",
                                     j, f.step, f.referenceStep, f.clickExcess, g.clickExcess);
                    }
                }
        }
        std::fflush (stdout);
    }
    return 0;
}
