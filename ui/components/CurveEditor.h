#pragma once

#include "core/ParameterReferences.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

// The five equaliser bands drawn as response curves with a draggable handle each. Dragging sets a band's
// frequency and gain (or the Q of an end band in the 12 dB filter mode), the wheel sets Q, and a right
// click on an end band picks its mode. Edits go to the host parameters inside change gestures.
class CurveEditor : public juce::Component
{
public:
    struct BandState
    {
        float frequency = 1000.0f; // Hz
        float q = 1.0f;
        float gain = 1.0f; // linear
        int mode = 0;      // 0 shelf, 1 first-order filter, 2 second-order filter (end bands only)
        bool enabled = true;
    };

    static constexpr int bandCount = 5;
    static constexpr int handleSize = 15;
    static constexpr float topFrequencyOctaves = 9.9f; // the plot spans 20 Hz to 20 * 2^9.9 Hz

    explicit CurveEditor (const ParameterReferences& references);
    ~CurveEditor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // Redesigns one band's own response from bands[band]; other indices are ignored.
    void updateBandParams (int band);

    // Puts a band's handle where the mappings place its current settings.
    void moveHandleToBand (int band);

    // The menu a right click on an end band opens, and what choosing one of its items does.
    juce::PopupMenu createModeMenu (int band);
    void chooseMode (int band, int mode);

    // Mappings between band settings and plot coordinates (plot size plotWidth x plotHeight).
    float frequencyToX (float frequency) const noexcept;
    float xToFrequency (float x) const noexcept;
    float gainToY (float gain) const noexcept;
    float yToDecibels (float y) const noexcept;
    float qToY (float q) const noexcept;
    float yToQ (float y) const noexcept;
    float magnitudeToY (double magnitude) const noexcept;
    juce::Point<float> handleCentreFor (int band) const noexcept;
    // The handles' side at the editor's scale.
    int handleSide();

    std::array<juce::dsp::IIR::Coefficients<float>::Ptr, bandCount> responseCoefficients;
    std::array<juce::dsp::IIR::Coefficients<float>::Ptr, bandCount> displayCoefficients;
    int plotWidth = 0, plotHeight = 0;
    int selectedBand = -1;
    std::array<juce::Rectangle<int>, bandCount> handles;
    std::array<BandState, bandCount> bands;
    std::array<juce::Path, bandCount> bandPaths;
    juce::Path combinedPath; // the response of all enabled bands at the current amount
    const double displaySampleRate = 48000.0;
    float amount = 1.0f;
    bool eqEnabled = true;

private:
    struct BandParameters
    {
        juce::RangedAudioParameter* frequency;
        juce::RangedAudioParameter* gain;
        juce::RangedAudioParameter* q;
        juce::RangedAudioParameter* mode; // end bands only
    };

    int hitBand (juce::Point<int> position) const noexcept;
    juce::RangedAudioParameter* verticalParameter (int band) const noexcept;
    void beginGestures (int band);
    void endGestures();
    void designDisplayCoefficients();

    const ParameterReferences& parameterReferences;
    std::array<BandParameters, bandCount> bandParameters;
    std::vector<juce::RangedAudioParameter*> openGestures; // begun by the last press, ended by its release
    std::unique_ptr<juce::ParameterAttachment> enabledAttachment, amountAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};
