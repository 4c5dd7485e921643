#include "OfflineStretch.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if JUCE_LINUX
#include <sched.h>
#endif

namespace offline_stretch
{
namespace
{
constexpr int studyChunk = 65536;
constexpr int forcedChunk = 1024;
constexpr int retrieveChunk = 4096;
constexpr int maxIdleRounds = 200;

using Stretcher = RubberBand::RubberBandStretcher;

size_t stretcherRate (double sampleRate)
{
    // The library works between 8 and 192 kHz; the ratios do not depend on the rate.
    const auto rate = std::isfinite (sampleRate) ? sampleRate : 48000.0;
    return (size_t)std::lround (juce::jlimit (8000.0, 192000.0, rate));
}

// The pitch scale as the nearest fraction of two whole numbers up to 1000 (within 0.03 cent at every
// 0.1-semitone step of +-12 semitones). The stretcher's resampler builds a filter with one phase per step of the
// fraction's numerator: the nearest fraction to a power of two's twelfth root takes tens of thousands of phases and a
// filter of millions of taps, built again at every pass; a small fraction keeps it to some tens of thousands.
double fractionalPitchScale (double scale)
{
    constexpr int largest = 1000;
    double best = scale, bestError = std::numeric_limits<double>::infinity();

    for (int denominator = 1; denominator <= largest; ++denominator)
    {
        const double numerator = std::round (scale * denominator);

        if (numerator < 1.0 || numerator > largest)
            continue;

        const double error = std::abs (numerator / denominator - scale);

        if (error < bestError)
        {
            bestError = error;
            best = numerator / denominator;
        }
    }

    return best;
}

// Mono stretchers kept between passes, since making one builds its resampler's filter: a good share
// of a short piece's time. Kept for the last settings used (a new impulse rendered at the same size and
// pitch finds them), as many as a pass has workers.
class StretcherPool
{
public:
    // What a stretcher was made for. A reset one gives the output of a new one only for the ratios it
    // was made with.
    struct Key
    {
        size_t rate = 0;
        int options = 0;
        double timeRatio = 0.0, pitchScale = 0.0;

        bool operator== (const Key& other) const noexcept
        {
            return rate == other.rate && options == other.options && timeRatio == other.timeRatio &&
                   pitchScale == other.pitchScale;
        }
    };

    std::unique_ptr<Stretcher> take (const Key& key)
    {
        std::unique_ptr<Stretcher> stretcher;
        std::vector<std::unique_ptr<Stretcher>> stale;
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (!(key == kept))
                stale.swap (idle);
            else if (!idle.empty())
            {
                stretcher = std::move (idle.back());
                idle.pop_back();
            }
        }

        if (stretcher == nullptr)
            return std::make_unique<Stretcher> (key.rate, 1, key.options, key.timeRatio, key.pitchScale);

        stretcher->reset();
        return stretcher;
    }

    void give (std::unique_ptr<Stretcher> stretcher, const Key& key)
    {
        std::vector<std::unique_ptr<Stretcher>> stale;
        const std::lock_guard<std::mutex> lock (mutex);

        if (!(key == kept))
        {
            stale.swap (idle);
            kept = key;
        }

        if ((int)idle.size() < availableWorkers())
            idle.push_back (std::move (stretcher));
    }

private:
    std::mutex mutex;
    Key kept;
    std::vector<std::unique_ptr<Stretcher>> idle;
};

StretcherPool& stretcherPool()
{
    static StretcherPool pool;
    return pool;
}

// Receives each retrieved run: its position in the stretcher's output, one pointer per channel, its length.
using Sink = std::function<void (juce::int64, const float* const*, int)>;

// Feeds `length` samples of the channels through the stretcher (reset, ratios set) and hands what it
// gives to sink. False when stopped.
bool runStretcher (Stretcher& stretcher, const float* const* channels, int numChannels, int length,
                   const std::function<bool()>& shouldStop, const Sink& sink)
{
    stretcher.setExpectedInputDuration ((size_t)length);

    const float* input[2]{};
    const auto feed = [&] (int pos)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            input[ch] = channels[ch] + pos;
        return input;
    };

    for (int pos = 0; pos < length;)
    {
        if (shouldStop())
            return false;

        const int n = std::min (studyChunk, length - pos);
        stretcher.study (feed (pos), (size_t)n, pos + n >= length);
        pos += n;
    }

    float scratch[2][retrieveChunk];
    float* output[2]{scratch[0], scratch[1]};
    juce::int64 written = 0;
    int pos = 0;
    int idleRounds = 0;

    while (!shouldStop())
    {
        const juce::int64 writtenBefore = written;
        const int posBefore = pos;

        if (pos < length)
        {
            auto required = (int)stretcher.getSamplesRequired();

            // Keep feeding when the stretcher neither asks for input nor has output.
            if (required == 0 && stretcher.available() == 0)
                required = forcedChunk;

            while (required > 0 && pos < length && !shouldStop())
            {
                const int n = pos + required < length ? required : length - pos;
                stretcher.process (feed (pos), (size_t)n, pos + required >= length);
                pos += n;
                required = (int)stretcher.getSamplesRequired();
            }
        }

        for (int available = stretcher.available(); available > 0 && !shouldStop(); available = stretcher.available())
        {
            const auto got = (int)stretcher.retrieve (output, (size_t)std::min (available, retrieveChunk));

            if (got == 0)
                break;

            sink (written, output, got);
            written += got;
        }

        if (pos >= length && stretcher.available() < 0)
            break;

        if (pos == posBefore && written == writtenBefore)
        {
            // Guard against a stretcher that makes no progress.
            if (++idleRounds > maxIdleRounds)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        else
        {
            idleRounds = 0;
        }
    }

    return !shouldStop();
}

// Copies the part of [from, from + count) that lies inside [begin, end) to dest, which holds [begin, end).
void copyInside (float* dest, juce::int64 begin, juce::int64 end, const float* src, juce::int64 from, int count)
{
    const auto lo = std::max (begin, from);
    const auto hi = std::min (end, from + count);

    if (hi > lo)
        std::memcpy (dest + (lo - begin), src + (lo - from), (size_t)(hi - lo) * sizeof (float));
}

// Clears the part of dest, which holds [begin, end), from the sample `from` on.
void clearFrom (float* dest, juce::int64 begin, juce::int64 end, juce::int64 from)
{
    const auto lo = std::max (begin, std::min (end, from));

    if (end > lo)
        std::memset (dest + (lo - begin), 0, (size_t)(end - lo) * sizeof (float));
}

// One channel over one time piece. Its output is written straight into the whole stretch where no other
// piece reaches (the core) and kept aside in the crossfades with its neighbours (head and tail), which also
// keep `margin` samples on either side so that the piece can be moved by up to that much.
struct Piece
{
    int channel = 0;
    int inputBegin = 0, inputEnd = 0; // with the lead
    juce::int64 outputOffset = 0;     // where its output starts in the whole stretch
    juce::int64 headBegin = 0, coreBegin = 0, coreEnd = 0, tailEnd = 0;
    juce::int64 margin = 0;
    std::vector<float> head, tail; // [headBegin - margin, coreBegin + margin), [coreEnd - margin, tailEnd + margin)
    int shift = 0;                 // output sample t holds the piece's sample t - shift
    // Where its level is matched with the other piece of a halved input, and its energy there (else empty).
    juce::int64 startMatchBegin = 0, startMatchEnd = 0, endMatchBegin = 0, endMatchEnd = 0;
    double startEnergy = 0.0, endEnergy = 0.0;
};

// Sum of squares of the part of [from, from + count) that lies inside [begin, end).
double energyInside (juce::int64 begin, juce::int64 end, const float* src, juce::int64 from, int count)
{
    const auto lo = std::max (begin, from);
    const auto hi = std::min (end, from + count);
    double sum = 0.0;

    for (auto i = lo; i < hi; ++i)
        sum += (double)src[i - from] * src[i - from];

    return sum;
}

// Sum of products of two runs of samples, in eight lanes the compiler can keep in vector registers.
double dot (const float* a, const float* b, int count)
{
    float lanes[8]{};
    int i = 0;

    for (; i + 8 <= count; i += 8)
        for (int l = 0; l < 8; ++l)
            lanes[l] += a[i + l] * b[i + l];

    double sum = 0.0;
    for (int l = 0; l < 8; ++l)
        sum += lanes[l];
    for (; i < count; ++i)
        sum += (double)a[i] * b[i];

    return sum;
}

// The shift of the piece after `before` that lines its head up with before's tail. Two stretchers that start
// at different points give a steady tone in different phases, and a crossfade between opposite phases leaves a
// hole; a tone with harmonics lines up under one shift of at most half its fundamental's period. Pieces that
// do not correlate strongly at any shift (noise, a reverb's tail) are not moved. The shift stays within the
// margin in total, and of two nearly equal lags the one that keeps the total smaller is taken.
int alignedShift (const Piece& before, const Piece& after, int maxLag)
{
    constexpr double strong = 0.5;
    const auto span = (int)(before.tailEnd - before.coreEnd);
    const auto margin = (int)before.margin;
    const float* tail = before.tail.data() + margin - before.shift;
    const double tailEnergy = dot (tail, tail, span);

    // Energy of the head's run at each shift from sums of squares along it.
    std::vector<double> squares (after.head.size() + 1, 0.0);
    for (size_t i = 0; i < after.head.size(); ++i)
        squares[i + 1] = squares[i] + (double)after.head[i] * after.head[i];

    double best = -1.0;
    int bestShift = before.shift;

    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        const int shift = before.shift + lag;

        if (std::abs (shift) > margin)
            continue;

        const auto start = (size_t)(margin - shift);
        const double headEnergy = squares[start + (size_t)span] - squares[start];

        if (!(tailEnergy > 0.0 && headEnergy > 0.0))
            continue;

        const double score = dot (tail, after.head.data() + start, span) / std::sqrt (tailEnergy * headEnergy) -
                             0.02 * (double)std::abs (shift) / (double)std::max (1, margin);

        if (score > best)
        {
            best = score;
            bestShift = shift;
        }
    }

    return best >= strong ? bestShift : before.shift;
}

// Moves a piece's core, written in place, by its shift; what comes into the core is taken from the head or tail.
void moveCore (float* whole, const Piece& p)
{
    const auto length = (int)(p.coreEnd - p.coreBegin);
    const int s = juce::jlimit (-length, length, p.shift);
    float* core = whole + p.coreBegin;

    if (s > 0)
    {
        std::memmove (core + s, core, (size_t)(length - s) * sizeof (float));
        std::memcpy (core, p.head.data() + (p.coreBegin - s - (p.headBegin - p.margin)), (size_t)s * sizeof (float));
    }
    else if (s < 0)
    {
        std::memmove (core, core - s, (size_t)(length + s) * sizeof (float));
        std::memcpy (core + length + s, p.tail.data() + p.margin, (size_t)(-s) * sizeof (float));
    }
}

bool stretchWhole (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, const Settings& settings,
                   const std::function<bool()>& shouldStop)
{
    Stretcher stretcher (stretcherRate (settings.sampleRate), 2, settings.options, settings.timeRatio,
                         fractionalPitchScale (settings.pitchScale));
    float* out[2]{output.getWritePointer (0), output.getWritePointer (1)};
    const juce::int64 outputLength = output.getNumSamples();
    juce::int64 produced = 0;

    const bool finished = runStretcher (stretcher, input.getArrayOfReadPointers(), 2, input.getNumSamples(), shouldStop,
                                        [&] (juce::int64 at, const float* const* data, int count)
                                        {
                                            for (int ch = 0; ch < 2; ++ch)
                                                copyInside (out[ch], 0, outputLength, data[ch], at, count);
                                            produced = at + count;
                                        });

    for (int ch = 0; ch < 2; ++ch)
        clearFrom (out[ch], 0, outputLength, produced);

    return finished;
}

bool channelsEqual (const juce::AudioBuffer<float>& buffer)
{
    return std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1),
                        (size_t)buffer.getNumSamples() * sizeof (float)) == 0;
}
} // namespace

int availableWorkers()
{
    int count = (int)std::thread::hardware_concurrency();

#if JUCE_LINUX
    cpu_set_t set;
    CPU_ZERO (&set);

    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        count = CPU_COUNT (&set);
#endif

    return juce::jlimit (1, 8, count);
}

bool isHalved (int inputLength, const Settings& settings)
{
    const auto seconds = (double)inputLength / settings.sampleRate;
    return settings.split && seconds >= settings.halvedFromSeconds && seconds < settings.halvedToSeconds &&
           std::lround ((double)inputLength / (settings.pieceSeconds * settings.sampleRate)) < 2;
}

int numTimePieces (int inputLength, const Settings& settings)
{
    const double pieceLength = settings.pieceSeconds * settings.sampleRate;

    if (!settings.split || !(pieceLength >= 1.0) || inputLength <= 0)
        return 1;

    // Each piece's output holds at least two crossfades.
    const double outputLength = (double)inputLength * settings.timeRatio;
    const auto byLength = isHalved (inputLength, settings) ? 2L : std::lround ((double)inputLength / pieceLength);
    const auto byCrossfades = (long)(outputLength / (2.0 * crossfadeSamples));
    return (int)juce::jlimit (1L, 64L, std::min (byLength, byCrossfades));
}

bool stretch (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, const Settings& settings,
              const std::function<bool()>& shouldStop)
{
    jassert (input.getNumChannels() == 2 && output.getNumChannels() == 2);

    if (!settings.split)
        return stretchWhole (input, output, settings, shouldStop);

    const int length = input.getNumSamples();
    const juce::int64 outputLength = output.getNumSamples();
    const double ratio = settings.timeRatio;
    const int numPieces = numTimePieces (length, settings);
    // A mono impulse is stretched once and copied.
    const int numChannels = channelsEqual (input) ? 1 : 2;

    const int lead = (int)std::lround (settings.leadSeconds * settings.sampleRate);
    const int half = std::max (1, std::min (crossfadeSamples, (int)((double)lead * ratio)) / 2);
    // Pieces are moved by at most 10 ms to line them up, within what the lead gives beyond the crossfade.
    const int maxLag =
        std::min ((int)std::lround (0.01 * settings.sampleRate), std::max (0, (int)((double)lead * ratio) - half));
    const int margin = maxLag;
    // The two pieces of a halved input are matched in level over the middle half of the output both give
    // around their boundary.
    const bool halved = numPieces == 2 && isHalved (length, settings);
    const auto match = std::max<juce::int64> (half, (juce::int64) ((double)lead * ratio / 2.0));
    const auto boundary = [&] (int k)
    {
        const auto in = (juce::int64)length * k / numPieces;
        return std::min (outputLength, (juce::int64)std::llround ((double)in * ratio));
    };

    std::vector<Piece> pieces;
    pieces.reserve ((size_t)(numChannels * numPieces));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (int k = 0; k < numPieces; ++k)
        {
            Piece p;
            p.channel = ch;
            p.inputBegin = std::max (0, (int)((juce::int64)length * k / numPieces) - lead);
            p.inputEnd = std::min (length, (int)((juce::int64)length * (k + 1) / numPieces) + lead);
            p.outputOffset = std::llround ((double)p.inputBegin * ratio);
            p.headBegin = k > 0 ? boundary (k) - half : 0;
            p.coreBegin = k > 0 ? boundary (k) + half : 0;
            p.coreEnd = k + 1 < numPieces ? boundary (k + 1) - half : outputLength;
            p.tailEnd = k + 1 < numPieces ? boundary (k + 1) + half : outputLength;
            p.margin = margin;
            p.head.assign ((size_t)(p.coreBegin - p.headBegin + 2 * margin), 0.0f);
            p.tail.assign ((size_t)(p.tailEnd - p.coreEnd + 2 * margin), 0.0f);
            if (halved && k > 0)
            {
                p.startMatchBegin = std::max<juce::int64> (0, boundary (k) - match);
                p.startMatchEnd = boundary (k) + match;
            }
            if (halved && k + 1 < numPieces)
            {
                p.endMatchBegin = boundary (k + 1) - match;
                p.endMatchEnd = std::min (outputLength, boundary (k + 1) + match);
            }
            pieces.push_back (std::move (p));
        }
    }

    // Pointers are taken here: the workers never touch the buffers' own state.
    float* out[2]{output.getWritePointer (0), output.getWritePointer (1)};
    std::atomic<size_t> next{0};

    // Longest pieces first, so that no worker starts a long one when the others are nearly done.
    std::vector<size_t> order (pieces.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort (order.begin(), order.end(),
                      [&] (size_t a, size_t b) {
                          return pieces[a].inputEnd - pieces[a].inputBegin > pieces[b].inputEnd - pieces[b].inputBegin;
                      });

    const auto work = [&]
    {
        juce::ScopedNoDenormals noDenormals;
        const StretcherPool::Key key{stretcherRate (settings.sampleRate), settings.options, settings.timeRatio,
                                     fractionalPitchScale (settings.pitchScale)};

        for (auto index = next++; index < pieces.size() && !shouldStop(); index = next++)
        {
            auto& p = pieces[order[index]];
            auto stretcher = stretcherPool().take (key);

            const float* channel[1]{input.getReadPointer (p.channel, p.inputBegin)};
            float* whole = out[p.channel];
            juce::int64 produced = p.outputOffset;

            const bool finished = runStretcher (
                *stretcher, channel, 1, p.inputEnd - p.inputBegin, shouldStop,
                [&] (juce::int64 at, const float* const* data, int count)
                {
                    const auto from = p.outputOffset + at;
                    copyInside (p.head.data(), p.headBegin - p.margin, p.coreBegin + p.margin, data[0], from, count);
                    copyInside (whole + p.coreBegin, p.coreBegin, p.coreEnd, data[0], from, count);
                    copyInside (p.tail.data(), p.coreEnd - p.margin, p.tailEnd + p.margin, data[0], from, count);
                    p.startEnergy += energyInside (p.startMatchBegin, p.startMatchEnd, data[0], from, count);
                    p.endEnergy += energyInside (p.endMatchBegin, p.endMatchEnd, data[0], from, count);
                    produced = from + count;
                });

            // What the stretcher fell short of is silence.
            clearFrom (whole + p.coreBegin, p.coreBegin, p.coreEnd, produced);

            // A reset does not bring a stretcher stopped halfway back to the state of a new one.
            if (finished)
                stretcherPool().give (std::move (stretcher), key);
        }
    };

    const int numWorkers = std::min ((int)pieces.size(), std::max (1, settings.maxWorkers));
    std::vector<std::thread> helpers;

    for (int i = 1; i < numWorkers; ++i)
        helpers.emplace_back (
            [&work]
            {
                juce::Thread::setCurrentThreadName ("Stretch Worker");
                work();
            });

    work();

    for (auto& helper : helpers)
        helper.join();

    if (shouldStop())
        return false;

    // A stretcher's level drifts with the time it has run (down by up to 1.5 dB over some seconds, then steady), so
    // a second piece that starts anew would step up at its boundary: in a halved input it takes the first one's
    // level where both play. Not in longer ones: its own drift would then add to the level it took.
    for (size_t i = 1; halved && i < pieces.size(); i += 2)
    {
        auto& p = pieces[i];
        const auto& before = pieces[i - 1];

        if (!(before.endEnergy > 0.0 && p.startEnergy > 0.0))
            continue;

        const auto g = (float)std::sqrt (juce::jlimit (0.25, 4.0, before.endEnergy / p.startEnergy));
        juce::FloatVectorOperations::multiply (out[p.channel] + p.coreBegin, g, (int)(p.coreEnd - p.coreBegin));
        juce::FloatVectorOperations::multiply (p.head.data(), g, (int)p.head.size());
        juce::FloatVectorOperations::multiply (p.tail.data(), g, (int)p.tail.size());
    }

    // Each piece is lined up with the one before, in order, so the shifts add up within the margin.
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        if (pieces[i].channel == pieces[i + 1].channel)
            pieces[i + 1].shift = alignedShift (pieces[i], pieces[i + 1], maxLag);

    for (const auto& p : pieces)
        moveCore (out[p.channel], p);

    // Constant-power crossfades: the pieces' outputs around a boundary are mostly out of phase, but where the
    // stretch is close to a plain resampling (time ratio x pitch scale near 1) they agree, and an equal-power
    // fade would swell by up to 3 dB; the fade is scaled by their correlation where it is positive.
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
    {
        const auto& before = pieces[i];
        const auto& after = pieces[i + 1];

        if (before.channel != after.channel)
            continue;

        const auto span = (int)(before.tailEnd - before.coreEnd);
        float* dest = out[before.channel] + before.coreEnd;
        const float* tail = before.tail.data() + before.margin - before.shift;
        const float* head = after.head.data() + after.margin - after.shift;
        double energyBefore = 0.0, energyAfter = 0.0, common = 0.0;

        for (int j = 0; j < span; ++j)
        {
            const double a = tail[j], b = head[j];
            energyBefore += a * a;
            energyAfter += b * b;
            common += a * b;
        }

        common = std::max (0.0, common);

        for (int j = 0; j < span; ++j)
        {
            const double x = juce::MathConstants<double>::halfPi * ((double)j + 0.5) / (double)span;
            const double c = std::cos (x), s = std::sin (x);
            const double apart = c * c * energyBefore + s * s * energyAfter;
            const double together = apart + 2.0 * c * s * common;
            const double scale = together > 0.0 ? std::sqrt (apart / together) : 1.0;
            dest[j] = (float)(scale * (tail[j] * c + head[j] * s));
        }
    }

    if (numChannels == 1)
        output.copyFrom (1, 0, output, 0, 0, output.getNumSamples());

    return true;
}
} // namespace offline_stretch
