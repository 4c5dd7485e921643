#include "RubberBandPitchShifter.h"

#include "AudioMath.h"
#include "Smoothing.h"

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
// A stretcher shifting by itself is on time without it.
int extraPadMultiple (int semitones);

// The finer engine with its short window, for the long stretcher as well: the standard window (multi-resolution)
// leaves sidebands only about 30 dB down on tones shifted up an octave, at about four times the cost. The long
// stretcher stays a separate instance, so that the choice between the two keeps its place.
// A stretcher that shifts by itself (time ratio 1, a pitch scale) resamples inside the engine; its lanes never
// change pitch in place. Up to 8 semitones up it may resample before stretching (the cheaper order, as clean
// there); further up that leaves sidebands near -30 dB after two passes, and the other order is taken.
enum class Kind
{
    stretchOnly,  // fed through PitchResampler, stretched by the ratio
    shiftCheaply, // shifts by itself
    shiftCleanly  // shifts by itself, resampling after stretching
};

std::unique_ptr<Stretcher> makeStretcher (double sampleRate, int channels, Kind kind)
{
    int options = Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFiner | Stretcher::OptionThreadingNever |
                  Stretcher::OptionWindowShort;

    if (kind == Kind::shiftCleanly)
        options |= Stretcher::OptionPitchHighConsistency;

    return std::make_unique<Stretcher> ((size_t)std::lround (sampleRate), (size_t)channels, options, 1.0, 1.0);
}

double ratioFor (float semitones) { return std::pow (2.0, (double)semitones / 12.0); }

// From this shift up the engine's own pitch shift is the cleaner: the resampler and stretch leave sidebands that
// a second pass through the loop doubles. Below it the resampler and stretch are clean.
constexpr int lowestEngineShift = -8;
// Shifted up this far or more, a stretcher at half the rate leaves sidebands near -40 dB that a second pass
// raises: those lanes run at the rate fed.
constexpr int lowestCleanShift = 9;

Kind kindFor (int semitones)
{
    return semitones < lowestEngineShift  ? Kind::stretchOnly
           : semitones < lowestCleanShift ? Kind::shiftCheaply
                                          : Kind::shiftCleanly;
}

bool shiftsItself (int semitones) { return kindFor (semitones) != Kind::stretchOnly; }

int extraPadMultiple (int semitones) { return shiftsItself (semitones) ? 0 : 2; }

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
    const bool itself = shiftsItself ((int)semitones);
    stretcher.reset();
    stretcher.setTimeRatio (itself ? 1.0 : ratioFor (semitones));
    stretcher.setPitchScale (itself ? ratioFor (semitones) : 1.0);
    resampler.setSemitones ((int)semitones);

    const int preferredPad = (int)stretcher.getPreferredStartPad();
    const int pad = preferredPad * (1 + extraPadMultiple ((int)semitones));
    int dropLeft = (int)stretcher.getStartDelay() + preferredPad * extraPadMultiple ((int)semitones);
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
        auto take = [&] (float sample, float)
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
        };

        if (itself)
            take (input[i], input[i]);
        else
            resampler.push (input[i], input[i], take);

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
    const std::vector<double> centres{0.16, 0.38};
    std::vector<float> out;
    const int noiseDeficit =
        runAfterRestart (stretcher, resampler, semitones, probeSignal (rate, 0.3, {}, 0.0), out, largestChunk);
    const int deficit =
        std::max (noiseDeficit, runAfterRestart (stretcher, resampler, semitones,
                                                 probeSignal (rate, 0.62, centres, 0.62), out, largestChunk));
    const int baseDrop =
        (int)stretcher.getStartDelay() + (int)stretcher.getPreferredStartPad() * extraPadMultiple ((int)semitones);

    // Offset of each burst's energy centre from where it went in. A stretched burst can come out tens of
    // ms late and smeared, so the window follows the estimate until it sits around the whole burst.
    double offset = 0.0;

    for (const double centre : centres)
    {
        double estimate = 0.0;

        for (int pass = 0; pass < 4; ++pass)
        {
            // The first window reaches from 60 ms early to 120 ms late, and no further than the other burst.
            const double middle = centre * rate + estimate;
            const double early = pass == 0 ? 0.06 : 0.05, late = pass == 0 ? 0.12 : 0.05;
            const auto from = (size_t)std::max (0.0, middle - early * rate);
            const auto to = std::min (out.size(), (size_t)std::max (0.0, middle + late * rate));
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

struct RubberBandPitchShifter::Lane
{
    // Short window, long window; each resampled and stretched, shifting by itself, and shifting by itself at
    // the rate fed (when the others run at half of it).
    std::array<std::array<std::unique_ptr<Stretcher>, 3>, 2> stretchers;
    PitchResampler resampler;
    // A lane at half the rate fed interpolates its output back up.
    HalfBandPair upsampler;
    std::array<float, numChannels> laterOutput{};
    juce::AudioBuffer<float> inputQueue, outputQueue, scratch;
    LaneState state = LaneState::free;
    int semitones = 0;
    bool useLong = false, itself = false, fullRate = false;
    bool needsReset = false, fed = false;
    int padLeft = 0;
    int inputCount = 0, samplesRequired = 1;
    int outputRead = 0, outputCount = 0;
    int startDelayLeft = 0;

    Stretcher& stretcher() noexcept { return *stretchers[useLong ? 1 : 0][(size_t)kindFor (semitones)]; }

    // Takes what the stretcher has ready into the output queue, past the samples still to drop.
    void collect() noexcept
    {
        auto& s = stretcher();
        const int capacity = outputQueue.getNumSamples();

        for (int available = s.available(); available > 0; available = s.available())
        {
            const int got = (int)s.retrieve (scratch.getArrayOfWritePointers(),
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

    // Feeds one sample per channel; returns whether the stretcher ran. The output sample goes into out.
    bool push (float left, float right, float* out, std::size_t& underruns) noexcept
    {
        bool ran = false;
        fed = true;

        auto take = [&] (float l, float r)
        {
            inputQueue.setSample (0, inputCount, l);
            inputQueue.setSample (1, inputCount, r);

            if (++inputCount < samplesRequired)
                return;

            auto& s = stretcher();
            s.process (inputQueue.getArrayOfReadPointers(), (size_t)inputCount, false);
            inputCount = 0;
            collect();
            samplesRequired = juce::jlimit (1, inputQueue.getNumSamples(), (int)s.getSamplesRequired());
            ran = true;
        };

        // Either the stretcher shifts by itself, or the input is read faster or slower by the ratio, then
        // stretched back to its length by the same ratio.
        if (itself)
            take (left, right);
        else
            resampler.push (left, right, take);

        if (outputCount == 0)
        {
            ++underruns;
            out[0] = out[1] = 0.0f;
            return ran;
        }

        for (int c = 0; c < numChannels; ++c)
            out[c] = outputQueue.getSample (c, outputRead);

        outputRead = (outputRead + 1) % outputQueue.getNumSamples();
        --outputCount;
        return ran;
    }

    // Feeds one sample per channel at the rate fed; a lane at half that rate takes the decimated pair on
    // every second sample (phase 1) and interpolates its output over that sample and the next.
    bool pushAtFedRate (float left, float right, float halfLeft, float halfRight, int phase, bool halfRateLanes,
                        float* out, std::size_t& underruns) noexcept
    {
        if (fullRate || !halfRateLanes)
            return push (left, right, out, underruns);

        if (phase == 0)
        {
            out[0] = laterOutput[0];
            out[1] = laterOutput[1];
            return false;
        }

        float stretched[numChannels]{};
        const bool ran = push (halfLeft, halfRight, stretched, underruns);

        for (int c = 0; c < numChannels; ++c)
            upsampler.up (c, stretched[c], out[c], laterOutput[(size_t)c]);

        return ran;
    }

    // Feeds a run of samples; returns the number of stretcher runs.
    int pushPiece (const Piece& in, int numSamples, bool halfRateLanes, float* outLeft, float* outRight,
                   std::size_t& underruns) noexcept
    {
        int ran = 0;

        for (size_t i = 0; i < (size_t)numSamples; ++i)
        {
            float out[numChannels]{};
            ran += pushAtFedRate (in.left[i], in.right[i], in.halfLeft[i], in.halfRight[i], in.phase[i], halfRateLanes,
                                  out, underruns)
                       ? 1
                       : 0;
            outLeft[i] = out[0];
            outRight[i] = out[1];
        }

        return ran;
    }
};

RubberBandPitchShifter::RubberBandPitchShifter() : pieceInput (std::make_unique<Piece>()) {}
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
    // Each window on its own thread.
    auto measureWindow = [sampleRate] (std::array<Timing, numPitches>& timings, int& largestChunk)
    {
        const std::array<std::unique_ptr<Stretcher>, 3> stretchers{
            makeStretcher (sampleRate, numChannels, Kind::stretchOnly),
            makeStretcher (sampleRate, numChannels, Kind::shiftCheaply),
            makeStretcher (sampleRate, numChannels, Kind::shiftCleanly)};
        PitchResampler resampler;
        resampler.prepare();

        // A first run unmeasured, so that every pitch measured follows a reset after use, as in the shifter.
        for (const int st : {lowestSemitone, 0, highestSemitone})
        {
            auto& stretcher = *stretchers[(size_t)kindFor (st)];
            stretcher.setMaxProcessSize (measuringPiece);
            measure (stretcher, resampler, sampleRate, (float)(st == 0 ? 1 : st), largestChunk);
        }

        for (int st = lowestSemitone; st <= highestSemitone; ++st)
            if (st != 0) // never shifted; its entry stays empty
                timings[(size_t)(st - lowestSemitone)] =
                    measure (*stretchers[(size_t)kindFor (st)], resampler, sampleRate, (float)st, largestChunk);
    };

    TimingTable table;
    int longChunk = 1;
    std::thread longThread (
        [&]
        {
            juce::ScopedNoDenormals noDenormals;
            measureWindow (table.longTimings, longChunk);
        });
    measureWindow (table.shortTimings, table.largestChunk);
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
    // The engine runs at 192 kHz at most: above it every lane stays at half the rate.
    upperAtFedRate = halfRate && sampleRate <= 192000.0;
    timings = timingsFor (stretcherRate);
    fullRateTimings = upperAtFedRate ? timingsFor (sampleRate) : timings;
    maxChunk = 4 * std::max (timings.largestChunk, fullRateTimings.largestChunk);

    // Every pitch of a window comes out as late as the pitch needing most, so that lanes of one window line up:
    // lanes at half the rate prime as much as the one needing most, lanes at the rate fed as much again as
    // makes up the same latency (half-rate lanes prime more where those need the longer).
    for (size_t w = 0; w < 2; ++w)
    {
        int halfPriming = 0, fullLatency = 0;

        for (int st = lowestSemitone; st <= highestSemitone; ++st)
        {
            const auto i = (size_t)(st - lowestSemitone);
            const auto& table = runsAtFedRate (st) ? fullRateTimings : timings;
            const int priming = w == 0 ? table.shortTimings[i].priming : table.longTimings[i].priming;

            if (runsAtFedRate (st))
                fullLatency = std::max (fullLatency, priming);
            else
                halfPriming = std::max (halfPriming, priming);
        }

        if (upperAtFedRate)
            halfPriming = std::max (halfPriming, (fullLatency - halfBandLatency() + 1) / 2);

        windowPriming[w] = halfPriming;
        windowLatency[w] = halfRate ? 2 * halfPriming + halfBandLatency() : std::max (halfPriming, fullLatency);
    }

    for (auto& lane : lanes)
    {
        lane = std::make_unique<Lane>();

        for (size_t w = 0; w < 2; ++w)
            for (const auto kind : {Kind::stretchOnly, Kind::shiftCheaply, Kind::shiftCleanly})
            {
                // The cleaner shift runs at the rate fed.
                auto& stretcher = lane->stretchers[w][(size_t)kind];
                const bool atFedRate = upperAtFedRate && kind == Kind::shiftCleanly;
                stretcher = makeStretcher (atFedRate ? sampleRate : stretcherRate, numChannels, kind);
                stretcher->setMaxProcessSize ((size_t)maxChunk);
            }

        lane->resampler.prepare();
        lane->inputQueue.setSize (numChannels, maxChunk);
        lane->scratch.setSize (numChannels, maxChunk);
        lane->outputQueue.setSize (numChannels, std::max (windowLatency[0], windowLatency[1]) + 4 * maxChunk);
    }

    // About what the short window asks for per hop (6 ms).
    typicalHop = std::max (64, (int)std::lround (0.006 * stretcherRate));
    // The crossfade takes the delay's ramp, a tenth of a second.
    fadeLength = std::max (1, (int)std::lround (parameterGlideSeconds * sampleRate));

    // Every stretcher prepared once here and run for one hop past its start pad, so that its memory is in place
    // before a lane first plays: the engine sizes its resampler's buffers on the first hop that resamples (a few
    // hundred kilobytes, otherwise allocated and mapped in on a lane's first live hop). A shift by itself
    // resamples before stretching upwards (already in the start pad) and after it downwards: both ways are run.
    // What a stretcher played last still shapes its first moments after a reset: the shifts by themselves end
    // on 1 and 12, as the timing measurement's first runs do.
    for (int i = 0; i < numLanes; ++i)
        for (const bool laneLong : {false, true})
            for (const int st : {lowestSemitone, lowestEngineShift, 1, highestSemitone})
            {
                auto& lane = *lanes[(size_t)i];
                startPreparing (i, st, laneLong);

                while (lane.state == LaneState::preparing)
                    prepareStep (lane);

                // (A stretcher fed through PitchResampler never resamples inside.)
                if (lane.itself)
                {
                    lane.stretcher().process (lane.inputQueue.getArrayOfReadPointers(), (size_t)lane.samplesRequired,
                                              false);
                    lane.collect();
                }

                lane.state = LaneState::free;
            }

    // Nothing of what ran before carries over.
    playing = incoming = -1;
    unshiftedLive = true;
    fadingToUnshifted = fedSinceRestart = incomingFromSilence = false;
    unshiftedAge = 0;
    lastUnshiftedGain = 1.0f;
    incomingAge = hopsThisBlock = blocksWithoutStep = halfRatePhase = 0;
    heldLeft = heldRight = 0.0f;
    halfBand.reset();
    inputBuffer.setSize (numChannels, 1);
    outputBuffer.setSize (numChannels, 1);
    clearBuffers();
}

void RubberBandPitchShifter::settle() noexcept
{
    // What follows starts from silence in any case: the lane made ready starts at once, with no fade.
    unshiftedLive = semitones == 0.0f;

    // Readies a lane for the setting and starts it, then readies the spare that a restart takes.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int guard = 0; guard < 4; ++guard)
            if (findLane ((int)semitones, useLongStretch, LaneState::ready) >= 0 || !endBlockWork (1 << 20))
                break;

        if (pass == 0)
            restart();
    }
}

int RubberBandPitchShifter::playingWindow() const noexcept
{
    if (incoming >= 0)
        return lanes[(size_t)incoming]->useLong ? 1 : 0;

    if (playing >= 0)
        return lanes[(size_t)playing]->useLong ? 1 : 0;

    return useLongStretch ? 1 : 0;
}

int RubberBandPitchShifter::findLane (int laneSemitones, bool laneLong, LaneState state) const noexcept
{
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& lane = *lanes[(size_t)i];

        if (lane.state == state && lane.semitones == laneSemitones && lane.useLong == laneLong)
            return i;
    }

    return -1;
}

int RubberBandPitchShifter::findSpareLane() const noexcept
{
    for (int i = 0; i < numLanes; ++i)
        if (lanes[(size_t)i] != nullptr &&
            (lanes[(size_t)i]->state == LaneState::free || lanes[(size_t)i]->state == LaneState::ready))
            return i;

    return -1;
}

bool RubberBandPitchShifter::isChanging() const noexcept
{
    if (incoming >= 0 || fadingToUnshifted)
        return true;

    for (const auto& lane : lanes)
        if (lane != nullptr && lane->state == LaneState::preparing)
            return true;

    return semitones != 0.0f && (playing < 0 || lanes[(size_t)playing]->semitones != (int)semitones ||
                                 lanes[(size_t)playing]->useLong != useLongStretch);
}

void RubberBandPitchShifter::setSemitones (float newSemitones) noexcept
{
    semitones = wholeSemitones (newSemitones);
    ratio = ratioFor (semitones);

    if (lanes[0] == nullptr)
        return;

    const int target = (int)semitones;

    // A lane fading in from the unshifted signal turns back from the gain it reached (one not heard yet is
    // dropped); a lane fading out to it turns back the same way when its own setting is wanted again.
    if (playing < 0 && incoming >= 0 && target == 0)
    {
        const int live = incomingAge - windowLatency[lanes[(size_t)incoming]->useLong ? 1 : 0];

        if (live <= 0)
        {
            lanes[(size_t)incoming]->state = LaneState::free;
        }
        else
        {
            playing = incoming;
            fadingToUnshifted = true;
            unshiftedAge = std::max (0, fadeLength - live);
        }

        incoming = -1;
    }
    else if (fadingToUnshifted && playing >= 0 && lanes[(size_t)playing]->semitones == target &&
             lanes[(size_t)playing]->useLong == useLongStretch)
    {
        incoming = playing;
        playing = -1;
        fadingToUnshifted = false;
        incomingAge = windowLatency[useLongStretch ? 1 : 0] + fadeLength - unshiftedAge;
        fadeKeepsPower = true;
        incomingFromSilence = false;
    }

    if (target == 0 && playing < 0 && incoming < 0)
        unshiftedLive = true;

    handOver();
}

void RubberBandPitchShifter::setUseLongStretch (bool shouldUseLong) noexcept { useLongStretch = shouldUseLong; }

void RubberBandPitchShifter::restart() noexcept
{
    // A lane that has not been fed yet still holds nothing but its start-up: it stays.
    const bool fresh = playing >= 0 && incoming < 0 && !lanes[(size_t)playing]->fed &&
                       lanes[(size_t)playing]->semitones == (int)semitones &&
                       lanes[(size_t)playing]->useLong == useLongStretch;

    for (int* lane : {&playing, &incoming})
        if (*lane >= 0 && !fresh)
        {
            lanes[(size_t)*lane]->state = LaneState::free;
            *lane = -1;
        }

    halfBand.reset();
    halfRatePhase = 0;
    fadingToUnshifted = fedSinceRestart = false;
    // At the pitch 0 the caller's own signal plays at once; otherwise a lane or silence.
    unshiftedLive = semitones == 0.0f;

    // A lane made ready for the setting starts from silence at once; without one the output stays
    // silent until one is.
    if (semitones != 0.0f && !fresh)
        if (const int ready = findLane ((int)semitones, useLongStretch, LaneState::ready); ready >= 0)
        {
            playing = ready;
            lanes[(size_t)ready]->state = LaneState::live;
        }
}

void RubberBandPitchShifter::startPreparing (int index, int laneSemitones, bool laneLong) noexcept
{
    auto& lane = *lanes[(size_t)index];
    lane.state = LaneState::preparing;
    lane.semitones = laneSemitones;
    lane.useLong = laneLong;
    lane.itself = shiftsItself (laneSemitones);
    lane.fullRate = runsAtFedRate (laneSemitones);
    lane.needsReset = true;
    lane.fed = false;
}

bool RubberBandPitchShifter::prepareStep (Lane& lane) noexcept
{
    auto& stretcher = lane.stretcher();
    const int window = lane.useLong ? 1 : 0;

    if (lane.needsReset)
    {
        lane.needsReset = false;
        stretcher.reset();
        stretcher.setTimeRatio (lane.itself ? 1.0 : ratioFor ((float)lane.semitones));
        stretcher.setPitchScale (lane.itself ? ratioFor ((float)lane.semitones) : 1.0);
        lane.resampler.setSemitones (lane.semitones);

        const auto index = (size_t)juce::jlimit (0, numPitches - 1, lane.semitones - lowestSemitone);
        const auto& table = lane.fullRate ? fullRateTimings : timings;
        const auto& timing = lane.useLong ? table.longTimings[index] : table.shortTimings[index];
        const int priming = lane.fullRate ? windowLatency[(size_t)window] : windowPriming[(size_t)window];
        const int preferredPad = (int)stretcher.getPreferredStartPad();

        // Silence for the window's latency, then the stretcher's output lined up with its input.
        lane.outputQueue.clear (0, priming);
        lane.outputRead = 0;
        lane.outputCount = priming;
        lane.upsampler.reset();
        lane.laterOutput.fill (0.0f);
        lane.inputCount = 0;
        lane.inputQueue.clear();
        lane.padLeft = preferredPad * (1 + extraPadMultiple (lane.semitones));
        lane.startDelayLeft =
            (int)stretcher.getStartDelay() + preferredPad * extraPadMultiple (lane.semitones) + timing.extraDrop;
        return true;
    }

    // The start pad, one chunk at a time (the input queue holds silence while the lane prepares).
    // (The stretcher asks for nothing while it still holds a hop's worth: a piece is never less than a hop.)
    const int hop = lane.fullRate ? 2 * typicalHop : typicalHop;
    const int piece = std::min (lane.padLeft, juce::jlimit (hop, maxChunk, (int)stretcher.getSamplesRequired()));
    stretcher.process (lane.inputQueue.getArrayOfReadPointers(), (size_t)piece, false);
    lane.padLeft -= piece;
    lane.collect();

    if (lane.padLeft <= 0)
    {
        lane.samplesRequired = juce::jlimit (1, maxChunk, (int)stretcher.getSamplesRequired());
        lane.state = LaneState::ready;
    }

    return true;
}

bool RubberBandPitchShifter::endBlockWork (int hopsAllowed) noexcept
{
    bool worked = false;

    for (int hop = 0; hop < hopsAllowed; ++hop)
    {
        int preparing = -1;

        for (int i = 0; i < numLanes; ++i)
            if (lanes[(size_t)i] != nullptr && lanes[(size_t)i]->state == LaneState::preparing)
                preparing = i;

        // Always one lane ready for the setting: it takes over after a change, or at once after a restart.
        // A lane still preparing for a setting already left turns to the new one.
        if (semitones != 0.0f && findLane ((int)semitones, useLongStretch, LaneState::ready) < 0)
        {
            if (preparing < 0)
            {
                if ((preparing = findSpareLane()) >= 0)
                    startPreparing (preparing, (int)semitones, useLongStretch);
            }
            else if (const auto& lane = *lanes[(size_t)preparing];
                     lane.semitones != (int)semitones || lane.useLong != useLongStretch)
            {
                startPreparing (preparing, (int)semitones, useLongStretch);
            }
        }

        if (preparing < 0)
            break;

        worked = prepareStep (*lanes[(size_t)preparing]) || worked;
        handOver();
    }

    handOver();
    return worked;
}

bool RubberBandPitchShifter::prepareStep() noexcept { return lanes[0] != nullptr && incoming < 0 && endBlockWork (1); }

void RubberBandPitchShifter::endBlock (int samplesFed, bool mayPrepare) noexcept
{
    if (lanes[0] == nullptr)
        return;

    // Nothing is prepared while two lanes crossfade: the next change waits for the fade in any case, and the
    // work would come on top of two lanes' hops.
    if (!mayPrepare || incoming >= 0)
    {
        hopsThisBlock = 0;
        handOver();
        return;
    }

    // Preparing runs at about twice the speed of the audio, less what the lanes playing already did in
    // this block, and at least one step when they did nothing.
    const int fed = halfRate ? samplesFed / 2 : samplesFed;
    const int allowance = std::max (1, 2 * fed / typicalHop) - hopsThisBlock;
    hopsThisBlock = 0;

    // Never more than two blocks in a row without a step, so that small blocks full of hops still progress.
    if (allowance > 0 || ++blocksWithoutStep > 2)
    {
        blocksWithoutStep = 0;
        endBlockWork (std::max (1, allowance));
    }
    else
    {
        handOver();
    }
}

void RubberBandPitchShifter::handOver() noexcept
{
    if (incoming >= 0 || fadingToUnshifted)
        return;

    const int target = (int)semitones;

    // To 0: the lane playing fades out while the caller's unshifted signal fades in.
    if (target == 0)
    {
        if (playing >= 0)
        {
            fadingToUnshifted = true;
            unshiftedAge = 0;
        }

        return;
    }

    if (playing >= 0 && lanes[(size_t)playing]->semitones == target &&
        lanes[(size_t)playing]->useLong == useLongStretch)
        return;

    const int ready = findLane (target, useLongStretch, LaneState::ready);

    if (ready < 0)
        return;

    lanes[(size_t)ready]->state = LaneState::live;

    // Silence after a restart: the lane starts at once, or fades in if input has come in meanwhile.
    if (playing < 0 && !unshiftedLive && !fedSinceRestart)
    {
        playing = ready;
        return;
    }

    // Two pitches (the unshifted signal too) are independent and keep their power through the crossfade; one
    // pitch on two windows is one signal and crossfades linearly.
    incoming = ready;
    incomingAge = 0;
    incomingFromSilence = playing < 0 && !unshiftedLive;
    fadeKeepsPower = playing < 0 || lanes[(size_t)playing]->semitones != target;
}

int RubberBandPitchShifter::halfBandLatency() const noexcept { return (int)std::lround (halfBand.getLatency()); }

bool RubberBandPitchShifter::runsAtFedRate (int laneSemitones) const noexcept
{
    return upperAtFedRate && kindFor (laneSemitones) == Kind::shiftCleanly;
}

void RubberBandPitchShifter::snapToZero() noexcept
{
    halfBand.snapToZero();

    for (const int lane : {playing, incoming})
        if (lane >= 0)
            lanes[(size_t)lane]->upsampler.snapToZero();
}

void RubberBandPitchShifter::clearBuffers() noexcept
{
    inputBuffer.clear();
    outputBuffer.clear();
}

void RubberBandPitchShifter::processStereoSamples (float left, float right) noexcept
{
    float out[numChannels]{};
    processStereoBlock (&left, &right, &out[0], &out[1], 1);
}

void RubberBandPitchShifter::processStereoBlock (const float* left, const float* right, float* outLeft, float* outRight,
                                                 int numSamples, SideJobThread* side, float* unshiftedGain) noexcept
{
    if (numSamples <= 0)
        return;

    fedSinceRestart = true;
    inputBuffer.setSample (0, 0, left[numSamples - 1]);
    inputBuffer.setSample (1, 0, right[numSamples - 1]);

    if (lanes[0] == nullptr)
    {
        std::fill (outLeft, outLeft + numSamples, 0.0f);
        std::fill (outRight, outRight + numSamples, 0.0f);

        if (unshiftedGain != nullptr)
            std::fill (unshiftedGain, unshiftedGain + numSamples, 1.0f);
    }
    else
    {
        for (int done = 0; done < numSamples; done += maxPiece)
        {
            const int n = std::min (maxPiece, numSamples - done);
            float* gains = unshiftedGain != nullptr ? unshiftedGain + done : pieceInput->unshiftedGain.data();
            processPiece (left + done, right + done, outLeft + done, outRight + done, gains, n, side);
            lastUnshiftedGain = gains[n - 1];
        }
    }

    outputBuffer.setSample (0, 0, outLeft[numSamples - 1]);
    outputBuffer.setSample (1, 0, outRight[numSamples - 1]);
}

void RubberBandPitchShifter::processPiece (const float* left, const float* right, float* outLeft, float* outRight,
                                           float* unshiftedGain, int numSamples, SideJobThread* side) noexcept
{
    auto& in = *pieceInput;

    // At half the rate every second sample completes a pair for the half-rate lanes.
    for (size_t i = 0; i < (size_t)numSamples; ++i)
    {
        const float l = audiomath::zeroIfNonFinite (left[i]), r = audiomath::zeroIfNonFinite (right[i]);
        const int phase = halfRatePhase;
        in.left[i] = l;
        in.right[i] = r;
        in.phase[i] = (unsigned char)phase;
        in.halfLeft[i] = in.halfRight[i] = 0.0f;

        if (halfRate)
        {
            if (phase == 0)
            {
                heldLeft = l;
                heldRight = r;
            }
            else
            {
                in.halfLeft[i] = halfBand.down (0, heldLeft, l);
                in.halfRight[i] = halfBand.down (1, heldRight, r);
            }

            halfRatePhase ^= 1;
        }
    }

    if (fadingToUnshifted)
    {
        fadeToUnshifted (outLeft, outRight, unshiftedGain, numSamples);
        return;
    }

    if (incoming < 0)
    {
        std::fill (unshiftedGain, unshiftedGain + numSamples, playing < 0 && unshiftedLive ? 1.0f : 0.0f);

        if (playing >= 0)
            hopsThisBlock += lanes[(size_t)playing]->pushPiece (in, numSamples, halfRate, outLeft, outRight, underruns);
        else
        {
            std::fill (outLeft, outLeft + numSamples, 0.0f);
            std::fill (outRight, outRight + numSamples, 0.0f);
        }

        return;
    }

    // Two lanes crossfade: each is fed the whole run (side by side where a side thread is given), then
    // the outputs are mixed. Once the fade ends, the old lane is dropped and the rest is the new one's.
    struct Job
    {
        Lane* lane;
        const Piece* in;
        int numSamples;
        bool halfRate;
        float *outLeft, *outRight;
        std::size_t underruns = 0;
        int ran = 0;

        static void run (void* context) noexcept
        {
            auto& job = *static_cast<Job*> (context);
            job.ran =
                job.lane->pushPiece (*job.in, job.numSamples, job.halfRate, job.outLeft, job.outRight, job.underruns);
        }
    };

    auto& next = *lanes[(size_t)incoming];
    Job job{&next, &in, numSamples, halfRate, in.incomingLeft.data(), in.incomingRight.data()};
    // From the unshifted signal: the caller plays that one, at the gain given beside the output.
    const bool fromUnshifted = playing < 0;
    const float unshiftedBefore = fromUnshifted && !incomingFromSilence ? 1.0f : 0.0f;

    if (side != nullptr && !fromUnshifted)
        side->start (&Job::run, &job);
    else
        Job::run (&job);

    // The old lane is fed up to the fade's last sample only, as one sample at a time would.
    const int latency = windowLatency[next.useLong ? 1 : 0];

    if (fromUnshifted)
    {
        std::fill (outLeft, outLeft + numSamples, 0.0f);
        std::fill (outRight, outRight + numSamples, 0.0f);
    }
    else
    {
        const int currentSamples = juce::jlimit (1, numSamples, latency + fadeLength - incomingAge);
        hopsThisBlock += lanes[(size_t)playing]->pushPiece (in, currentSamples, halfRate, outLeft, outRight, underruns);

        if (side != nullptr)
            side->finish();
    }

    hopsThisBlock += job.ran;
    underruns += job.underruns;

    // The incoming lane plays silence for its latency, then fades in.
    for (size_t i = 0; i < (size_t)numSamples; ++i)
    {
        const int live = ++incomingAge - latency;

        if (live <= 0)
        {
            unshiftedGain[i] = unshiftedBefore;
            continue;
        }

        const float g = std::min (1.0f, (float)live / (float)fadeLength);
        const float gainIn = fadeKeepsPower ? std::sin (g * juce::MathConstants<float>::halfPi) : g;
        const float gainOut = fadeKeepsPower ? std::cos (g * juce::MathConstants<float>::halfPi) : 1.0f - g;
        outLeft[i] = gainOut * outLeft[i] + gainIn * in.incomingLeft[i];
        outRight[i] = gainOut * outRight[i] + gainIn * in.incomingRight[i];
        unshiftedGain[i] = unshiftedBefore * gainOut;

        if (live >= fadeLength)
        {
            if (!fromUnshifted)
                lanes[(size_t)playing]->state = LaneState::free;

            playing = incoming;
            incoming = -1;
            unshiftedLive = incomingFromSilence = false;

            for (size_t j = i + 1; j < (size_t)numSamples; ++j)
            {
                outLeft[j] = in.incomingLeft[j];
                outRight[j] = in.incomingRight[j];
                unshiftedGain[j] = 0.0f;
            }

            return;
        }
    }
}

void RubberBandPitchShifter::fadeToUnshifted (float* outLeft, float* outRight, float* unshiftedGain,
                                              int numSamples) noexcept
{
    // The lane playing is fed up to the fade's last sample only, as one sample at a time would.
    auto& current = *lanes[(size_t)playing];
    const int fed = juce::jlimit (1, numSamples, fadeLength - unshiftedAge);
    hopsThisBlock += current.pushPiece (*pieceInput, fed, halfRate, outLeft, outRight, underruns);

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = std::min (1.0f, (float)++unshiftedAge / (float)fadeLength);
        outLeft[i] *= std::cos (g * juce::MathConstants<float>::halfPi);
        outRight[i] *= std::cos (g * juce::MathConstants<float>::halfPi);
        unshiftedGain[i] = std::sin (g * juce::MathConstants<float>::halfPi);

        if (unshiftedAge >= fadeLength)
        {
            current.state = LaneState::free;
            playing = -1;
            fadingToUnshifted = false;
            unshiftedLive = true;
            std::fill (outLeft + i, outLeft + numSamples, 0.0f);
            std::fill (outRight + i, outRight + numSamples, 0.0f);
            std::fill (unshiftedGain + i, unshiftedGain + numSamples, 1.0f);
            return;
        }
    }
}
