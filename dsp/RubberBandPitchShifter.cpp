#include "RubberBandPitchShifter.h"

#include "AudioMath.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace
{
using Stretcher = RubberBand::RubberBandStretcher;

// Silence fed at a restart beyond the preferred pad, in preferred pads: without it the first
// ~100 ms after a restart come out several ms later than the steady state at large downward shifts.
constexpr int extraPadMultiple = 2;

std::unique_ptr<Stretcher> makeStretcher (double sampleRate, bool shortWindow, int channels)
{
    int options = Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFaster | Stretcher::OptionThreadingNever;

    if (shortWindow)
        options |= Stretcher::OptionWindowShort;

    return std::make_unique<Stretcher> ((size_t)std::lround (sampleRate), (size_t)channels, options, 1.0, 1.0);
}

double ratioFor (float semitones) { return std::pow (2.0, (double)semitones / 12.0); }

float wholeSemitones (float semitones)
{
    return juce::jlimit ((float)RubberBandPitchShifter::lowestSemitone, (float)RubberBandPitchShifter::highestSemitone,
                         std::round (audiomath::finiteOr (semitones, 0.0f)));
}

// Tone bursts at 500 Hz, 1 kHz and 2 kHz under a Gaussian (20 ms wide) centred at the given times,
// then noise from noiseStart on.
std::vector<float> probeSignal (double rate, double seconds, const std::vector<double>& centres, double noiseStart)
{
    std::vector<float> x ((size_t)(rate * seconds), 0.0f);
    const double sigma = 0.005, pi = juce::MathConstants<double>::pi;
    juce::Random noise (7);

    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double)i / rate;
        double envelope = 0.0;

        for (const double centre : centres)
            envelope += std::exp (-0.5 * ((t - centre) / sigma) * ((t - centre) / sigma));

        const double tones = std::sin (2.0 * pi * 500.0 * t) + std::sin (2.0 * pi * 1000.0 * t + 1.0) +
                             std::sin (2.0 * pi * 2000.0 * t + 2.0);
        x[i] = (float)(0.05 * envelope * tones);

        if (t >= noiseStart)
            x[i] = 0.5f * (noise.nextFloat() - 0.5f);
    }

    return x;
}

constexpr int measuringPiece = 16384;

// Runs a signal through the resampler and the stretcher exactly as the shifter feeds them after a
// restart. Returns how far the output falls behind the input at worst; the output, after the start
// delay, goes into out.
int runAfterRestart (Stretcher& stretcher, PitchResampler& resampler, float semitones, const std::vector<float>& input,
                     std::vector<float>& out, int& largestChunk)
{
    constexpr int piece = measuringPiece;
    stretcher.reset();
    stretcher.setTimeRatio (ratioFor (semitones));
    resampler.setSemitones ((int)semitones);

    const int preferredPad = (int)stretcher.getPreferredStartPad();
    const int pad = preferredPad * (1 + extraPadMultiple);
    int dropLeft = (int)stretcher.getStartDelay() + preferredPad * extraPadMultiple;
    largestChunk = std::max ({largestChunk, preferredPad, (int)stretcher.getSamplesRequired()});

    std::vector<float> zeros ((size_t)piece, 0.0f), scratch ((size_t)piece), scratch2 ((size_t)piece), queue;
    queue.reserve ((size_t)piece);
    out.clear();
    out.reserve (input.size() + (size_t)piece);

    auto collect = [&]
    {
        for (int available = stretcher.available(); available > 0; available = stretcher.available())
        {
            float* channels[] = {scratch.data(), scratch2.data()};
            const int got = (int)stretcher.retrieve (channels, (size_t)std::min (available, piece));

            if (got <= 0)
                break;

            for (int i = 0; i < got; ++i)
                if (dropLeft > 0)
                    --dropLeft;
                else
                    out.push_back (scratch[(size_t)i]);
        }
    };

    for (int done = 0; done < pad; done += piece)
    {
        const float* channels[] = {zeros.data(), zeros.data()};
        stretcher.process (channels, (size_t)std::min (piece, pad - done), false);
    }

    collect();

    int request = juce::jlimit (1, piece, (int)stretcher.getSamplesRequired());
    largestChunk = std::max (largestChunk, request);
    int deficit = 0;

    for (size_t i = 0; i < input.size(); ++i)
    {
        resampler.push (input[i], input[i],
                        [&] (float sample, float)
                        {
                            queue.push_back (sample);

                            if ((int)queue.size() < request)
                                return;

                            const float* channels[] = {queue.data(), queue.data()};
                            stretcher.process (channels, queue.size(), false);
                            queue.clear();
                            collect();
                            request = juce::jlimit (1, piece, (int)stretcher.getSamplesRequired());
                            largestChunk = std::max (largestChunk, request);
                        });

        // Sample i is read right after it is queued, once the chunk it completes has been processed.
        deficit = std::max (deficit, (int)i + 1 - (int)out.size());
    }

    return deficit;
}

// Where tone bursts come out of the stretcher after a restart, and how far its output falls behind
// with tones and with noise from the first sample on. One stretcher serves every pitch, reset in
// between as in use.
RubberBandPitchShifter::Timing measure (Stretcher& stretcher, PitchResampler& resampler, double rate, float semitones,
                                        int& largestChunk)
{
    // Past the stretchers' start-up, and followed by enough silence for the second burst to come out.
    const std::vector<double> centres{0.16, 0.28};
    std::vector<float> out;
    const int noiseDeficit =
        runAfterRestart (stretcher, resampler, semitones, probeSignal (rate, 0.3, {}, 0.0), out, largestChunk);
    const int deficit =
        std::max (noiseDeficit, runAfterRestart (stretcher, resampler, semitones,
                                                 probeSignal (rate, 0.48, centres, 0.48), out, largestChunk));
    const int baseDrop = (int)stretcher.getStartDelay() + (int)stretcher.getPreferredStartPad() * extraPadMultiple;

    // Offset of each burst's energy centre from where it went in. A stretched burst can come out tens of
    // ms late and smeared, so the window follows the estimate until it sits around the whole burst.
    double offset = 0.0;

    for (const double centre : centres)
    {
        double estimate = 0.0;

        for (int pass = 0; pass < 4; ++pass)
        {
            const double middle = centre * rate + estimate;
            const auto from = (size_t)std::max (0.0, middle - 0.05 * rate);
            const auto to = std::min (out.size(), (size_t)std::max (0.0, middle + 0.05 * rate));
            double weighted = 0.0, total = 0.0;

            for (size_t i = from; i < to; ++i)
            {
                const double e = (double)out[i] * out[i];
                weighted += e * (double)i;
                total += e;
            }

            if (total <= 0.0)
                break;

            estimate = weighted / total - centre * rate;
        }

        offset += estimate;
    }

    // Dropping the offset lines the bursts up with the input; the output then lags by that much more.
    const int shift = std::max (-baseDrop, (int)std::lround (offset / (double)centres.size()));
    // Other audio can make the output fall a little further behind than either probe does; a whole
    // chunk of margin covers it.
    const int margin = (int)stretcher.getSamplesRequired();
    return {shift, std::max (0, deficit + shift) + margin};
}
} // namespace

RubberBandPitchShifter::RubberBandPitchShifter() = default;
RubberBandPitchShifter::~RubberBandPitchShifter() = default;

RubberBandPitchShifter::TimingTable RubberBandPitchShifter::timingsFor (double sampleRate)
{
    if (const auto* stored = storedTimings (sampleRate))
        return *stored;

    static std::mutex lock;
    static std::map<long, TimingTable> measured;

    const std::scoped_lock scoped (lock);
    const long key = std::lround (sampleRate);

    if (const auto found = measured.find (key); found != measured.end())
        return found->second;

    return measured.emplace (key, measureTimings (sampleRate)).first->second;
}

RubberBandPitchShifter::TimingTable RubberBandPitchShifter::measureTimings (double sampleRate)
{
    // Each window on its own thread: a table takes about a second per window at 96 kHz.
    auto measureWindow = [sampleRate] (bool shortWindow, std::array<Timing, numPitches>& timings, int& largestChunk)
    {
        const auto stretcher = makeStretcher (sampleRate, shortWindow, numChannels);
        stretcher->setMaxProcessSize (measuringPiece);
        PitchResampler resampler;
        resampler.prepare();

        // A first run unmeasured, so that every pitch measured follows a reset after use, as in the shifter.
        measure (*stretcher, resampler, sampleRate, (float)highestSemitone, largestChunk);

        for (int st = lowestSemitone; st <= highestSemitone; ++st)
            if (st != 0) // never shifted; its entry stays empty
                timings[(size_t)(st - lowestSemitone)] =
                    measure (*stretcher, resampler, sampleRate, (float)st, largestChunk);
    };

    TimingTable table;
    int longChunk = 1;
    std::thread longThread (measureWindow, false, std::ref (table.longTimings), std::ref (longChunk));
    measureWindow (true, table.shortTimings, table.largestChunk);
    longThread.join();
    table.largestChunk = std::max (table.largestChunk, longChunk);

    for (size_t i = 0; i < (size_t)numPitches; ++i)
        table.largestPriming =
            std::max ({table.largestPriming, table.shortTimings[i].priming, table.longTimings[i].priming});

    return table;
}

void RubberBandPitchShifter::prepare (double newSampleRate, bool stretchAtHalfRate)
{
    sampleRate = newSampleRate;
    halfRate = stretchAtHalfRate;
    stretcherRate = halfRate ? sampleRate * 0.5 : sampleRate;
    shortStretch = makeStretcher (stretcherRate, true, numChannels);
    longStretch = makeStretcher (stretcherRate, false, numChannels);
    timings = timingsFor (stretcherRate);
    resampler.prepare();

    maxChunk = 4 * timings.largestChunk;

    for (auto* stretcher : {shortStretch.get(), longStretch.get()})
        stretcher->setMaxProcessSize ((size_t)maxChunk);

    inputQueue.setSize (numChannels, maxChunk);
    scratch.setSize (numChannels, maxChunk);
    outputQueue.setSize (numChannels, timings.largestPriming + 4 * maxChunk);
    inputBuffer.setSize (numChannels, 1);
    outputBuffer.setSize (numChannels, 1);
    clearBuffers();
    restart();
}

const RubberBandPitchShifter::Timing& RubberBandPitchShifter::timingOf (bool useLong) const noexcept
{
    const auto index = (size_t)juce::jlimit (0, numPitches - 1, (int)semitones - lowestSemitone);
    return useLong ? timings.longTimings[index] : timings.shortTimings[index];
}

Stretcher& RubberBandPitchShifter::active() noexcept { return useLongStretch ? *longStretch : *shortStretch; }

void RubberBandPitchShifter::setSemitones (float newSemitones) noexcept
{
    semitones = wholeSemitones (newSemitones);
    ratio = ratioFor (semitones);

    if (ratio != appliedRatio)
        restart();
}

void RubberBandPitchShifter::setUseLongStretch (bool shouldUseLong) noexcept
{
    if (shouldUseLong == useLongStretch)
        return;

    useLongStretch = shouldUseLong;
    restart();
}

void RubberBandPitchShifter::restart() noexcept
{
    appliedRatio = ratio;

    if (shortStretch == nullptr)
        return;

    for (auto* stretcher : {shortStretch.get(), longStretch.get()})
    {
        stretcher->reset();
        stretcher->setTimeRatio (ratio);
    }

    resampler.setSemitones ((int)semitones);

    shortLatency = latencyAtFedRate (timingOf (false).priming);
    longLatency = latencyAtFedRate (timingOf (true).priming);
    halfBand.reset();
    halfRatePhase = 0;
    stretched.fill (0.0f);
    laterOutput.fill (0.0f);

    inputCount = 0;
    outputRead = 0;
    outputCount = 0;
    startDelayLeft = 0;
    // The stretcher is padded at the first sample it gets, so an unused shifter costs nothing.
    needsPriming = true;
}

int RubberBandPitchShifter::latencyAtFedRate (int priming) const noexcept
{
    return halfRate ? 2 * priming + (int)std::lround (halfBand.getLatency()) : priming;
}

void RubberBandPitchShifter::clearBuffers() noexcept
{
    inputBuffer.clear();
    outputBuffer.clear();
}

void RubberBandPitchShifter::prime() noexcept
{
    needsPriming = false;
    auto& stretcher = active();

    // Silence for the whole latency, then the stretcher's output lined up with its input.
    const int latency = timingOf (useLongStretch).priming;
    outputQueue.clear (0, latency);
    outputRead = 0;
    outputCount = latency;

    const int preferredPad = (int)stretcher.getPreferredStartPad();
    const int pad = preferredPad * (1 + extraPadMultiple);
    inputQueue.clear();

    for (int done = 0; done < pad; done += maxChunk)
        stretcher.process (inputQueue.getArrayOfReadPointers(), (size_t)std::min (maxChunk, pad - done), false);

    startDelayLeft =
        (int)stretcher.getStartDelay() + preferredPad * extraPadMultiple + timingOf (useLongStretch).extraDrop;
    collectOutput();
    samplesRequired = juce::jlimit (1, maxChunk, (int)stretcher.getSamplesRequired());
}

void RubberBandPitchShifter::feedStretcher() noexcept
{
    auto& stretcher = active();
    stretcher.process (inputQueue.getArrayOfReadPointers(), (size_t)inputCount, false);
    inputCount = 0;
    collectOutput();
    samplesRequired = juce::jlimit (1, maxChunk, (int)stretcher.getSamplesRequired());
}

void RubberBandPitchShifter::collectOutput() noexcept
{
    auto& stretcher = active();
    const int capacity = outputQueue.getNumSamples();

    for (int available = stretcher.available(); available > 0; available = stretcher.available())
    {
        const int got = (int)stretcher.retrieve (scratch.getArrayOfWritePointers(),
                                                 (size_t)std::min (available, scratch.getNumSamples()));

        if (got <= 0)
            break;

        const int dropped = std::min (got, startDelayLeft);
        startDelayLeft -= dropped;

        for (int i = dropped; i < got && outputCount < capacity; ++i)
        {
            const int index = (outputRead + outputCount) % capacity;

            for (int c = 0; c < numChannels; ++c)
                outputQueue.setSample (c, index, scratch.getSample (c, i));

            ++outputCount;
        }
    }
}

void RubberBandPitchShifter::processStereoSamples (float left, float right) noexcept
{
    inputBuffer.setSample (0, 0, left);
    inputBuffer.setSample (1, 0, right);

    if (shortStretch == nullptr)
    {
        outputBuffer.clear();
        return;
    }

    left = audiomath::zeroIfNonFinite (left);
    right = audiomath::zeroIfNonFinite (right);

    if (!halfRate)
    {
        processAtStretcherRate (left, right);
        outputBuffer.setSample (0, 0, stretched[0]);
        outputBuffer.setSample (1, 0, stretched[1]);
        return;
    }

    // Every second sample completes a pair for the stretcher; its two interpolated samples come out
    // over this sample and the next.
    if (halfRatePhase == 0)
    {
        heldLeft = left;
        heldRight = right;

        for (int c = 0; c < numChannels; ++c)
            outputBuffer.setSample (c, 0, laterOutput[(size_t)c]);
    }
    else
    {
        processAtStretcherRate (halfBand.down (0, heldLeft, left), halfBand.down (1, heldRight, right));

        for (int c = 0; c < numChannels; ++c)
        {
            float earlier = 0.0f;
            halfBand.up (c, stretched[(size_t)c], earlier, laterOutput[(size_t)c]);
            outputBuffer.setSample (c, 0, earlier);
        }
    }

    halfRatePhase ^= 1;
}

void RubberBandPitchShifter::processAtStretcherRate (float left, float right) noexcept
{
    if (needsPriming)
        prime();

    // The input read faster or slower by the ratio, then stretched back to its length by the same ratio.
    resampler.push (left, right,
                    [this] (float l, float r)
                    {
                        inputQueue.setSample (0, inputCount, l);
                        inputQueue.setSample (1, inputCount, r);

                        if (++inputCount >= samplesRequired)
                            feedStretcher();
                    });

    if (outputCount == 0)
    {
        ++underruns;
        stretched.fill (0.0f);
        return;
    }

    for (int c = 0; c < numChannels; ++c)
        stretched[(size_t)c] = outputQueue.getSample (c, outputRead);

    outputRead = (outputRead + 1) % outputQueue.getNumSamples();
    --outputCount;
}
