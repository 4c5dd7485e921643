#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The editor's look: fonts from the three embedded faces, the standard colours and the drawing of
// buttons, combo-box text, sliders, tooltips, the resize corner and table headers.
class MainLnF : public juce::LookAndFeel_V4
{
public:
    MainLnF();
    ~MainLnF() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
    // The window's renderer, through which opaque animated pictures write the window's pixels themselves.
    std::unique_ptr<juce::LowLevelGraphicsContext>
    createGraphicsContext (const juce::Image& imageToRenderOn, juce::Point<int> origin,
                           const juce::RectangleList<int>& clip) override;
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    // The framework's text placement with its fixed insets scaled; a one-character label (the preset bar's
    // "<" and ">") fills its button in a font that keeps the glyph at least smallestIcon high.
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    // The framework's box with its arrow zone, arrow and text margins following the scale.
    void drawComboBox (juce::Graphics& g, int width, int height, bool down, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    // Width of a combo box's arrow zone at the right (30 px at 1x), which the text leaves free.
    int comboArrowZoneWidth (const juce::ComboBox& box) const;
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle,
                           float endAngle, juce::Slider& slider) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tip, juce::Point<int> mousePosition,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics& g, const juce::String& tip, int width, int height) override;
    void drawCornerResizer (juce::Graphics& g, int width, int height, bool mouseOver, bool dragging) override;
    void drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& columnName,
                                int columnId, int width, int height, bool mouseOver, bool mouseDown,
                                int columnFlags) override;

    // The tip's text in one font of 15 × scale, wrapped into balanced lines of at most 300 px.
    juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour colour) const;

    // Every menu window drawn with this look-and-feel (the editor's menus and its combo boxes' lists).
    void preparePopupMenuWindow (juce::Component& menuWindow) override;
    std::function<void (juce::Component&)> onMenuWindow;

    float scale = 1.0f;
    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr boldTypeface;
    juce::Typeface::Ptr tallTypeface;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainLnF)
};

// The gain faders' look: only a fader cap, no track.
class AltLnF : public juce::LookAndFeel_V4
{
public:
    AltLnF();
    ~AltLnF() override = default;

    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle,
                           float endAngle, juce::Slider& slider) override;

    // The editor's scale: the cap's 8 px depth and 3 px insets follow it.
    float scale = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AltLnF)
};

// The scale of the editor a component lies in: its MainLnF's scale (1 outside an editor).
inline float editorScaleOf (juce::Component& component)
{
    const auto* lnf = dynamic_cast<const MainLnF*> (&component.getLookAndFeel());
    return lnf != nullptr ? lnf->scale : 1.0f;
}

// The process's one MainLnF, held through juce::SharedResourcePointer<SharedLookAndFeel>. While it lives it is
// the framework's default look-and-feel, which also resolves every font's typeface.
class SharedLookAndFeel
{
public:
    SharedLookAndFeel();
    ~SharedLookAndFeel();

    MainLnF mainLnF;

private:
    JUCE_DECLARE_NON_COPYABLE (SharedLookAndFeel)
};

// Drawing helpers the controls share with the look-and-feels.
namespace LookAndFeelDrawing
{
constexpr juce::uint32 trackDark = 0xf00e0d0d;
constexpr juce::uint32 discDark = 0xa30d0d0d;
constexpr juce::uint32 lightGrey = 0xffc4c4c4;
constexpr juce::uint32 faintLightGrey = 0x2ec4c4c4;
constexpr juce::uint32 textGrey = 0xffa4a4a4;
constexpr juce::uint32 capOutline = 0x80808080;
constexpr juce::uint32 bipolarOrange = 0xfff75709;

// A circular thumb: a faint ring of diameter d around centre and a light disc inside it (6 px smaller at the
// design diameter of 13, in proportion otherwise).
void drawThumb (juce::Graphics& g, juce::Point<float> centre, float d);

// Ring, value arc, start cap and white pointer of a round knob. area holds the arc, t is the ring width,
// the cap and pointer turn about pivot; angles run clockwise from twelve o'clock.
void drawKnobRing (juce::Graphics& g, juce::Rectangle<float> area, juce::Point<float> pivot, float t, float fromAngle,
                   float toAngle, juce::Colour arcColour);

// The brightening used for hover: brighter (0.4).
inline juce::Colour hoverColour (juce::Colour c) { return c.brighter (0.4f); }

// The smallest side of an icon or glyph at any editor scale.
constexpr int smallestIcon = 6;

// k × scale rounded, but never below floor.
inline int scaledAtLeast (float k, float scale, int floor) { return juce::jmax (floor, juce::roundToInt (k * scale)); }

// An icon button's margin follows the editor's scale (3 px at 1x) and never shrinks its icon below
// smallestIcon while the button is large enough to hold one. Call after setting the button's bounds.
void fitIconButton (juce::DrawableButton& button, float scale);
} // namespace LookAndFeelDrawing
