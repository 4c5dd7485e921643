/*
 * Outlines whichever descendant of its parent holds the keyboard focus, but only while the user is
 * navigating by keyboard. Desktop focus changes choose the followed control. A navigation key
 * reaching the parent or that control turns keyboard mode on, and any mouse press inside the
 * parent turns it off. Each change goes through refresh, which places the ring around the control
 * with a margin or hides it. Painting leaves gaps where visible label text lies under the ring, so
 * the outline never crosses words.
 */
#include "FocusRing.h"

#include <cmath>
#include <functional>

namespace
{
// Modifiers are not compared, so Shift+Tab counts as well as Tab.
bool isNavigationKey (const juce::KeyPress& key)
{
    for (const int code : {juce::KeyPress::tabKey, juce::KeyPress::leftKey, juce::KeyPress::rightKey,
                           juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::homeKey,
                           juce::KeyPress::endKey, juce::KeyPress::pageUpKey, juce::KeyPress::pageDownKey})
        if (key.getKeyCode() == code)
            return true;

    return false;
}

// The area a label's text takes: its font's lines, placed by its justification inside its border.
juce::Rectangle<int> textArea (const juce::Label& label)
{
    const auto text = label.getText();

    // A blank label, or one showing its editor, covers nothing and so cuts no gap in the ring.
    if (text.trim().isEmpty() || label.isBeingEdited())
        return {};

    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    const auto font = label.getFont();
    const auto lines = juce::StringArray::fromLines (text);
    float width = 0.0f;

    for (const auto& line : lines)
        width = juce::jmax (width, font.getStringWidthFloat (line));

    // The text block is clipped to the bordered area. For example, two lines of a 14-pixel font
    // need 28 pixels, or the area's height if that is smaller.
    const auto size =
        juce::Rectangle<int> (juce::jmin (area.getWidth(), (int)std::ceil (width)),
                              juce::jmin (area.getHeight(), (int)std::ceil (font.getHeight() * (float)lines.size())));
    return label.getJustificationType().appliedToRectangle (size, area);
}
} // namespace

// The width argument is the parent width at which the line is 2 pixels thick.
FocusRing::FocusRing (float widthAtOneX) : designWidth (widthAtOneX)
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAlwaysOnTop (true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusRing::~FocusRing()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    if (listenedParent != nullptr)
    {
        listenedParent->removeMouseListener (this);
        listenedParent->removeKeyListener (this);
    }

    // Detaches the component and key listeners from the followed control.
    follow (nullptr);
}

void FocusRing::parentHierarchyChanged()
{
    // Every press of the mouse in the parent ends the keyboard's turn; a navigation key that no control used
    // (Tab) reaches the parent.
    if (listenedParent != nullptr)
    {
        listenedParent->removeMouseListener (this);
        listenedParent->removeKeyListener (this);
    }

    listenedParent = getParentComponent();

    if (listenedParent != nullptr)
    {
        // Passing true delivers presses on any nested child to mouseDown, not only presses on the
        // parent itself.
        listenedParent->addMouseListener (this, true);
        listenedParent->addKeyListener (this);
    }
}

void FocusRing::mouseDown (const juce::MouseEvent&)
{
    keyboardNavigation = false;
    refresh();
}

bool FocusRing::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (isNavigationKey (key) && !keyboardNavigation)
    {
        keyboardNavigation = true;
        refresh();
    }

    // Returning false lets the key still reach the control and other listeners; the ring only
    // observes it.
    return false;
}

float FocusRing::lineThickness() const
{
    const auto* parent = getParentComponent();
    // With a design width of 800 and a parent 1200 wide, the scale is 1.5 and the thickness 3. A
    // narrower parent is floored at 2.
    const float scale = parent != nullptr && designWidth > 0.0f ? (float)parent->getWidth() / designWidth : 1.0f;
    return juce::jmax (2.0f, 2.0f * scale);
}

juce::RectangleList<int> FocusRing::labelTexts() const
{
    juce::RectangleList<int> texts;
    auto* parent = getParentComponent();
    auto* control = outlined.getComponent();

    if (parent == nullptr)
        return texts;

    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            // Skips the ring itself and the outlined control, whose own labels must not cut the
            // ring.
            if (!child->isVisible() || child == this || child == control)
                continue;

            if (auto* label = dynamic_cast<juce::Label*> (child))
            {
                const auto area = textArea (*label);

                if (!area.isEmpty())
                    texts.addWithoutMerging (getLocalArea (label, area));
            }

            // Descends only into children whose bounds overlap the ring, since labels elsewhere
            // cannot lie under it.
            const auto inParent = parent->getLocalArea (child, child->getLocalBounds());

            if (inParent.intersects (getBounds()))
                collect (*child);
        }
    };

    collect (*parent);
    return texts;
}

void FocusRing::paint (juce::Graphics& g)
{
    for (const auto& text : labelTexts())
        g.excludeClipRegion (text);

    const auto thickness = lineThickness();
    g.setColour (colour);
    // Insetting by half the thickness keeps the stroke inside the bounds. The corner radius is 1.5
    // times the thickness.
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (thickness * 0.5f), thickness * 1.5f, thickness);
}

void FocusRing::follow (juce::Component* control)
{
    if (outlined != nullptr)
    {
        outlined->removeComponentListener (this);
        outlined->removeKeyListener (this);
    }

    outlined = control;

    if (control != nullptr)
    {
        control->addComponentListener (this);
        control->addKeyListener (this);
    }
}

void FocusRing::globalFocusChanged (juce::Component* focused)
{
    auto* parent = getParentComponent();
    // Only strict descendants of the parent are followed. Focus on the parent itself or outside it
    // drops the followed control.
    auto* control = parent != nullptr && focused != parent && parent->isParentOf (focused) ? focused : nullptr;

    if (control != outlined.getComponent())
        follow (control);

    refresh();
}

void FocusRing::refresh()
{
    auto* parent = getParentComponent();
    auto* control = outlined.getComponent();

    // A panel as large as half the window (an overlay holding the focus) needs no ring, nor does a control
    // without an area.
    const bool shows = keyboardNavigation && parent != nullptr && control != nullptr && control->isShowing() &&
                       control->hasKeyboardFocus (false) && !control->getLocalBounds().isEmpty() &&
                       (juce::int64)control->getWidth() * control->getHeight() * 2 <
                           (juce::int64)parent->getWidth() * parent->getHeight();

    if (!shows)
    {
        setVisible (false);
        return;
    }

    const auto thickness = lineThickness();
    // A thickness of 3 gives a margin of ceil(4.5) = 5, so the outline clears the control by at
    // least the corner radius.
    const auto margin = juce::roundToInt (std::ceil (thickness * 1.5f));
    setBounds (parent->getLocalArea (control, control->getLocalBounds()).expanded (margin));
    setVisible (true);
    // Raises the ring above its siblings without taking the focus.
    toFront (false);
    repaint();
}
