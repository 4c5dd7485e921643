#pragma once

#include "../../core/ConvolutionSettings.h"
#include "BasicTextButton.h"
#include "WindowPixels.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class AmbrelAudioProcessor;

// One of the two markers of the used segment: the part outside the segment is shaded,
// the marker (a triangle and a line) sits on the segment's edge.
class WaveFlag : public juce::Component
{
public:
    explicit WaveFlag (bool endFlag);

    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isEndFlag = false;
    int markerHeight = 12;
    int markerWidth = 15;

private:
    juce::Image triangle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveFlag)
};

// Tick marks across the width: beats or seconds.
class WaveRuler : public juce::Component
{
public:
    WaveRuler();

    void paint (juce::Graphics& g) override;
    void resized() override;

    bool beatMode = true;
    float divisions = 4.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveRuler)
};

// A scrolling texture between the flags whose new columns follow the input level.
class WaveAnimation : public juce::Component
{
public:
    WaveAnimation();

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Scrolls in the columns that are due and paints them for a level of 0..1.
    void setLevel (float level);

    // What lies beneath the animation, at its size. With it the animation is opaque and composes each frame
    // once (beneath, texture, row shading) into one picture that a repaint copies; without it, it blends its
    // layers over whatever its parent painted.
    void setBackdrop (const juce::Image& image);

    // The picture drawn above the animation: its pixels (premultiplied, one per window pixel) and where its
    // origin lies in the animation. A composed frame blends it in where it covers the whole animation, and
    // says so in overlayComposed until the next paint.
    std::function<std::pair<juce::Image, juce::Point<int>>()> overlay;
    bool overlayComposed = false;

    float speed = 1.0f;
    float accumulator = 0.0f;
    int imageWidth = 929;
    int imageHeight = 152;
    bool scrollLeft = false;
    float phaseRange = juce::MathConstants<float>::pi;
    float phase = juce::MathConstants<float>::pi;
    float phaseStep = juce::MathConstants<float>::pi / 120.0f;
    // The texture as a ring of columns: display column x is stored in column (ringStart + x) % width, so a
    // scroll writes only its new columns.
    juce::Image animationImage;
    int ringStart = 0;
    // Names the texture's content while nothing has been drawn into it since it was made (0 after that).
    juce::int64 untouchedTextureKey = 0;
    // The texture in display order (a copy).
    juce::Image texture() const;
    juce::Colour loudColour;
    juce::Colour quietColour;
    juce::Colour lastColumnColour;
    juce::Random random;
    float noise = 0.0f;
    // Levels up to this are silence; the columns drawn for silence since the last sound.
    static constexpr float silenceLevel = 1.0e-6f;
    int silentColumns = 0;

private:
    // The three layers a frame is composed of, four bytes a pixel: beneath, the texture's ring and the picture above.
    struct Layers
    {
        juce::Image::BitmapData beneath, ring, above;
    };

    void updateRowProfile();
    bool composesFrames() const noexcept;
    juce::Image pictureAbove();
    void composeRow (const Layers& layers, int y, int x0, int x1, juce::uint8* line) const;
    void composeFrame();
    bool composeInto (const WindowPixelsRenderer::Target& target);

    std::vector<float> rowProfile; // the brightness profile of a column, one value per row
    juce::Image backdrop, frame, clearPicture;
    std::vector<juce::uint32> frameLine; // one composed row, four bytes a pixel

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveAnimation)
};

// The strip that shows the loaded impulse response, its name and the used segment.
class WaveformDisplay : public juce::Component, public juce::FileDragAndDropTarget, public juce::SettableTooltipClient
{
public:
    explicit WaveformDisplay (AmbrelAudioProcessor& processorToUse);
    ~WaveformDisplay() override;

    void switchDisplayMode (bool showSpectrum);
    void setFileName (const juce::String& name, bool missing);
    void updateWaveform (juce::AudioBuffer<float>& impulse, float sampleRate, bool missing);
    void resizeStartAndEnd();
    void resizeNameDisplay();

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The step the flags move by: snapStep where it keeps both flags inside the impulse.
    float usableSnapStep() const noexcept;

    // What lies beneath the display in its window (the editor's background at its place). With one, the
    // display is opaque and paints it and its own background as one picture composed once per size, so that
    // an animation frame copies them instead of blending both; without one the background is a child.
    void setUnderlay (const juce::Image& image);

    std::function<void()> onFileDropped;
    std::function<void()> onDoubleClick;
    juce::DrawableButton browseButton{"Browse", juce::DrawableButton::ImageFitted};
    static constexpr int browseDesignWidth = 22, browseDesignHeight = 19;
    BasicTextButton nameButton;
    AmbrelAudioProcessor& processor;
    ConvolutionSettings& settings;
    juce::Array<float> columnMaxima, columnMinima;
    int waveformColumns = 1024;
    float impulseSeconds = 0.0f;
    float startPosition = 0.0f;
    float endPosition = 1.0f;
    float snapStep = 0.005f;
    WaveRuler ruler;
    juce::String fileName;
    std::unique_ptr<juce::Drawable> background;
    juce::Label nameLabel;
    WaveFlag startFlag{false}, endFlag{true};
    juce::Rectangle<float> waveArea;
    int flagWidth = 15;
    juce::Rectangle<int> startHitArea, endHitArea;
    juce::Rectangle<int> imageBounds;
    juce::Rectangle<float> imageArea;
    int grabbedFlag = -1;
    bool spectrumMode = false;
    bool imageMirrored = false;
    juce::Image waveformBase;
    WaveAnimation animation;
    juce::DrawableImage waveformImage, spectrumImage;
    int lastWaveformLength = 0;
    juce::String lastWaveformPath;
    bool messageShown = true;
    bool fileMissing = false;
    juce::Label messageLabel;
    juce::StringArray messages{"Drag and Drop an impulse file here,\nor open the browser to load one from the "
                               "Factory Library",
                               "Could not locate impulse file:\n"};

private:
    // The one file of a drop that may be loaded, or none.
    static juce::File acceptedDrop (const juce::StringArray& files);
    void computeColumns (const juce::AudioBuffer<float>& impulse);
    juce::Image underlay, staticLayer;
    void drawWaveformPicture();
    // The static layer at the display's size (with an underlay), made when missing.
    const juce::Image& ensureStaticLayer();
    void updateAnimationBackdrop();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformDisplay)
};
