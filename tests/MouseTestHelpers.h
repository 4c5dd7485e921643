/*
 * Builds synthetic mouse events and passes them straight to a component's own handlers, renders
 * components into images for pixel checks, and counts parameter change gestures. Each event helper
 * goes through mouseEvent, which uses one timestamp for both the event and the press and reports a
 * single click, so the caller's down position is what drag and release distances are measured
 * from. GestureLog attaches to every parameter of the processor when it is built and detaches in
 * its destructor, so it must be destroyed before the processor it watches.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

// Simulated mouse events, painting into images and a record of parameter change gestures.
namespace sorvtest
{
// Default pressure and zeroed orientation, rotation and tilt; the component is both the event's
// target and its originator, so the position is read in the component's own coordinates.
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position,
                                    juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                    juce::Point<float> downPosition = {}, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, downPosition, now, 1, dragged);
}

inline void press (juce::Component& c, juce::Point<float> p,
                   juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    // The down position equals the press point, so a following drag or release measures its offset
    // from here.
    c.mouseDown (mouseEvent (c, p, mods, p));
}

inline void drag (juce::Component& c, juce::Point<float> from, juce::Point<float> to,
                  juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    // Flagged as dragged, with from as the down position, so the handler sees an offset of to
    // minus from.
    c.mouseDrag (mouseEvent (c, to, mods, from, true));
}

// The modifiers of a release carry the button being released, as the framework delivers them.
inline void release (juce::Component& c, juce::Point<float> from, juce::Point<float> at,
                     juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    // Counted as dragged only when the release point differs from the down point; releasing where
    // the press happened reads as a plain click.
    c.mouseUp (mouseEvent (c, at, mods, from, from != at));
}

inline void wheel (juce::Component& c, juce::Point<float> p, float deltaY)
{
    // Only the vertical delta is set; the horizontal delta and the flags stay zero, and no
    // modifier or button is held.
    juce::MouseWheelDetails details{};
    details.deltaY = deltaY;
    c.mouseWheelMove (mouseEvent (c, p, {}, p), details);
}

// The component with its children, as the screen would show it, over a transparent background.
inline juce::Image render (juce::Component& c)
{
    // jmax keeps a zero-sized component from asking for a zero-sized image; the final true clears
    // it to transparent.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    // Passing true ignores the component's alpha level, so a faded component still paints at full
    // opacity.
    c.paintEntireComponent (g, true);
    return image;
}

// Only the component's own paint(), without its children.
inline juce::Image renderOwn (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paint (g);
    return image;
}

// Alpha is not compared, so a translucent pixel can match an opaque colour with the same channels.
inline bool sameRgb (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs ((int)a.getRed() - (int)b.getRed()) <= tolerance &&
           std::abs ((int)a.getGreen() - (int)b.getGreen()) <= tolerance &&
           std::abs ((int)a.getBlue() - (int)b.getBlue()) <= tolerance;
}

inline void runMessageLoop (int milliseconds)
{
    // Dispatches messages and timers on the calling thread for about the given time.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Counts the change gestures begun and ended on each parameter it listens to.
class GestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureLog (juce::AudioProcessor& processorToWatch) : processor (processorToWatch)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~GestureLog() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    int begun (const juce::AudioProcessorParameter& p) const { return countOf (begins, p); }
    int ended (const juce::AudioProcessorParameter& p) const { return countOf (ends, p); }

    // Sums over all parameters: begins of 2 on index 0 and 1 on index 3 give 3.
    int totalBegun() const { return total (begins); }

    // True when every parameter's gestures were ended as often as they were begun.
    bool balanced() const
    {
        for (auto* parameter : processor.getParameters())
            if (begun (*parameter) != ended (*parameter))
                return false;

        return true;
    }

private:
    void parameterValueChanged (int, float) override {}

    // operator[] creates a zero entry the first time an index is seen, then increments it.
    void parameterGestureChanged (int index, bool starting) override { ++(starting ? begins : ends)[index]; }

    static int countOf (const std::map<int, int>& counts, const juce::AudioProcessorParameter& p)
    {
        // Keyed by parameter index, the same index the gesture callback reports; a parameter with
        // no gestures counts as zero.
        const auto found = counts.find (p.getParameterIndex());
        return found == counts.end() ? 0 : found->second;
    }

    static int total (const std::map<int, int>& counts)
    {
        int sum = 0;

        for (const auto& entry : counts)
            sum += entry.second;

        return sum;
    }

    juce::AudioProcessor& processor;
    // Index to count, filled only by parameterGestureChanged.
    std::map<int, int> begins, ends;
};
} // namespace sorvtest
