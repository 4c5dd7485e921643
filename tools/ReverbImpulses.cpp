// Writes the seven built-in reverb impulses as stereo 48 kHz WAV files into a folder.
// Standard library only: the plug-in embeds these files, so this program cannot link the plug-in's code.
// The output depends only on this source: the same build gives the same files.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr double speedOfSound = 343.0;

using Channel = std::vector<double>;

struct Stereo
{
    explicit Stereo (int frames) : left ((size_t)frames, 0.0), right ((size_t)frames, 0.0) {}

    Channel& operator[] (int channel) { return channel == 0 ? left : right; }
    int frames() const { return (int)left.size(); }

    Channel left, right;
};

//==============================================================================
// PCG32: small, fast and identical on every platform.
class Pcg32
{
public:
    explicit Pcg32 (std::uint64_t seed) : state (seed * 6364136223846793005ull + 1442695040888963407ull) { next(); }

    std::uint32_t next()
    {
        const std::uint64_t old = state;
        state = old * 6364136223846793005ull + 1442695040888963407ull;
        const auto xorShifted = (std::uint32_t) (((old >> 18u) ^ old) >> 27u);
        const auto rotation = (std::uint32_t) (old >> 59u);
        return (xorShifted >> rotation) | (xorShifted << ((32u - rotation) & 31u));
    }

    double uniform() { return next() * (1.0 / 4294967296.0); } // [0, 1)
    double between (double low, double high) { return low + (high - low) * uniform(); }

    // Approximately normal with unit variance (sum of six uniforms).
    double gaussian()
    {
        double sum = 0.0;

        for (int i = 0; i < 6; ++i)
            sum += uniform();

        return (sum - 3.0) * std::sqrt (2.0);
    }

private:
    std::uint64_t state;
};

//==============================================================================
// First-order filters by the bilinear transform.
struct FirstOrder
{
    double b0 = 1.0, b1 = 0.0, a1 = 0.0, x1 = 0.0, y1 = 0.0;

    static double warp (double hz) { return std::tan (pi * std::clamp (hz, 1.0, 0.49 * fs) / fs); }

    void lowPass (double hz)
    {
        const double k = warp (hz);
        b0 = b1 = k / (1.0 + k);
        a1 = (k - 1.0) / (k + 1.0);
    }

    void highPass (double hz)
    {
        const double k = warp (hz);
        b0 = 1.0 / (1.0 + k);
        b1 = -b0;
        a1 = (k - 1.0) / (k + 1.0);
    }

    // Unity gain at every frequency; a positive coefficient delays low frequencies more than high ones.
    void allPass (double coefficient)
    {
        b0 = coefficient;
        b1 = 1.0;
        a1 = coefficient;
    }

    double process (double x)
    {
        const double y = b0 * x + b1 * x1 - a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};

void filterInPlace (Channel& samples, FirstOrder filter)
{
    for (auto& x : samples)
        x = filter.process (x);
}

double decayPerSample (double rt60) { return std::pow (10.0, -3.0 / (rt60 * fs)); }

//==============================================================================
// Early reflections of a rectangular room by mirror images of the source, heard by two
// microphones. Each wall order is darker than the one before.
struct Room
{
    double size[3];           // metres
    double source[3];         // metres
    double listener[3];       // centre between the microphones
    double micSpacing = 0.6;  // metres, along the room's width
    double reflectance = 0.8; // pressure kept at each wall
    int maxOrder = 4;
    double brightness = 9000.0; // low-pass of the first order, Hz
    double scatter = 0.0;       // random time offset of each image, seconds (diffusing surfaces)
    double preDelay = 0.0;      // seconds between the direct sound and the reflections
    double level = 1.0;
};

double imageCoordinate (int index, double length, double position)
{
    const bool odd = (index % 2) != 0;
    return index * length + (odd ? length - position : position);
}

void addEarlyReflections (Stereo& out, const Room& room, std::uint64_t seed)
{
    const int k = room.maxOrder;

    for (int channel = 0; channel < 2; ++channel)
    {
        Pcg32 random (seed + 101u * (std::uint64_t)channel);
        double mic[3] = {room.listener[0], room.listener[1], room.listener[2]};
        mic[1] += (channel == 0 ? -0.5 : 0.5) * room.micSpacing;

        double direct = 0.0;

        for (int axis = 0; axis < 3; ++axis)
            direct += (room.source[axis] - mic[axis]) * (room.source[axis] - mic[axis]);

        direct = std::max (0.5, std::sqrt (direct));

        std::vector<Channel> byOrder ((size_t)k + 1, Channel ((size_t)out.frames(), 0.0));

        for (int i = -k; i <= k; ++i)
            for (int j = -k; j <= k; ++j)
                for (int l = -k; l <= k; ++l)
                {
                    const int order = std::abs (i) + std::abs (j) + std::abs (l);

                    // The direct sound is the dry path's job.
                    if (order == 0 || order > k)
                        continue;

                    const double image[3] = {imageCoordinate (i, room.size[0], room.source[0]),
                                             imageCoordinate (j, room.size[1], room.source[1]),
                                             imageCoordinate (l, room.size[2], room.source[2])};
                    double distance = 0.0;

                    for (int axis = 0; axis < 3; ++axis)
                        distance += (image[axis] - mic[axis]) * (image[axis] - mic[axis]);

                    distance = std::sqrt (distance);
                    const double jitter = room.scatter * random.between (-1.0, 1.0);
                    // Time zero is the arrival of the direct sound.
                    const double position =
                        std::max (0.0, ((distance - direct) / speedOfSound + room.preDelay + jitter) * fs);
                    const double amplitude = room.level * std::pow (room.reflectance, order) * direct / distance;
                    const auto index = (size_t)position;
                    const double fraction = position - (double)index;

                    if (index + 1 < byOrder[(size_t)order].size())
                    {
                        byOrder[(size_t)order][index] += amplitude * (1.0 - fraction);
                        byOrder[(size_t)order][index + 1] += amplitude * fraction;
                    }
                }

        for (int order = 1; order <= k; ++order)
        {
            FirstOrder tone;
            tone.lowPass (room.brightness * std::pow (0.72, order - 1));
            auto& taps = byOrder[(size_t)order];
            filterInPlace (taps, tone);

            auto& target = out[channel];

            for (size_t n = 0; n < taps.size(); ++n)
                target[n] += taps[n];
        }
    }
}

//==============================================================================
// The diffuse tail: decaying noise whose brightness falls as the high frequencies die away faster,
// with an optional longer-lived bass.
struct Tail
{
    double onset = 0.0;    // seconds
    double buildUp = 0.01; // seconds to reach full density
    double rt60 = 1.0;     // mid frequencies
    double rt60High = 0.6; // above the brightness corner
    double rt60Low = 1.0;  // below about 200 Hz
    double brightness = 10000.0;
    double lowCut = 40.0;
    double correlation = 0.1; // between the channels
    double level = 0.1;
};

void addTail (Stereo& out, const Tail& tail, std::uint64_t seed)
{
    const int first = (int)std::lround (tail.onset * fs);
    const int length = out.frames() - first;

    if (length <= 0)
        return;

    Pcg32 shared (seed), own[2]{Pcg32 (seed + 7u), Pcg32 (seed + 13u)}, bass (seed + 29u);
    const double mixOwn = std::sqrt (1.0 - tail.correlation * tail.correlation);

    // Cutoff that falls at the rate by which the highs decay faster than the mids.
    const double extraHighDecayDb = std::max (0.0, 60.0 / tail.rt60High - 60.0 / tail.rt60);
    const double extraLowDecayDb = 60.0 / tail.rt60Low - 60.0 / tail.rt60;

    FirstOrder bright[2], bassTone[2], cut[2];
    const double midDecay = decayPerSample (tail.rt60);
    const double lowDecay = decayPerSample (tail.rt60Low);
    const double build = std::exp (-1.0 / (std::max (1.0e-4, tail.buildUp) * fs));

    for (int channel = 0; channel < 2; ++channel)
    {
        bassTone[channel].lowPass (200.0);
        cut[channel].highPass (tail.lowCut);
    }

    double envelope = 1.0, lowEnvelope = 1.0, growth = 1.0;

    for (int n = 0; n < length; ++n)
    {
        const double seconds = n / fs;
        const double corner = std::max (400.0, tail.brightness * std::pow (10.0, -seconds * extraHighDecayDb / 20.0));
        const double common = shared.gaussian();
        const double bassNoise = bass.gaussian();

        for (int channel = 0; channel < 2; ++channel)
        {
            if (n % 16 == 0)
                bright[channel].lowPass (corner);

            const double noise = tail.correlation * common + mixOwn * own[channel].gaussian();
            double value = bright[channel].process (noise) * envelope;

            // The bass lives longer (or shorter) than the mids by the difference of the two envelopes.
            if (extraLowDecayDb != 0.0)
                value += bassTone[channel].process (bassNoise) * (lowEnvelope - envelope) * 1.5;

            out[channel][(size_t)(first + n)] += tail.level * (1.0 - growth) * cut[channel].process (value);
        }

        envelope *= midDecay;
        lowEnvelope *= lowDecay;
        growth *= build;
    }
}

// A plate spreads an impulse over time by frequency: the highs arrive first.
void disperse (Stereo& out, int stages, double coefficient)
{
    for (int channel = 0; channel < 2; ++channel)
        for (int s = 0; s < stages; ++s)
        {
            FirstOrder stage;
            stage.allPass (coefficient * (channel == 0 ? 1.0 : 0.97));
            filterInPlace (out[channel], stage);
        }
}

//==============================================================================
// A spring: a delay loop whose chain of all-pass stages turns every round trip into a falling chirp.
struct Spring
{
    double roundTrip[2] = {0.0317, 0.0373}; // seconds, one spring per channel
    double rt60 = 3.0;
    int stages = 90;
    double dispersion = 0.62;
    double brightness = 4200.0;
    double lowCut = 110.0;
    double level = 1.0;
};

void addSprings (Stereo& out, const Spring& spring, std::uint64_t seed)
{
    for (int channel = 0; channel < 2; ++channel)
    {
        Pcg32 random (seed + 3u * (std::uint64_t)channel);
        const int delay = (int)std::lround (spring.roundTrip[channel] * fs);
        const double loopGain = std::pow (10.0, -3.0 * spring.roundTrip[channel] / spring.rt60);
        std::vector<double> line ((size_t)delay, 0.0);
        std::vector<FirstOrder> chain ((size_t)spring.stages);

        for (auto& stage : chain)
            stage.allPass (spring.dispersion * random.between (0.97, 1.0));

        FirstOrder tone, cut;
        tone.lowPass (spring.brightness);
        cut.highPass (spring.lowCut);

        size_t position = 0;
        auto& target = out[channel];

        for (int n = 0; n < out.frames(); ++n)
        {
            const double delayed = line[position];
            double trip = cut.process (tone.process (delayed));

            for (auto& stage : chain)
                trip = stage.process (trip);

            // A short noise burst excites the springs, as a tap on the tank would.
            const double excitation = n < 48 ? random.gaussian() * (1.0 - n / 48.0) : 0.0;
            line[position] = excitation + loopGain * trip;
            target[(size_t)n] += spring.level * trip;
            position = (position + 1) % line.size();
        }
    }
}

//==============================================================================
void finish (Stereo& out, double peak)
{
    // A short fade ends the impulse at exactly zero; the level sets the file's peak.
    const int fade = out.frames() / 20;
    double largest = 0.0;

    for (int channel = 0; channel < 2; ++channel)
    {
        FirstOrder dcBlock;
        dcBlock.highPass (15.0);
        filterInPlace (out[channel], dcBlock);

        for (int i = 0; i < fade; ++i)
            out[channel][(size_t)(out.frames() - 1 - i)] *= 0.5 - 0.5 * std::cos (pi * i / fade);

        for (double x : out[channel])
            largest = std::max (largest, std::abs (x));
    }

    if (largest > 0.0)
        for (int channel = 0; channel < 2; ++channel)
            for (auto& x : out[channel])
                x *= peak / largest;
}

Stereo makePlate (int frames)
{
    Stereo out (frames);
    Tail tail;
    tail.buildUp = 0.002;
    tail.rt60 = 1.9;
    tail.rt60High = 1.5;
    tail.rt60Low = 1.6;
    tail.brightness = 14000.0;
    tail.lowCut = 140.0;
    tail.correlation = 0.05;
    addTail (out, tail, 0x504c41544500ull);
    disperse (out, 24, 0.55);
    finish (out, 0.5);
    return out;
}

Stereo makeSpring (int frames)
{
    Stereo out (frames);
    addSprings (out, Spring{}, 0x535052494e47ull);
    finish (out, 0.9);
    return out;
}

Stereo makeRoom (int frames, const Room& room, const Tail& tail, std::uint64_t seed)
{
    Stereo out (frames);
    addEarlyReflections (out, room, seed);
    addTail (out, tail, seed + 1000u);
    finish (out, 0.5);
    return out;
}

Stereo makeAmbience (int frames)
{
    // A small, lively room: mostly early reflections and a short, quiet tail.
    Room room{{6.0, 4.5, 3.0}, {2.0, 2.6, 1.5}, {4.2, 2.2, 1.6}};
    room.micSpacing = 0.4;
    room.reflectance = 0.78;
    room.maxOrder = 6;
    room.brightness = 11000.0;
    room.level = 1.0;

    Tail tail;
    tail.onset = 0.012;
    tail.buildUp = 0.015;
    tail.rt60 = 0.55;
    tail.rt60High = 0.35;
    tail.rt60Low = 0.5;
    tail.brightness = 9000.0;
    tail.level = 0.035;
    return makeRoom (frames, room, tail, 0x414d4249ull);
}

Stereo makeStudio (int frames)
{
    // A treated recording room: tight, damped highs, little bass build-up.
    Room room{{8.0, 6.0, 3.5}, {2.5, 3.3, 1.4}, {5.5, 2.8, 1.5}};
    room.micSpacing = 0.5;
    room.reflectance = 0.65;
    room.maxOrder = 5;
    room.brightness = 7500.0;

    Tail tail;
    tail.onset = 0.015;
    tail.buildUp = 0.02;
    tail.rt60 = 0.7;
    tail.rt60High = 0.4;
    tail.rt60Low = 0.6;
    tail.brightness = 6500.0;
    tail.lowCut = 60.0;
    tail.level = 0.045;
    return makeRoom (frames, room, tail, 0x53545544ull);
}

Stereo makeLibrary (int frames)
{
    // A large, quiet room full of shelves: diffuse, dark, moderate decay.
    Room room{{16.0, 10.0, 4.5}, {4.0, 4.0, 1.6}, {11.0, 5.5, 1.6}};
    room.micSpacing = 0.7;
    room.reflectance = 0.7;
    room.maxOrder = 5;
    room.brightness = 4500.0;
    room.scatter = 0.0025;

    Tail tail;
    tail.onset = 0.02;
    tail.buildUp = 0.04;
    tail.rt60 = 0.95;
    tail.rt60High = 0.45;
    tail.rt60Low = 1.0;
    tail.brightness = 3800.0;
    tail.correlation = 0.05;
    tail.level = 0.05;
    return makeRoom (frames, room, tail, 0x4c494252ull);
}

Stereo makeSoundStage (int frames)
{
    // A tall, wide stage: sparse, late first reflections and an even, open decay.
    Room room{{32.0, 24.0, 12.0}, {10.0, 12.0, 2.0}, {20.0, 11.0, 2.0}};
    room.micSpacing = 1.2;
    room.reflectance = 0.72;
    room.maxOrder = 4;
    room.brightness = 10000.0;
    room.preDelay = 0.012;

    Tail tail;
    tail.onset = 0.035;
    tail.buildUp = 0.05;
    tail.rt60 = 1.15;
    tail.rt60High = 0.8;
    tail.rt60Low = 1.1;
    tail.brightness = 9000.0;
    tail.correlation = 0.15;
    tail.level = 0.05;
    return makeRoom (frames, room, tail, 0x53544147ull);
}

Stereo makeConcertHall (int frames)
{
    // A large hall: a clear gap before the first reflections, a warm, long decay with a lasting bass.
    Room room{{42.0, 27.0, 17.0}, {8.0, 13.5, 1.8}, {30.0, 13.5, 2.5}};
    room.micSpacing = 1.5;
    room.reflectance = 0.82;
    room.maxOrder = 4;
    room.brightness = 8000.0;
    room.scatter = 0.001;
    room.preDelay = 0.022;

    Tail tail;
    tail.onset = 0.045;
    tail.buildUp = 0.08;
    tail.rt60 = 2.3;
    tail.rt60High = 1.4;
    tail.rt60Low = 2.8;
    tail.brightness = 7000.0;
    tail.correlation = 0.1;
    tail.level = 0.03;
    return makeRoom (frames, room, tail, 0x48414c4cull);
}

//==============================================================================
// WAV writing, little-endian whatever the host.
void put16 (std::vector<unsigned char>& bytes, unsigned value)
{
    bytes.push_back ((unsigned char)(value & 0xff));
    bytes.push_back ((unsigned char)((value >> 8) & 0xff));
}

void put32 (std::vector<unsigned char>& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back ((unsigned char)((value >> shift) & 0xff));
}

void putTag (std::vector<unsigned char>& bytes, const char* tag) { bytes.insert (bytes.end(), tag, tag + 4); }

std::vector<unsigned char> encodeWav (Stereo& audio, bool pcm24)
{
    const unsigned bytesPerSample = pcm24 ? 3 : 4;
    const auto dataBytes = (std::uint32_t) (audio.frames() * 2 * bytesPerSample);
    std::vector<unsigned char> bytes;
    bytes.reserve (dataBytes + 64);

    putTag (bytes, "RIFF");
    put32 (bytes, 4 + (8 + 16) + (8 + dataBytes));
    putTag (bytes, "WAVE");
    putTag (bytes, "fmt ");
    put32 (bytes, 16);
    put16 (bytes, pcm24 ? 1 : 3); // integer PCM or IEEE float
    put16 (bytes, 2);
    put32 (bytes, (std::uint32_t)fs);
    put32 (bytes, (std::uint32_t)fs * 2 * bytesPerSample);
    put16 (bytes, 2 * bytesPerSample);
    put16 (bytes, 8 * bytesPerSample);
    putTag (bytes, "data");
    put32 (bytes, dataBytes);

    for (int n = 0; n < audio.frames(); ++n)
        for (int channel = 0; channel < 2; ++channel)
        {
            const double x = std::clamp (audio[channel][(size_t)n], -1.0, 1.0);

            if (pcm24)
            {
                const auto value = (std::int32_t)std::lround (x * 8388607.0);
                const auto bits = (std::uint32_t)value;
                bytes.push_back ((unsigned char)(bits & 0xff));
                bytes.push_back ((unsigned char)((bits >> 8) & 0xff));
                bytes.push_back ((unsigned char)((bits >> 16) & 0xff));
            }
            else
            {
                const auto value = (float)x;
                std::uint32_t bits;
                std::memcpy (&bits, &value, sizeof bits);
                put32 (bytes, bits);
            }
        }

    return bytes;
}

struct ImpulseKind
{
    const char* file;
    int frames;
    bool pcm24;
    Stereo (*make) (int);
};

const ImpulseKind impulses[] = {
    {"plateImpulse.wav", 106176, false, makePlate},
    {"springImpulse.wav", 216166, true, makeSpring},
    {"ambienceImpulse.wav", 62971, false, makeAmbience},
    {"studioImpulse.wav", 78237, false, makeStudio},
    {"libraryImpulse.wav", 71896, false, makeLibrary},
    {"soundStageImpulse.wav", 76929, false, makeSoundStage},
    {"concertHallImpulse.wav", 167767, false, makeConcertHall},
};
} // namespace

// Usage: SorvReverbImpulses <existing output folder>
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << (argc > 0 ? argv[0] : "SorvReverbImpulses") << " <output folder>\n";
        return 2;
    }

    const std::string folder = argv[1];

    for (const auto& kind : impulses)
    {
        auto audio = kind.make (kind.frames);
        const auto bytes = encodeWav (audio, kind.pcm24);
        const std::string path = folder + "/" + kind.file;
        std::ofstream file (path, std::ios::binary | std::ios::trunc);
        file.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize)bytes.size());

        if (!file)
        {
            std::cerr << "cannot write " << path << "\n";
            return 1;
        }
    }

    return 0;
}
