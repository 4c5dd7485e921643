#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An outline around the control of its parent that has the keyboard focus: shown when the keyboard or a window
// that opened gave the focus, not after a click on the control. It lies on top and never takes the mouse; its
// line grows with the parent's scale (the parent's width over designWidth), at least 2 px.
class FocusRing : public juce::Component, private juce::FocusChangeListener, private juce::ComponentListener
{
public:
    explicit FocusRing (float designWidth);
    ~FocusRing() override;

    void paint (juce::Graphics& g) override;

    // Places the ring around the parent's focused control, or hides it.
    void refresh();
    juce::Component* outlinedControl() const { return outlined.getComponent(); }
    float lineThickness() const;

    static inline const juce::Colour colour{0xff96bbef};

private:
    void globalFocusChanged (juce::Component* focused) override;
    void componentMovedOrResized (juce::Component&, bool, bool) override { refresh(); }
    void componentVisibilityChanged (juce::Component&) override { refresh(); }
    void follow (juce::Component* control);
    bool clickedJustNow (const juce::Component& control) const;

    float designWidth;
    juce::Component::SafePointer<juce::Component> outlined;
    bool fromClick = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusRing)
};
