#include "FocusRing.h"

namespace
{
// A focus given within this time of a press on the control came from the click.
constexpr juce::int64 clickFocusMs = 400;
} // namespace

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
    follow (nullptr);
}

float FocusRing::lineThickness() const
{
    const auto* parent = getParentComponent();
    const float scale = parent != nullptr && designWidth > 0.0f ? (float)parent->getWidth() / designWidth : 1.0f;
    return juce::jmax (2.0f, 2.0f * scale);
}

void FocusRing::paint (juce::Graphics& g)
{
    const auto thickness = lineThickness();
    g.setColour (colour);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (thickness * 0.5f), thickness * 1.5f, thickness);
}

bool FocusRing::clickedJustNow (const juce::Component& control) const
{
    const auto& mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto since = juce::Time::getCurrentTime() - mouse.getLastMouseDownTime();
    return since.inMilliseconds() < clickFocusMs &&
           control.getScreenBounds().contains (mouse.getLastMouseDownPosition().roundToInt());
}

void FocusRing::follow (juce::Component* control)
{
    if (outlined != nullptr)
        outlined->removeComponentListener (this);

    outlined = control;

    if (control != nullptr)
        control->addComponentListener (this);
}

void FocusRing::globalFocusChanged (juce::Component* focused)
{
    auto* parent = getParentComponent();
    auto* control = parent != nullptr && focused != parent && parent->isParentOf (focused) ? focused : nullptr;

    if (control != outlined.getComponent())
    {
        follow (control);
        fromClick = control != nullptr && clickedJustNow (*control);
    }

    refresh();
}

void FocusRing::refresh()
{
    auto* parent = getParentComponent();
    auto* control = outlined.getComponent();

    // A panel as large as half the window (an overlay holding the focus) needs no ring.
    const bool shows = parent != nullptr && control != nullptr && !fromClick && control->isShowing() &&
                       control->hasKeyboardFocus (false) &&
                       (juce::int64)control->getWidth() * control->getHeight() * 2 <
                           (juce::int64)parent->getWidth() * parent->getHeight();

    if (!shows)
    {
        setVisible (false);
        return;
    }

    const auto thickness = lineThickness();
    const auto margin = juce::roundToInt (std::ceil (thickness * 1.5f));
    setBounds (parent->getLocalArea (control, control->getLocalBounds()).expanded (margin));
    setVisible (true);
    toFront (false);
}
