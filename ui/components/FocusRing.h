#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An outline around the control of its parent that has the keyboard focus, shown while the user moves through
// the controls with the keyboard (Tab, the arrow keys and the other navigation keys) and hidden from the next
// press of the mouse on, whatever gives the focus meanwhile (a click, a window that opened or closed). It lies on
// top, never takes the mouse and leaves the texts of the parent's labels uncovered; its line grows with the
// parent's scale (the parent's width over designWidth), at least 2 px.
class FocusRing : public juce::Component,
                  private juce::FocusChangeListener,
                  private juce::ComponentListener,
                  private juce::KeyListener
{
public:
    explicit FocusRing (float designWidth);
    ~FocusRing() override;

    using juce::Component::keyPressed;
    void paint (juce::Graphics& g) override;
    void parentHierarchyChanged() override;
    void mouseDown (const juce::MouseEvent& event) override;

    // Places the ring around the parent's focused control, or hides it.
    void refresh();
    juce::Component* outlinedControl() const { return outlined.getComponent(); }
    float lineThickness() const;

    static inline const juce::Colour colour{0xff96bbef};

private:
    void globalFocusChanged (juce::Component* focused) override;
    void componentMovedOrResized (juce::Component&, bool, bool) override { refresh(); }
    void componentVisibilityChanged (juce::Component&) override { refresh(); }
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void follow (juce::Component* control);
    // Where the texts of the parent's labels (other than the control's own) lie, in this ring's coordinates.
    juce::RectangleList<int> labelTexts() const;

    float designWidth;
    juce::Component::SafePointer<juce::Component> outlined;
    juce::Component::SafePointer<juce::Component> listenedParent;
    bool keyboardNavigation = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusRing)
};
