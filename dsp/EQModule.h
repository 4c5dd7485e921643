#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

// Five-band equaliser: a low shelf or high-pass, three peaks and a high shelf or low-pass. Every band's
// frequency, gain and Q glide linearly, and a gliding band is redesigned at every sample. Each band's
// two channel filters share one second-order coefficient set that is rewritten in place, so nothing
// allocates after construction (first-order designs keep b2 = a2 = 0). A settled band whose coefficients
// are exactly transparent (b0 = 1, b1 = a1, b2 = a2) and whose filter state is exactly zero would return
// its input unchanged and keep its state at zero, so it is not run. An end band that changes type
// crossfades over 50 ms from its old filters, which play on, to new ones started from rest.
class EQModule
{
public:
    static constexpr size_t numBands = 5;

    // The largest linear band gain: +24 dB, the top of the gain parameters.
    static constexpr float maxGain = 15.8489319f;

    enum EndBandType
    {
        peaking = -1,
        shelf = 0,
        filter6dB = 1,
        filter12dB = 2
    };

    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    EQModule();

    // Stores the rate, clears the filters, sizes the input copy, then resets.
    void prepare (const juce::dsp::ProcessSpec& processSpec);

    // Clamps the values (frequency to [20 Hz, 0.48 fs], linear gain to [0, maxGain], Q to [0.01, 20]) and
    // makes them the band's targets.
    void setBandParameters (int band, float freq, float gain, float q) noexcept;

    // Requests a design type for an end band (0 Shelf, 1 Filter 6dB, 2 Filter 12dB); the band is
    // redesigned at the next sample. Inner bands stay peaks.
    void setBandType (int band, int type) noexcept;

    // Designs the band and writes the coefficients into its shared set. An end band that changes type
    // has its filter states cleared.
    void setBandCoefficients (int band, float freq, float gain, float q, int type) noexcept;

    // Snaps all smoothers, redesigns all bands and clears all filter states.
    void reset() noexcept;

    // Filters the first two channels in place over numSamples; the block as it entered is kept in
    // inputCopy.
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // True when process() would return these samples unchanged: the last block ended with every band
    // transparent and at rest, no setting has changed since, and every sample passes a transparent band
    // exactly. A caller may then leave process() out.
    bool passesUnchanged (const juce::AudioBuffer<float>& buffer, int numSamples) const noexcept;

    // Every band transparent and at rest since the last block, no setting changed since.
    bool isTransparent() const noexcept { return unchanged; }

    // The block as it entered the last process() call (inputCopy).
    const juce::AudioBuffer<float>& inputBlock() const noexcept { return inputCopy; }

private:
    friend struct EQModuleTestAccess;

    float sampleRateFloat = 48000.0f;
    float sampleRateReciprocal = 1.0f / 48000.0f;
    double sampleRate = 48000.0;
    juce::AudioBuffer<float> inputCopy;
    std::array<juce::dsp::IIR::Filter<float>, 2 * numBands> bandFilters; // band b: 2b left, 2b + 1 right
    int lowAppliedType = shelf;
    int highAppliedType = shelf;
    std::array<Smoothed, numBands> bandFrequency;
    std::array<Smoothed, numBands> bandGain;
    std::array<Smoothed, numBands> bandQ;
    std::array<int, numBands> bandType{shelf, peaking, peaking, peaking, shelf};
    std::array<bool, numBands> bandTypeChanged{};
    std::array<bool, numBands> bandTransparent{};  // b0 = 1, b1 = a1, b2 = a2, feedback within [-4, 4]
    std::array<bool, 2 * numBands> filterAtRest{}; // the filter's state is known to be exactly zero
    bool transparentBandsPassExactly = false;      // this build's filter arithmetic allows leaving them out
    // The old filters of an end band that changes type (low left, right, high left, right), with their
    // own shared coefficient set per band, and the weight of the new ones against them.
    std::array<juce::dsp::IIR::Filter<float>, 4> fadingFilters;
    std::array<Smoothed, 2> typeFade;
    bool unchanged = false; // every band transparent with zero state, nothing gliding

    static int endIndex (size_t band) noexcept { return band == 0 ? 0 : (band == numBands - 1 ? 1 : -1); }
    bool bandMoves (size_t band) const noexcept;
    bool bandFades (size_t band) const noexcept;
    void glideBand (size_t band) noexcept;
    void processStatic (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void processGliding (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
};
