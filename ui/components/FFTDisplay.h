#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The two live spectra of the equaliser page, before and after the equaliser, as filled outlines
// that fade out toward the bottom. The owner rebuilds the paths.
class FFTDisplay : public juce::Component
{
public:
    FFTDisplay();
    ~FFTDisplay() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The static layers beneath the spectra, painted first: with one of the display's size the display is
    // opaque, so that a new outline repaints nothing under it. An invalid image leaves it transparent.
    void setBackdrop (const juce::Image& image);

    // An outline through one y per pixel column, closed along the bottom edge.
    static void buildOutline (juce::Path& path, const std::vector<float>& ys, float height);

    juce::Path spectrumPathA; // before the equaliser
    juce::Path spectrumPathB; // after the equaliser
    // The y of each pixel column of the outlines the paths hold, and the parts of the display the last
    // rebuild changed and their bounds (empty when the new outlines looked the same as the last).
    std::vector<float> outlineA, outlineB;
    juce::RectangleList<int> changedRegion;
    juce::Rectangle<int> changedArea;

    // After a rebuild: brings the picture up to date where the outlines changed and repaints only that.
    void repaintChanged();

    // Makes `above`, a component with the display's bounds lying right above it (nothing between them), keep
    // its pixels in a picture the display blends into its own: a repainted part is then copied once, and
    // `above` draws nothing over it. Installed as `above`'s cached image.
    void takeOverlay (juce::Component& above);

    juce::Image backdrop;
    juce::Colour preColour;
    juce::Colour postColour;
    juce::PathStrokeType strokeType{1.5f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt};
    juce::ColourGradient preStrokeGradient, preFillGradient;
    juce::ColourGradient postStrokeGradient, postFillGradient;

private:
    // Over an opaque backdrop the display is composed into a picture of its own, row by row: pixels away from
    // both outlines are copied from the backdrop with none, one or both fills laid on it once per size, and
    // only the pixels along the outlines are blended layer by layer. Painted at one pixel per unit, it is copied.
    bool composeFrame (const juce::RectangleList<int>& region);
    void prepareLayers();
    // Draws the closed outline's stroke coverage into the mask over the region.
    void strokeOutline (juce::Image& mask, const std::vector<float>& ys, const juce::RectangleList<int>& region) const;
    void paintWithPaths (juce::Graphics& g);
    // Whether a paint at this physical scale copies the picture with the overlay blended in.
    bool paintsOverlay (float scale) const;
    void blendOverlay (const juce::RectangleList<int>& region);

    struct Layer
    {
        std::vector<juce::PixelARGB> strokeRows, fillRows; // each row's colour, with the layer's opacity
        juce::Image strokeMask;                            // the stroke's coverage, redrawn where painted
        std::vector<int> bandStart, bandEnd;               // per column: the rows along the outline
    };

    Layer layers[2];
    juce::Image underA, underB, underBoth, frame;
    bool frameCurrent = false; // the frame shows the outlines the paths hold
    float paintedScale = 1.0f; // the physical scale of the last paint

    class Overlay;
    Overlay* overlay = nullptr;
    juce::Image shown;     // the frame with the overlay blended in
    int shownVersion = -1; // the overlay's picture in it, or -1

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTDisplay)
};

// A panel with a two-colour gradient and an optional rounded outline.
class GradientBackground : public juce::Component
{
public:
    GradientBackground();

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Rectangle<float> area;
    juce::Colour topColour;
    juce::Colour bottomColour;
    juce::Colour outlineColour;
    bool radial = true;
    bool drawOutline = true;
    float cornerRadius = 3.0f;
    juce::ColourGradient gradient;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GradientBackground)
};
