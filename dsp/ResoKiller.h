#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

// Damps up to five resonances of the impulse response with peaking cuts that follow its pitch shift.
//
// The resonance list is written by the message thread (analysis, state and preset readers): write
// frequency, gain and bypass, then raise resonancesChanged last. The audio thread takes the flag by
// exchange and rebuilds the coefficients in its next block. Coefficients are written into the filters'
// existing storage, so processing never allocates.
class ResoKiller
{
public:
    static constexpr int numResonances = 5;
    static constexpr float filterQ = 7.07f;

    ResoKiller();

    void prepare (const juce::dsp::ProcessSpec& processSpec);

    // Damps the first one or two channels of buffer over numSamples samples (the whole buffer when
    // numSamples <= 0). Once the amount has reached 0 every cut is unity: the input passes as it is and
    // nothing runs. When the amount rises again the filters start from rest.
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // Clears the states of the ten filters; coefficients and the smoother stay.
    void resetFilters() noexcept;

    std::atomic<float> resonanceFreq[numResonances];
    std::atomic<float> resonanceGain[numResonances];
    std::atomic<bool> resonanceBypass[numResonances];
    std::atomic<bool> resonancesChanged{true};

    float amount = 0.0f;
    double sampleRate = 48000.0;
    std::atomic<float> sampleRateFloat{48000.0f};
    std::atomic<float> pitchRatio{1.0f};

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amountSmoothed{0.0f};
    juce::dsp::IIR::Filter<float> filtersLeft[numResonances];
    juce::dsp::IIR::Filter<float> filtersRight[numResonances];

private:
    bool resting = false; // the amount reached 0 and the filters were left out since

    // Writes normalised peak coefficients for (cos w, sin w / 2Q, gain) into the filter's storage.
    static void writePeakCoefficients (juce::dsp::IIR::Filter<float>& filter, float cosOmega, float alpha,
                                       float gainFactor) noexcept;
};
