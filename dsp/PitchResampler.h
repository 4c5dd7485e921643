#pragma once

#include <array>
#include <vector>

// Reads a stereo signal at a fixed speed (input samples per output sample) through a windowed-sinc
// interpolator, band-limited to the slower of the two rates: ahead of a time stretch by the same
// factor it shifts the pitch. One kernel table per whole semitone from -12 to +12, built once per
// process and shared by every resampler; choosing a pitch neither allocates nor computes coefficients.
class PitchResampler
{
public:
    static constexpr int lowestSemitone = -12, highestSemitone = 12;

    // Takes the shared tables (built by the first call in the process) and allocates the history.
    // Not real-time safe.
    void prepare();

    // Selects the speed 2^(semitones / 12) and clears the history; the first output is aligned with
    // the first input, getDelay() input samples later.
    void setSemitones (int semitones) noexcept;
    void reset() noexcept;

    // Pushes one sample per channel; calls emit (left, right) for each output it completes: none,
    // one or two at these speeds.
    template <typename Emit>
    void push (float left, float right, Emit&& emit) noexcept
    {
        write (left, right);

        while (position + halfTaps <= (double)written - 1.0)
        {
            float l = 0.0f, r = 0.0f;
            read (l, r);
            emit (l, r);
            position += speed;
        }
    }

    // Input samples between an input and the output aligned with it.
    int getDelay() const noexcept { return halfTaps; }

private:
    static constexpr int phases = 256;
    static constexpr int baseHalfTaps = 16;
    static constexpr int historySize = 256; // > the longest kernel, a power of two

    struct Kernel
    {
        int halfTaps = 0;
        std::vector<float> coefficients; // (phases + 1) rows of 2 * halfTaps taps
    };

    using Kernels = std::array<Kernel, highestSemitone - lowestSemitone + 1>;
    static Kernels buildKernels();

    void write (float left, float right) noexcept;
    void read (float& left, float& right) const noexcept;

    const Kernels* kernels = nullptr;
    const Kernel* kernel = nullptr;
    int halfTaps = baseHalfTaps;
    double speed = 1.0, position = 0.0;
    long long written = 0;
    // Each sample stored twice, historySize apart, so that a kernel always reads contiguously.
    std::array<std::vector<float>, 2> history;
    int writeIndex = 0;
};
