#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// Short-time spectrum of an impulse response (1024-point frames, hop 512) and detection of up to five
// resonances. Pure function of the samples and their rate; the editor turns the result into its picture
// and the damper's resonance list.
namespace impulse_analysis
{
constexpr int frameSize = 1024;
constexpr int hopSize = 512;
constexpr int numBins = 512;
constexpr int pictureRows = 152;
constexpr int gridPoints = 200;
constexpr int maxResonances = 5;
constexpr float noRatio = -1138.0f;

// Row r (0 at the bottom) of the picture shows this frequency.
float rowFrequency (int row) noexcept;
// Point k of the resonance grid.
float gridFrequency (int k) noexcept;
// Linear interpolation of a 512-bin spectrum at frequency f (neighbour of bin 511 is bin 0).
float valueAt (const float* spectrum, float frequency, double sampleRate) noexcept;

struct Candidate
{
    float frequency = 0.0f;
    float ratio = noRatio; // prominence; noRatio when none could be measured
    bool hasRatio() const noexcept { return ratio != noRatio; }
    float gain() const noexcept { return 0.25f / ratio; }
};

struct Slot
{
    float frequency = 0.0f;
    float gain = 1.0f;
    bool bypass = true;
};

struct Result
{
    bool analysed = false; // false: empty or cleared impulse, nothing to draw
    int columns = 0;       // one per frame
    // Level in dB (-100 floor) of column c, row r at levels[c * pictureRows + r].
    std::vector<float> levels;
    float minimumDb = 1.0f, maximumDb = 0.0f;
    std::array<float, numBins> peakSpectrum{};
    std::array<float, numBins> averageSpectrum{};
    // Kept candidates (at most five), ascending in frequency.
    std::vector<Candidate> resonances;

    float levelAt (int column, int row) const noexcept { return levels[(size_t)(column * pictureRows + row)]; }
    // Opacity 0..255 of the picture at column c, row r: loud parts transparent, quiet parts opaque.
    juce::uint8 alphaAt (int column, int row) const noexcept;
};

// Analyses the impulse (any channel count; two or more channels are summed from the first two and
// renormalised). Detection runs only when asked.
Result analyse (const juce::AudioBuffer<float>& impulse, double sampleRate, bool detectResonances);

// The five damper slots for the kept candidates at the damper's sample rate: a slot is used only for a
// candidate with a ratio strictly between 20 Hz and 0.49 × rate; the others are bypassed with gain 1 and keep
// previousFrequencies.
std::array<Slot, maxResonances> slotsFor (const std::vector<Candidate>& resonances, float damperSampleRate,
                                          const std::array<float, maxResonances>& previousFrequencies);
} // namespace impulse_analysis
