#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework's tooltip window with one switch that suppresses every tip. It can watch the mouse only while
// the mouse is over one component: the framework's window polls the mouse eight times a second and has the
// desktop ask the display server for the pointer ten times a second, wake-ups that an editor nobody points at
// need not pay.
class ToggleableTooltipWindow : public juce::TooltipWindow
{
public:
    explicit ToggleableTooltipWindow (juce::Component* parent = nullptr, int delayMs = 700)
        : juce::TooltipWindow (parent, delayMs)
        , canWatch (juce::Desktop::getInstance().getMainMouseSource().canHover())
        , watching (canWatch)
    {
    }

    ~ToggleableTooltipWindow() override
    {
        if (area != nullptr)
            area->removeMouseListener (&entry);
    }

    juce::String getTipFor (juce::Component& component) override
    {
        return tooltipsHidden ? juce::String() : juce::TooltipWindow::getTipFor (component);
    }

    // From now on the mouse is watched while it is over this component or its children; it must outlive
    // this window or be released with watchOnlyOver (nullptr).
    void watchOnlyOver (juce::Component* component)
    {
        if (area != nullptr)
            area->removeMouseListener (&entry);

        area = component;

        if (area != nullptr)
            area->addMouseListener (&entry, true);
        else
            setWatching (true);
    }

    // Stops watching once no mouse is over the watched component; call it now and then (an editor's frames).
    void pauseWhenMouseAway()
    {
        if (!watching || area == nullptr)
            return;

        for (const auto& source : juce::Desktop::getInstance().getMouseSources())
            if (auto* c = source.getComponentUnderMouse(); c != nullptr && (c == area || area->isParentOf (c)))
                return;

        setWatching (false);
    }

    bool isWatchingMouse() const noexcept { return watching; }

    bool tooltipsHidden = false;

private:
    void setWatching (bool shouldWatch)
    {
        if (!canWatch || watching == shouldWatch)
            return;

        watching = shouldWatch;
        auto& desktop = juce::Desktop::getInstance();
        // The framework's window keeps its timer as a private base; the cast notation reaches it.
        auto& timer = (juce::Timer&)*this;

        if (watching)
        {
            desktop.addGlobalMouseListener (this);
            timer.startTimer (123);
        }
        else
        {
            hideTip();
            desktop.removeGlobalMouseListener (this);
            timer.stopTimer();
        }
    }

    struct Entry final : public juce::MouseListener
    {
        explicit Entry (ToggleableTooltipWindow& w) : window (w) {}
        void mouseEnter (const juce::MouseEvent&) override { window.setWatching (true); }
        void mouseMove (const juce::MouseEvent&) override { window.setWatching (true); }
        ToggleableTooltipWindow& window;
    };

    const bool canWatch;
    bool watching;
    juce::Component* area = nullptr;
    Entry entry{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleableTooltipWindow)
};
