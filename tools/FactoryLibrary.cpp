/*
 * Builds the factory content: stereo impulse responses made from seeded noise, filters and
 * oscillators, written as 24-bit WAV files, then presets written as XML files that name them. Each
 * impulse spec picks building blocks (decaying band-split noise tails, sparse reflections, a
 * dispersive spring loop, decaying sinusoids, bursts, windowed grains) that add into one buffer,
 * which finish then scales and fades. Every random stream is seeded from the impulse's name and
 * the channel, so the same files come out on every run. Presets start from the default parameter
 * tree of a host built from the processor's parameter table, and get their overrides, convolution,
 * order and resonance settings through statedoc. generate writes all impulses before any preset,
 * because each preset checks that its impulse file exists.
 */
#include "FactoryLibrary.h"

#include "core/ParameterReferences.h"
#include "core/StateDocument.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace factorylibrary
{
namespace
{
// The sample rate used for every time-to-samples conversion, every filter coefficient and the WAV
// files.
constexpr double fs = sampleRate;
constexpr double twoPi = 6.283185307179586;

//==============================================================================
// Deterministic random numbers (splitmix64), independent of the standard library.
class Random
{
public:
    explicit Random (juce::uint64 seed) : state (seed) {}

    // Each call adds a fixed step to the state and scrambles the sum, so one seed always gives the
    // same sequence.
    juce::uint64 next() noexcept
    {
        auto z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double uniform() noexcept { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }

    // Linear map of uniform onto [low, high); range (0.6, 1.0) gives 0.8 for a uniform of 0.5.
    double range (double low, double high) noexcept { return low + (high - low) * uniform(); }

    // Zero-mean noise with a roughly Gaussian distribution and unit variance.
    double noise() noexcept { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508; }

private:
    juce::uint64 state;
};

// Folds each character into the hash with an xor and a multiply, then offsets by the channel, so
// "Hall/tail" channel 0 and channel 1 get different but repeatable streams.
juce::uint64 seedFor (const juce::String& name, int channel)
{
    juce::uint64 hash = 1469598103934665603ull;

    for (auto c : name)
        hash = (hash ^ (juce::uint64)c) * 1099511628211ull;

    return hash + (juce::uint64)channel * 0x632be59bd9b4e019ull;
}

// Rounds to the nearest sample.
int toSamples (double seconds) { return (int)std::lround (seconds * fs); }

// Per-sample factor such that after rt60 seconds of multiplications the level has fallen to
// exp(-6.907755), about 0.001 of its start.
double decayFactor (double rt60) { return std::exp (-6.907755 / (rt60 * fs)); }

struct OnePole
{
    double coefficient = 0.0, state = 0.0;

    // Cutoff clamped to between 1 Hz and 0.45 of the sample rate; a higher cutoff gives a smaller
    // coefficient and a faster filter.
    void setCutoff (double hz) { coefficient = std::exp (-twoPi * juce::jlimit (1.0, 0.45 * fs, hz) / fs); }
    // Moves the state towards x by (1 - coefficient) of the gap each sample; the state persists
    // between calls, so one OnePole serves exactly one signal.
    double lowPass (double x) { return state = x + coefficient * (state - x); }
    // What the low-pass removes; it shares the same state, so an instance used for highPass must
    // not also filter another signal with lowPass.
    double highPass (double x) { return x - lowPass (x); }
};

using Impulse = juce::AudioBuffer<float>;

Impulse makeImpulse (double seconds)
{
    // Two channels, both zeroed, because every builder adds into the buffer instead of overwriting
    // it.
    Impulse buffer (2, toSamples (seconds));
    buffer.clear();
    return buffer;
}

//==============================================================================
// Building blocks.

struct TailShape
{
    // Samples before the onset stay untouched by the tail.
    double start = 0.0;   // onset, seconds
    double attack = 0.01; // build-up time constant, seconds
    double rt60Low = 1.0, rt60Mid = 1.0, rt60High = 0.6;
    double lowSplit = 400.0, highSplit = 4000.0;
    double brightness = 12000.0; // final low-pass, Hz
    double lowCut = 40.0;        // final high-pass, Hz
    // Feeds mixOwn and mixOther in addTail, which blend each channel's noise with the other's.
    double width = 1.0;          // 0 = both channels equal, 1 = uncorrelated
    double gain = 1.0;
};

// Exponentially decaying noise with its own decay per band and a smooth build-up.
void addTail (Impulse& buffer, const juce::String& name, const TailShape& shape)
{
    // With a start past the buffer's end the vectors below are empty and nothing is written.
    const int first = toSamples (shape.start);
    const int length = buffer.getNumSamples();
    std::vector<double> noise[2];

    // Both channels' noise is drawn before filtering, because each channel below reads the other's
    // noise too.
    for (int ch = 0; ch < 2; ++ch)
    {
        Random random (seedFor (name + "/tail", ch));
        noise[ch].resize ((size_t)juce::jmax (0, length - first));

        for (auto& n : noise[ch])
            n = random.noise();
    }

    // The two weights satisfy mixOwn² + mixOther² = 1, keeping the noise's power; width 1 gives 1
    // and 0, width 0.8 gives about 0.990 and 0.142.
    const double mixOwn = 0.5 * (1.0 + std::sqrt (juce::jmax (0.0, 1.0 - (1.0 - shape.width) * (1.0 - shape.width))));
    const double mixOther = std::sqrt (juce::jmax (0.0, 1.0 - mixOwn * mixOwn));

    for (int ch = 0; ch < 2; ++ch)
    {
        OnePole lowBand, highBand, tone, cut;
        lowBand.setCutoff (shape.lowSplit);
        highBand.setCutoff (shape.highSplit);
        tone.setCutoff (shape.brightness);
        cut.setCutoff (shape.lowCut);

        const double decayLow = decayFactor (shape.rt60Low);
        const double decayMid = decayFactor (shape.rt60Mid);
        const double decayHigh = decayFactor (shape.rt60High);
        // Attack is floored at 0.1 ms, so an attack of zero does not divide by zero.
        const double attackFactor = std::exp (-1.0 / (juce::jmax (1.0e-4, shape.attack) * fs));
        // Every band envelope starts at full level; build starts at 1 and shrinks, so (1 - build)
        // rises from 0 towards 1 as the onset ramp.
        double envLow = 1.0, envMid = 1.0, envHigh = 1.0, build = 1.0;

        auto* out = buffer.getWritePointer (ch);

        for (size_t i = 0; i < noise[ch].size(); ++i)
        {
            // Each channel's own noise plus a share of the other's.
            const double n = mixOwn * noise[ch][i] + mixOther * noise[1 - ch][i];
            const double low = lowBand.lowPass (n);
            const double lowMid = highBand.lowPass (n);
            // Splits the noise into below lowSplit, between the splits and above highSplit, each
            // scaled by its own decay; with equal envelopes the three parts add back to n.
            const double value = low * envLow + (lowMid - low) * envMid + (n - lowMid) * envHigh;

            // The tone low-pass and the low-cut high-pass shape the summed bands before gain and
            // the build-up ramp apply.
            out[first + (int)i] += (float)(shape.gain * (1.0 - build) * cut.highPass (tone.lowPass (value)));

            envLow *= decayLow;
            envMid *= decayMid;
            envHigh *= decayHigh;
            build *= attackFactor;
        }
    }
}

struct Reflections
{
    int count = 12;
    double first = 0.003, last = 0.06; // seconds
    double gain = 0.8;
    double decay = 3.0; // level falls by this factor over the span
    double brightness = 9000.0;
};

// Sparse early reflections, placed differently in each channel.
void addReflections (Impulse& buffer, const juce::String& name, const Reflections& r)
{
    // Each channel has its own seed, so reflection times, signs and levels differ between left and
    // right.
    for (int ch = 0; ch < 2; ++ch)
    {
        Random random (seedFor (name + "/early", ch));
        std::vector<double> taps ((size_t)buffer.getNumSamples(), 0.0);

        for (int k = 0; k < r.count; ++k)
        {
            // Spreads taps evenly from 0 to 1 across the span; a single tap sits at 0.
            const double position = r.count > 1 ? (double)k / (r.count - 1) : 0.0;
            // Each tap sits at 80% of its even slot plus up to 20% of the span at random; for the
            // Small Room span of 0.9 ms to 18 ms, tap 0 lands between 0.9 ms and about 4.3 ms.
            const double time = r.first + (r.last - r.first) * (0.8 * position + 0.2 * random.uniform());
            const int index = toSamples (time);
            // About three taps in four are positive.
            const double sign = random.uniform() < 0.75 ? 1.0 : -1.0;
            // The level falls from gain at the first slot to gain / decay at the last, each
            // randomly scaled by 0.6 to 1.
            const double level = r.gain * std::pow (1.0 / r.decay, position) * random.range (0.6, 1.0);

            // Taps beyond the buffer's end are dropped; two taps on one sample add up.
            if (index < (int)taps.size())
                taps[(size_t)index] += sign * level;
        }

        OnePole tone;
        tone.setCutoff (r.brightness);
        auto* out = buffer.getWritePointer (ch);

        // The low-pass smears each single-sample tap into a short decaying spike.
        for (size_t i = 0; i < taps.size(); ++i)
            out[i] += (float)tone.lowPass (taps[i]);
    }
}

struct SpringShape
{
    double roundTrip = 0.035; // seconds
    double feedback = 0.75;
    int stages = 60;
    double dispersion = -0.6; // first-order all-pass coefficient
    double brightness = 4500.0;
    double lowCut = 90.0;
};

// A feedback loop of a delay and a chain of all-pass stages: each trip adds a dispersive chirp.
void addSpring (Impulse& buffer, const juce::String& name, const SpringShape& s)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        Random random (seedFor (name + "/spring", ch));
        // The round trip is scaled by 0.93 to 1.07 per channel, so the two channels' echoes drift
        // apart; at least one sample keeps the modulo below valid.
        const int delay = juce::jmax (1, toSamples (s.roundTrip * random.range (0.93, 1.07)));
        std::vector<double> loop ((size_t)delay, 0.0);
        // Previous input and output of every all-pass stage.
        std::vector<double> apIn ((size_t)s.stages, 0.0), apOut ((size_t)s.stages, 0.0);
        OnePole tone, cut, grit;
        tone.setCutoff (s.brightness);
        cut.setCutoff (s.lowCut);
        grit.setCutoff (2000.0);
        size_t position = 0;
        auto* out = buffer.getWritePointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // A single impulse enters on the first sample; afterwards only the loop's recirculated
            // signal, scaled by feedback, keeps the spring ringing.
            double v = (i == 0 ? 1.0 : 0.0) + s.feedback * loop[position];

            for (size_t k = 0; k < apIn.size(); ++k)
            {
                // First-order all-pass y = a·x + x₋₁ − a·y₋₁: gain unchanged, delay varying with
                // frequency, so chaining many stages spreads each echo into a chirp.
                const double y = s.dispersion * v + apIn[k] - s.dispersion * apOut[k];
                apIn[k] = v;
                apOut[k] = y;
                v = y;
            }

            v = tone.lowPass (v);
            // The value read here comes back round after delay samples; the tiny filtered noise
            // added keeps each trip from repeating exactly.
            loop[position] = v + 1.0e-4 * grit.lowPass (random.noise());
            position = (position + 1) % loop.size();
            // Output takes the loop's signal before the noise is added, high-passed to remove low
            // rumble.
            out[i] += (float)cut.highPass (v);
        }
    }
}

struct Mode
{
    double frequency, rt60, level;
};

// Decaying sinusoids with their own phase in each channel.
void addModes (Impulse& buffer, const juce::String& name, const std::vector<Mode>& modes, double start = 0.0)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        Random random (seedFor (name + "/modes", ch));
        auto* out = buffer.getWritePointer (ch);

        for (const auto& mode : modes)
        {
            // A random starting phase per channel and mode, and a frequency off by up to ±0.2%,
            // make the channels differ slightly.
            const double phase = random.range (0.0, twoPi);
            const double step = twoPi * mode.frequency * random.range (0.998, 1.002) / fs;
            const double decay = decayFactor (mode.rt60);
            // The sinusoid is a rotating unit vector: each sample multiplies (re, im) by (cos
            // step, sin step), so no sine is computed per sample.
            double re = std::cos (phase), im = std::sin (phase);
            const double cr = std::cos (step), ci = std::sin (step);
            double level = mode.level;

            // Modes start at start seconds; earlier samples get nothing.
            for (int i = toSamples (start); i < buffer.getNumSamples(); ++i)
            {
                out[i] += (float)(level * im);
                const double nextRe = re * cr - im * ci;
                im = re * ci + im * cr;
                re = nextRe;
                level *= decay;
            }
        }
    }
}

struct Pulse
{
    double time; // seconds
    double level;
    double length;     // decay time to -60 dB, seconds
    double brightness; // Hz
    double tone = 0.0; // frequency of a pitched component, 0 for none
};

// Short decaying bursts: clicks, ticks and knocks at given times.
void addPulses (Impulse& buffer, const juce::String& name, const std::vector<Pulse>& pulses)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        Random random (seedFor (name + "/pulses", ch));
        auto* out = buffer.getWritePointer (ch);

        for (const auto& pulse : pulses)
        {
            // Fresh filters per pulse, so one pulse's filter state never leaks into the next.
            OnePole tone, cut;
            tone.setCutoff (pulse.brightness);
            cut.setCutoff (150.0);
            const double decay = decayFactor (pulse.length);
            const double step = twoPi * pulse.tone / fs;
            // Each channel draws its own level factor between 0.8 and 1.
            const double pan = ch == 0 ? random.range (0.8, 1.0) : random.range (0.8, 1.0);
            double level = pulse.level * pan;
            const int first = toSamples (pulse.time);
            // A pulse lasts its -60 dB time and is cut at the buffer's end.
            const int last = juce::jmin (buffer.getNumSamples(), first + toSamples (pulse.length));

            for (int i = first; i < last; ++i)
            {
                const double n = random.noise();
                // Phase counts from the pulse's own first sample; a tone of 0 leaves only filtered
                // noise.
                const double pitched = pulse.tone > 0.0 ? std::sin (step * (i - first)) : 0.0;
                out[i] += (float)(level * cut.highPass (tone.lowPass (0.7 * n + 1.5 * pitched)));
                level *= decay;
            }
        }
    }
}

struct Grain
{
    double time, frequency, length, level;
};

void addGrains (Impulse& buffer, const juce::String& name, const std::vector<Grain>& grains)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        Random random (seedFor (name + "/grains", ch));
        auto* out = buffer.getWritePointer (ch);

        for (const auto& grain : grains)
        {
            // The onset shifts by up to 4 ms per channel.
            const int first = toSamples (grain.time + random.range (0.0, 0.004));
            // At least two samples, so the window's division by count − 1 is never by zero.
            const int count = juce::jmax (2, toSamples (grain.length));
            const double step = twoPi * grain.frequency / fs;
            const double phase = random.range (0.0, twoPi);

            for (int i = 0; i < count && first + i < buffer.getNumSamples(); ++i)
            {
                // Hann window: 0 at both ends, 1 in the middle.
                const double window = 0.5 - 0.5 * std::cos (twoPi * i / (count - 1));
                out[first + i] += (float)(grain.level * window * std::sin (phase + step * i));
            }
        }
    }
}

// Peak at 0.8, a short fade at the end, and a fade-in of a few samples.
void finish (Impulse& buffer)
{
    // Peak across both channels, so the two keep their relative level; a silent buffer is left
    // unscaled.
    const auto peak = buffer.getMagnitude (0, buffer.getNumSamples());

    if (peak > 0.0f)
        buffer.applyGain (0.8f / peak);

    // A 30 ms linear fade to zero at the end, shortened to the whole buffer when that is shorter.
    const int fade = juce::jmin (buffer.getNumSamples(), toSamples (0.03));
    buffer.applyGainRamp (buffer.getNumSamples() - fade, fade, 1.0f, 0.0f);
}

//==============================================================================
// The impulse responses.

struct ImpulseSpec
{
    // bank, type and name become the folders and file name under Impulse Responses; name also
    // seeds every random stream of the impulse.
    const char* bank;
    const char* type;
    const char* name;
    // Length of the buffer in seconds; the build adds into it and anything past the end is cut.
    double seconds;
    std::function<void (Impulse&, const juce::String&)> build;
};

const char* const spacesBank = "Kallowen Spaces";
const char* const motionBank = "Kallowen Motion";

std::function<void (Impulse&, const juce::String&)> room (double rt60, double brightness, double size,
                                                          int reflectionCount)
{
    // Captures the arguments by value, so the returned function outlives this call.
    return [=] (Impulse& b, const juce::String& n)
    {
        // Reflections and tail scale with size; for Small Room (size 0.6) reflections run from 0.9
        // ms to 18 ms, the tail starts at 2.4 ms and builds up over 7.2 ms.
        addReflections (b, n, {reflectionCount, 0.0015 * size, 0.03 * size, 1.0, 4.0, brightness});
        TailShape t;
        t.start = 0.004 * size;
        t.attack = 0.012 * size;
        // Lows decay slower and highs faster than the mid rt60: 0.35 s gives 0.385 s low and about
        // 0.19 s high.
        t.rt60Low = rt60 * 1.1;
        t.rt60Mid = rt60;
        t.rt60High = rt60 * 0.55;
        t.brightness = brightness;
        t.gain = 0.35;
        addTail (b, n, t);
    };
}

std::function<void (Impulse&, const juce::String&)> hall (double rt60, double brightness, double preDelay, double width,
                                                          double gain = 0.5)
{
    return [=] (Impulse& b, const juce::String& n)
    {
        // Eighteen reflections from the pre-delay to 80 ms later; Concert Hall's 20 ms pre-delay
        // gives 20 ms to 100 ms, with the tail starting at 30 ms.
        addReflections (b, n, {18, preDelay, preDelay + 0.08, 0.7, 5.0, brightness});
        TailShape t;
        t.start = preDelay + 0.01;
        t.attack = 0.06;
        t.rt60Low = rt60 * 1.25;
        t.rt60Mid = rt60;
        t.rt60High = rt60 * 0.5;
        t.lowSplit = 300.0;
        t.highSplit = 3500.0;
        t.brightness = brightness;
        t.width = width;
        t.gain = gain;
        addTail (b, n, t);
    };
}

std::function<void (Impulse&, const juce::String&)> plate (double rt60, double brightness, double highRatio)
{
    return [=] (Impulse& b, const juce::String& n)
    {
        TailShape t;
        t.start = 0.0005;
        t.attack = 0.002;
        t.rt60Low = rt60 * 0.8;
        t.rt60Mid = rt60;
        t.rt60High = rt60 * highRatio;
        t.lowSplit = 250.0;
        t.highSplit = 5000.0;
        t.brightness = brightness;
        t.lowCut = 90.0;
        addTail (b, n, t);

        // A faint metallic ring of the plate's low modes.
        std::vector<Mode> modes;
        // Mode frequencies rise by 19% per step, from 180 Hz to about 9.8 kHz at k = 23, each
        // faint and decaying at 0.6 of the plate's rt60.
        for (int k = 0; k < 24; ++k)
            modes.push_back ({180.0 * std::pow (1.19, k), rt60 * 0.6, 0.004});
        addModes (b, n, modes);
    };
}

std::function<void (Impulse&, const juce::String&)> spring (double roundTrip, double feedback, double dispersion,
                                                            int stages, double brightness)
{
    return [=] (Impulse& b, const juce::String& n)
    {
        // The spring does most of the sound; the tail at gain 0.01 only adds a faint diffuse wash
        // under it.
        addSpring (b, n, {roundTrip, feedback, stages, dispersion, brightness, 90.0});
        TailShape t;
        t.rt60Mid = 1.4;
        t.rt60Low = 1.2;
        t.rt60High = 0.5;
        t.brightness = brightness;
        t.lowCut = 120.0;
        t.gain = 0.01;
        addTail (b, n, t);
    };
}

std::function<void (Impulse&, const juce::String&)> space (double rt60, double brightness, double preDelay,
                                                           double echoSpacing, int echoes)
{
    return [=] (Impulse& b, const juce::String& n)
    {
        addReflections (b, n, {10, preDelay, preDelay + 0.25, 0.6, 3.0, brightness});

        // Slow, widely spaced echoes off distant walls.
        std::vector<Pulse> distant;
        // Echoes every echoSpacing after the pre-delay, each 0.7 of the one before: for Canyon at
        // 0.72, 1.32, 1.92, 2.52 and 3.12 s, starting at level 0.245.
        for (int k = 1; k <= echoes; ++k)
            distant.push_back ({preDelay + echoSpacing * k, 0.35 * std::pow (0.7, k), 0.12, brightness * 0.6});
        addPulses (b, n, distant);

        TailShape t;
        t.start = preDelay + 0.02;
        // Longer spaces build up slower: Canyon's rt60 of 6 s gives 0.25 + 0.24 = 0.49 s.
        t.attack = 0.25 + rt60 * 0.04;
        t.rt60Low = rt60 * 1.2;
        t.rt60Mid = rt60;
        t.rt60High = rt60 * 0.45;
        t.lowSplit = 250.0;
        t.highSplit = 3000.0;
        t.brightness = brightness;
        t.gain = 0.6;
        addTail (b, n, t);
    };
}

// Pulses on a tempo grid: steps of a sixteenth note, with levels per step.
std::function<void (Impulse&, const juce::String&)> rhythm (double bpm, std::vector<double> stepLevels,
                                                            double pulseLength, double brightness, double tone)
{
    return [=] (Impulse& b, const juce::String& n)
    {
        // At 100 bpm a sixteenth is 60 / 100 / 4 = 0.15 s, so sixteen steps fill 2.4 s, and the
        // spec's length of 2.8 s adds 0.4 s for the last pulse to decay.
        const double sixteenth = 60.0 / bpm / 4.0;
        std::vector<Pulse> pulses;

        // Steps of level zero get no pulse; with a tone, steps 0 and 8 use it as given and every
        // other step 1.5 times it, so 1800 Hz becomes 2700 Hz off the beat.
        for (size_t k = 0; k < stepLevels.size(); ++k)
            if (stepLevels[k] > 0.0)
                pulses.push_back ({sixteenth * (double)k, stepLevels[k], pulseLength, brightness,
                                   tone > 0.0 ? tone * (k % 8 == 0 ? 1.0 : 1.5) : 0.0});

        addPulses (b, n, pulses);

        TailShape t;
        t.rt60Mid = 0.5;
        t.rt60Low = 0.6;
        t.rt60High = 0.3;
        t.attack = 0.005;
        // A barely audible tail so the gaps between pulses are not pure silence.
        t.gain = 0.004;
        addTail (b, n, t);
    };
}

std::vector<ImpulseSpec> impulseSpecs()
{
    using V = std::vector<double>;

    // Each entry's build receives its own name, so two entries with identical shapes still differ
    // in their noise.
    return {
        {spacesBank, "Rooms", "Small Room", 0.6, room (0.35, 9000.0, 0.6, 10)},
        {spacesBank, "Rooms", "Wood Room", 0.9, room (0.55, 6000.0, 0.9, 14)},
        {spacesBank, "Rooms", "Drum Room", 1.1, room (0.7, 11000.0, 1.2, 16)},
        {spacesBank, "Rooms", "Vocal Booth", 0.4, room (0.2, 8000.0, 0.4, 8)},

        {spacesBank, "Halls", "Chamber Hall", 2.2, hall (1.6, 8000.0, 0.012, 0.8)},
        {spacesBank, "Halls", "Concert Hall", 3.0, hall (2.3, 7000.0, 0.02, 0.9)},
        {spacesBank, "Halls", "Lush Hall", 3.8, hall (3.0, 10000.0, 0.018, 1.0)},

        {spacesBank, "Plates", "Bright Plate", 2.4, plate (1.9, 14000.0, 0.8)},
        {spacesBank, "Plates", "Vintage Plate", 2.0, plate (1.5, 8000.0, 0.6)},
        {spacesBank, "Plates", "Dark Plate", 2.6, plate (2.1, 4500.0, 0.45)},

        {spacesBank, "Springs", "Tight Spring", 1.8, spring (0.028, 0.72, -0.55, 40, 5000.0)},
        {spacesBank, "Springs", "Twin Spring", 2.4, spring (0.037, 0.8, -0.6, 60, 4500.0)},
        {spacesBank, "Springs", "Drip Spring", 2.8, spring (0.045, 0.84, -0.7, 90, 4000.0)},

        {spacesBank, "Large", "Parking Garage", 3.5, space (2.6, 7000.0, 0.03, 0.11, 4)},
        {spacesBank, "Large", "Warehouse", 4.2, space (3.2, 6000.0, 0.04, 0.16, 3)},
        {spacesBank, "Large", "Cathedral", 5.5, space (4.5, 5500.0, 0.05, 0.21, 3)},

        {spacesBank, "Immense", "Canyon", 8.0, space (6.0, 5000.0, 0.12, 0.6, 5)},
        {spacesBank, "Immense", "Glacier", 9.0, space (7.5, 9000.0, 0.08, 0.45, 4)},
        {spacesBank, "Immense", "Endless Cavern", 11.0, space (9.5, 3500.0, 0.1, 0.8, 4)},

        // The source tempos the impulse loader assigns to these three names.
        {motionBank, "Rhythmic", "Fall In 116bpm", 60.0 / 116.175 * 4.0 + 0.4,
         rhythm (116.175, V{0.3, 0, 0.2, 0, 0.5, 0, 0.3, 0, 0.75, 0, 0.45, 0, 1.0, 0, 0.6, 0}, 0.06, 6000.0, 0.0)},
        {motionBank, "Rhythmic", "Rolling Switches 79bpm", 60.0 / 78.8 * 4.0 + 0.4,
         rhythm (78.8, V{1.0, 0.35, 0.55, 0.35, 0.9, 0.35, 0.55, 0.35, 0.8, 0.35, 0.55, 0.35, 0.7, 0.35, 0.55, 0.35},
                 0.025, 12000.0, 0.0)},
        {motionBank, "Rhythmic", "Ticking Tacking 100bpm", 60.0 / 100.0 * 4.0 + 0.4,
         rhythm (100.0, V{1.0, 0, 0.6, 0, 0.8, 0, 0.6, 0, 0.9, 0, 0.6, 0, 0.8, 0, 0.6, 0}, 0.04, 9000.0, 1800.0)},

        {motionBank, "Textures", "Shimmer Cloud", 5.0,
         [] (Impulse& b, const juce::String& n)
         {
             TailShape t;
             // A slow 0.6 s build-up with highs decaying slowest, so the tail brightens as it
             // swells.
             t.attack = 0.6;
             t.rt60Low = 3.0;
             t.rt60Mid = 4.0;
             t.rt60High = 4.5;
             t.brightness = 15000.0;
             t.lowCut = 150.0;
             addTail (b, n, t);
             std::vector<Mode> octaves;
             for (int k = 0; k < 5; ++k)
                 octaves.push_back ({220.0 * std::pow (2.0, k) * 1.5, 3.5, 0.02 / (1 + k)});
             addModes (b, n, octaves, 0.2);
         }},
        {motionBank, "Textures", "Granular Dust", 4.0,
         [] (Impulse& b, const juce::String& n)
         {
             // Channel 7 keeps this stream apart from the per-channel streams addGrains draws
             // from.
             Random random (seedFor (n, 7));
             std::vector<Grain> grains;
             for (int k = 0; k < 420; ++k)
             {
                 // Raising the uniform to 1.6 packs grain times towards the start of the 3.6 s
                 // span, and the level falls with time as exp(-1.2·time).
                 const double time = 3.6 * std::pow (random.uniform(), 1.6);
                 grains.push_back ({time, random.range (300.0, 6000.0), random.range (0.008, 0.05),
                                    0.5 * std::exp (-time * 1.2) * random.range (0.3, 1.0)});
             }
             addGrains (b, n, grains);
         }},
        {motionBank, "Textures", "Metallic Wash", 3.5,
         [] (Impulse& b, const juce::String& n)
         {
             Random random (seedFor (n, 9));
             std::vector<Mode> modes;
             for (int k = 0; k < 48; ++k)
                 modes.push_back (
                     {250.0 * std::pow (1.0 + k * 0.37, 1.21), random.range (0.8, 3.2), random.range (0.01, 0.04)});
             addModes (b, n, modes);
             TailShape t;
             t.rt60Mid = 2.0;
             t.rt60High = 1.5;
             t.gain = 0.15;
             addTail (b, n, t);
         }},
    };
}

bool writeWav (const juce::File& file, const Impulse& buffer, juce::String& error)
{
    // Creates the folder and removes an old file first, since the stream would otherwise write
    // after existing content.
    if (!file.getParentDirectory().createDirectory() || (file.exists() && !file.deleteFile()))
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (!stream->openedOk())
    {
        error = "cannot open " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    // Stereo 24-bit WAV at fs with no metadata.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), fs, 2, 24, {}, 0));

    if (writer == nullptr)
    {
        error = "no WAV writer for " + file.getFullPathName();
        return false;
    }

    // Once the writer exists it owns the stream and deletes it; if creation failed, the unique_ptr
    // still owns and deletes it.
    stream.release();

    // The writer flushes and closes the file when it is destroyed on return.
    if (!writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    return true;
}

//==============================================================================
// The presets.

// Holds the 76 parameters so that their defaults and ranges come from the processor's own table.
class ParameterHost : public juce::AudioProcessor
{
public:
    // Only its parameter state is used: processing, programs and saved state do nothing.
    ParameterHost() = default;

    const juce::String getName() const override { return "Sorv"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Members initialise in declaration order: layout exists before references is built on it, and
    // state takes layout only after that.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    ParameterReferences references{layout};
    juce::AudioProcessorValueTreeState state{*this, nullptr, "Parameters", std::move (layout)};
};

struct PresetSpec
{
    const char* folder;
    const char* name;
    // Relative to the Impulse Responses folder; buildPreset prefixes a slash when storing it.
    const char* impulse; // "<bank>/<type>/<name>.wav"
    // Optional; when empty the convolution defaults set in buildPreset stay as they are.
    std::function<void (statedoc::ConvolutionValues&)> convolution;
    // Overrides on top of baseParameters; a preset value wins over the base one for the same id.
    std::map<juce::String, float> parameters;
    // Identity order, the effects in their default sequence; gateAfterReverb and delayIntoReverb
    // swap one neighbouring pair.
    statedoc::EffectOrder order{0, 1, 2, 3, 4, 5, 6};
    int reverbIndex = 0;
    std::function<void (statedoc::ResonanceValues&)> resonances{};
};

// Starting point of every preset: the convolution section alone, fully wet inside the section,
// the other effects switched off.
const std::map<juce::String, float>& baseParameters()
{
    // Built once on first call and shared by every preset.
    static const std::map<juce::String, float> base{
        {"convOnOff", 1.0f},    {"convMix", 100.0f},    {"dryWetMix", 35.0f}, {"gateOnOff", 0.0f},
        {"compOnOff", 0.0f},    {"dlyOnOff", 0.0f},     {"eqOnOff", 0.0f},    {"outVerbOnOff", 0.0f},
        {"outClipOnOff", 0.0f}, {"outToneOnOff", 0.0f},
    };
    return base;
}

using Conv = statedoc::ConvolutionValues;

// Returns a function that sets the free pre-delay and the given shaping values on whatever
// ConvolutionValues it receives.
std::function<void (Conv&)> conv (float preDelayMs, float diffusion = 0.0f, float lush = 0.0f, float width = 1.0f,
                                  float gain = 0.0f)
{
    return [=] (Conv& c)
    {
        c.preDelayFree = preDelayMs;
        c.diffusion = diffusion;
        c.lush = lush;
        c.stereoWidth = width;
        c.gain = gain;
    };
}

// Tempo-synced pre-delay: sets a source tempo and a pre-delay index instead of a time in
// milliseconds.
std::function<void (Conv&)> synced (float sourceBpm, int preDelayIndex, float gain = 0.0f)
{
    return [=] (Conv& c)
    {
        c.bpmSync = true;
        c.sourceBpm = sourceBpm;
        c.preDelay = preDelayIndex;
        c.gain = gain;
    };
}

std::function<void (Conv&)> reversed (float start, float end, float fadeIn, float gain)
{
    return [=] (Conv& c)
    {
        c.reverse = true;
        c.start = start;
        c.end = end;
        c.fadeIn = fadeIn;
        // Every reversed preset gets the same fade-out of 0.02.
        c.fadeOut = 0.02f;
        c.gain = gain;
    };
}

std::vector<PresetSpec> presetSpecs()
{
    const statedoc::EffectOrder gateAfterReverb{0, 2, 1, 3, 4, 5, 6};
    const statedoc::EffectOrder delayIntoReverb{0, 1, 3, 2, 4, 5, 6};

    return {
        {"Reverbs/Rooms", "Small Room", "Kallowen Spaces/Rooms/Small Room.wav", conv (0.0f), {{"dryWetMix", 25.0f}}},
        {"Reverbs/Rooms",
         "Wood Room",
         "Kallowen Spaces/Rooms/Wood Room.wav",
         conv (5.0f, 0.2f),
         {{"dryWetMix", 30.0f}}},
        {"Reverbs/Rooms", "Drum Room", "Kallowen Spaces/Rooms/Drum Room.wav", conv (0.0f), {{"dryWetMix", 35.0f}}},

        {"Reverbs/Halls", "Concert Hall", "Kallowen Spaces/Halls/Concert Hall.wav", conv (20.0f, 0.2f), {}},
        {"Reverbs/Halls",
         "Chamber Hall",
         "Kallowen Spaces/Halls/Chamber Hall.wav",
         conv (12.0f, 0.1f),
         {{"dryWetMix", 30.0f}}},

        {"Reverbs/Large",
         "Warehouse",
         "Kallowen Spaces/Large/Warehouse.wav",
         conv (30.0f, 0.2f),
         {{"dryWetMix", 30.0f}}},
        {"Reverbs/Large", "Cathedral", "Kallowen Spaces/Large/Cathedral.wav", conv (40.0f, 0.3f, 0.1f, 1.2f), {}},

        {"Reverbs/Immense", "Canyon", "Kallowen Spaces/Immense/Canyon.wav", conv (60.0f, 0.2f), {{"dryWetMix", 30.0f}}},
        {"Reverbs/Immense",
         "Endless Cavern",
         "Kallowen Spaces/Immense/Endless Cavern.wav",
         conv (80.0f, 0.4f, 0.2f, 1.3f),
         {{"dryWetMix", 40.0f}}},

        {"Reverbs/Plates",
         "Bright Plate",
         "Kallowen Spaces/Plates/Bright Plate.wav",
         conv (10.0f),
         {{"dryWetMix", 30.0f}}},
        {"Reverbs/Plates",
         "Vintage Plate",
         "Kallowen Spaces/Plates/Vintage Plate.wav",
         conv (25.0f),
         {{"dryWetMix", 30.0f}}},

        {"Reverbs/Springs",
         "Tight Spring",
         "Kallowen Spaces/Springs/Tight Spring.wav",
         conv (0.0f),
         {{"dryWetMix", 30.0f}}},
        {"Reverbs/Springs",
         "Drip Spring",
         "Kallowen Spaces/Springs/Drip Spring.wav",
         conv (0.0f),
         {{"dryWetMix", 40.0f}}},

        {"Guitar",
         "Surf Spring",
         "Kallowen Spaces/Springs/Twin Spring.wav",
         conv (0.0f),
         {{"dryWetMix", 45.0f}, {"eqOnOff", 1.0f}, {"eqLowGain", -4.0f}, {"eqLowFreq", 150.0f}}},
        {"Guitar",
         "Ambient Guitar",
         "Kallowen Spaces/Halls/Lush Hall.wav",
         conv (30.0f, 0.3f, 0.4f, 1.4f),
         {{"dryWetMix", 40.0f}, {"dlyOnOff", 1.0f}, {"dlyTempoTime", 10.0f}, {"dlyMix", 25.0f}, {"dlyFeedback", 35.0f}},
         delayIntoReverb},
        {"Guitar", "Amp Room", "Kallowen Spaces/Rooms/Wood Room.wav", conv (0.0f), {{"dryWetMix", 20.0f}}},

        {"Drums",
         "Gated Room",
         "Kallowen Spaces/Rooms/Drum Room.wav",
         conv (0.0f, 0.0f, 0.0f, 1.0f, 3.0f),
         {{"dryWetMix", 45.0f},
          {"gateOnOff", 1.0f},
          {"gateThreshold", -30.0f},
          {"gateRelease", 80.0f},
          {"gateAttack", 1.0f}},
         gateAfterReverb},
        {"Drums",
         "Snare Plate",
         "Kallowen Spaces/Plates/Bright Plate.wav",
         conv (15.0f),
         {{"dryWetMix", 30.0f}, {"compOnOff", 1.0f}, {"compThreshold", -18.0f}, {"compRatio", 3.0f}}},
        {"Drums",
         "Ticking Room",
         "Kallowen Motion/Rhythmic/Ticking Tacking 100bpm.wav",
         synced (100.0f, 0),
         {{"dryWetMix", 30.0f}}},

        {"Vocals",
         "Vocal Plate",
         "Kallowen Spaces/Plates/Vintage Plate.wav",
         conv (40.0f),
         {{"dryWetMix", 25.0f}, {"eqOnOff", 1.0f}, {"eqLowGain", -6.0f}, {"eqLowFreq", 250.0f}}},
        {"Vocals", "Vocal Hall", "Kallowen Spaces/Halls/Chamber Hall.wav", conv (60.0f, 0.2f), {{"dryWetMix", 25.0f}}},
        {"Vocals", "Vocal Booth", "Kallowen Spaces/Rooms/Vocal Booth.wav", conv (0.0f), {{"dryWetMix", 20.0f}}},

        {"Creative Textures",
         "Lush Synth Hall",
         "Kallowen Spaces/Halls/Lush Hall.wav",
         conv (25.0f, 0.5f, 0.6f, 1.5f, 1.0f),
         {{"dryWetMix", 45.0f}}},
        {"Creative Textures",
         "Shimmer Pad",
         "Kallowen Motion/Textures/Shimmer Cloud.wav",
         conv (30.0f, 0.4f, 0.5f, 1.6f),
         {{"dryWetMix", 50.0f}}},
        {"Creative Textures",
         "Octave Cloud",
         "Kallowen Motion/Textures/Shimmer Cloud.wav",
         [] (Conv& c)
         {
             // Applies the plain settings first, then raises the pitch by 12 on top.
             conv (20.0f, 0.6f, 0.3f, 1.5f) (c);
             c.pitch = 12.0;
         },
         {{"dryWetMix", 40.0f}}},
        {"Creative Textures",
         "Metal Dust",
         "Kallowen Motion/Textures/Metallic Wash.wav",
         [] (Conv& c)
         {
             conv (10.0f, 0.3f, 0.2f) (c);
             c.resonanceDamping = 1.0f;
         },
         {{"dryWetMix", 40.0f}},
         {0, 1, 2, 3, 4, 5, 6},
         0,
         [] (statedoc::ResonanceValues& r)
         {
             // Five bands, with the top one bypassed.
             r.freq = {600.0f, 1250.0f, 2500.0f, 4200.0f, 7000.0f};
             r.gain = {0.4f, 0.5f, 0.5f, 0.6f, 1.0f};
             r.bypass = {false, false, false, false, true};
         }},

        {"Creative Echoes",
         "Fall In Echoes",
         "Kallowen Motion/Rhythmic/Fall In 116bpm.wav",
         synced (116.175f, 0),
         {{"dryWetMix", 40.0f}, {"dlyOnOff", 1.0f}, {"dlyTempoTime", 11.0f}, {"dlyMix", 20.0f}}},
        {"Creative Echoes",
         "Rolling Switches",
         "Kallowen Motion/Rhythmic/Rolling Switches 79bpm.wav",
         synced (78.8f, 0),
         {{"dryWetMix", 40.0f}}},
        {"Creative Echoes",
         "Ping Pong Room",
         "Kallowen Spaces/Rooms/Small Room.wav",
         conv (0.0f, 0.2f),
         {{"dryWetMix", 40.0f},
          {"dlyOnOff", 1.0f},
          {"dlyTempoTime", 7.0f},
          {"dlyTimeWidth", 60.0f},
          {"dlyFeedback", 45.0f},
          {"dlyMix", 35.0f}},
         delayIntoReverb},

        {"Reverses",
         "Reverse Hall",
         "Kallowen Spaces/Halls/Concert Hall.wav",
         reversed (0.0f, 0.45f, 0.1f, 2.0f),
         {{"dryWetMix", 40.0f}}},
        {"Reverses",
         "Reverse Plate",
         "Kallowen Spaces/Plates/Dark Plate.wav",
         reversed (0.0f, 0.5f, 0.05f, 2.0f),
         {{"dryWetMix", 40.0f}}},
        {"Reverses",
         "Reverse Swell",
         "Kallowen Spaces/Immense/Canyon.wav",
         reversed (0.02f, 0.2f, 0.2f, 3.0f),
         {{"dryWetMix", 45.0f}}},
    };
}

statedoc::ResonanceValues defaultResonances()
{
    statedoc::ResonanceValues r;

    for (size_t i = 0; i < r.freq.size(); ++i)
    {
        // Frequencies step by 2400: 2400, 4800, 7200 and so on, each at gain 1 and bypassed, so
        // presets without their own resonances have them all off.
        r.freq[i] = (float)(i + 1) * 48000.0f / 20.0f;
        r.gain[i] = 1.0f;
        r.bypass[i] = true;
    }

    return r;
}

std::unique_ptr<juce::XmlElement> buildPreset (ParameterHost& host, const PresetSpec& preset, juce::String& error)
{
    // A copy of the host's tree, so every preset starts from the processor's defaults and no
    // preset's values leak into the next.
    auto tree = host.state.copyState();
    auto parameters = baseParameters();

    for (const auto& [id, value] : preset.parameters)
        parameters[id] = value;

    // Every id must match both a child of the tree and a parameter; the first unknown id fails the
    // whole preset with an error and a null result.
    for (const auto& [id, value] : parameters)
    {
        auto child = tree.getChildWithProperty ("id", id);
        auto* parameter = host.state.getParameter (id);

        if (!child.isValid() || parameter == nullptr)
        {
            error = "unknown parameter " + id;
            return {};
        }

        const auto& range = parameter->getNormalisableRange();
        // The value is clamped to the parameter's range and stored unnormalised; a value outside
        // the range is written as the nearest end.
        child.setProperty ("value", juce::jlimit (range.start, range.end, value), nullptr);
    }

    auto document = tree.createXml();

    // Defaults for the convolution section, set before the preset's own function so it only needs
    // to change what differs.
    Conv c;
    c.impulseFileName = juce::String ("/") + preset.impulse;
    c.bpmSync = false;
    c.sourceBpm = 120.0f;
    c.size = 1.0;
    c.end = 1.0f;
    c.preDelayFree = 0.0f;
    c.stereoWidth = 1.0f;
    c.stereoWidthLow = 1.0f;

    if (preset.convolution)
        preset.convolution (c);

    auto resonances = defaultResonances();

    if (preset.resonances)
        preset.resonances (resonances);

    // The convolution, order and resonance settings go into the document as attributes and
    // children next to the parameter tree.
    document->setAttribute ("reverbImpulseIndex", preset.reverbIndex);
    statedoc::addConvolutionSettings (*document, c);
    statedoc::addEffectOrder (*document, preset.order);
    statedoc::addResonances (*document, resonances);
    document->setAttribute ("presetName", preset.name);
    document->setAttribute ("pluginVersion", 100);
    document->setAttribute ("pluginID", "Sorv");
    document->setAttribute ("factoryContent", "1");
    return document;
}
} // namespace

juce::StringArray presetFolders()
{
    // The same folders presetSpecs writes into.
    return {"Reverbs/Rooms",  "Reverbs/Halls",     "Reverbs/Large",   "Reverbs/Immense",
            "Reverbs/Plates", "Reverbs/Springs",   "Guitar",          "Drums",
            "Vocals",         "Creative Textures", "Creative Echoes", "Reverses"};
}

juce::StringArray impulseTypes()
{
    // The same type folders impulseSpecs writes into.
    return {"Rooms", "Halls", "Plates", "Springs", "Large", "Immense", "Rhythmic", "Textures"};
}

Summary generate (const juce::File& root)
{
    Summary summary;
    const auto impulseFolder = root.getChildFile ("Impulse Responses");
    const auto presetFolder = root.getChildFile ("Presets");

    // Impulses come first, because the preset loop below checks each preset's impulse on disk.
    for (const auto& entry : impulseSpecs())
    {
        const juce::String name (entry.name);
        auto buffer = makeImpulse (entry.seconds);
        entry.build (buffer, name);
        // Normalised and faded only after the build, so the peak counts every layer.
        finish (buffer);

        const auto file =
            impulseFolder.getChildFile (entry.bank).getChildFile (entry.type).getChildFile (name + ".wav");

        // The first write that fails stops generation with its message in summary.error; counts
        // show how many files were written before it.
        if (!writeWav (file, buffer, summary.error))
            return summary;

        ++summary.impulseCount;
    }

    // One host serves every preset; buildPreset only reads its state.
    ParameterHost host;

    for (const auto& entry : presetSpecs())
    {
        const auto impulse = impulseFolder.getChildFile (entry.impulse);

        // A preset that names an impulse no spec produced stops generation here, before anything
        // is written for it.
        if (!impulse.existsAsFile())
        {
            summary.error = juce::String ("preset ") + entry.name + " names a missing impulse " + entry.impulse;
            return summary;
        }

        auto document = buildPreset (host, entry, summary.error);

        if (document == nullptr)
            return summary;

        const auto file = presetFolder.getChildFile (entry.folder).getChildFile (juce::String (entry.name) + ".kwfx");

        if (!file.getParentDirectory().createDirectory() || !document->writeTo (file))
        {
            summary.error = "cannot write " + file.getFullPathName();
            return summary;
        }

        ++summary.presetCount;
    }

    // Set only after every impulse and preset file has been written.
    summary.ok = true;
    return summary;
}
} // namespace factorylibrary
