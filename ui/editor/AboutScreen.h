#pragma once

#include "../components/PendingFocus.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The overlay over the whole editor with the logo, the version and the credits. A click anywhere hides it,
// except on the credits.
class AboutScreen : public juce::Component
{
public:
    AboutScreen();
    ~AboutScreen() override;

    void mouseDown (const juce::MouseEvent& event) override;
    // Escape hides the screen, Tab does nothing; it takes the keyboard focus when shown.
    bool keyPressed (const juce::KeyPress& key) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::OwnedArray<juce::Label> lineLabels;
    juce::StringArray textLines;
    juce::String creditsText;
    juce::DrawableImage aboutBackground;
    std::unique_ptr<juce::Drawable> logo;
    juce::Label creditsLabel;
    juce::Colour textColour{0xffe0e0e0};
    float scale = 1.0f;
    float designHeight = 720.0f;

    static const char* versionText();

private:
    PendingFocus focus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutScreen)
};
