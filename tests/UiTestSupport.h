#pragma once

#include "tools/HeadlessDisplay.h"
#include "ui/components/SharedLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

// Painting components into images, simulated mouse events and gesture counting for the UI tests.
namespace UiTest
{
// Holds the shared look-and-feel for a test, as an open editor does; windows (slider pop-ups) may open.
class UiFixture : public ::testing::Test
{
protected:
    UiFixture() { ignoreX11Errors(); }

    juce::SharedResourcePointer<SharedLookAndFeel> sharedLookAndFeel;
};

// The component and its children as they appear on screen, at 1:1.
inline juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

// Paints a childless component without clipping into a transparent image with margin pixels round it.
inline juce::Image paintUnclipped (juce::Component& component, int margin)
{
    juce::Image image (juce::Image::ARGB, component.getWidth() + 2 * margin, component.getHeight() + 2 * margin, true);
    juce::Graphics g (image);
    g.setOrigin ({margin, margin});
    component.setPaintingIsUnclipped (true);
    component.paintEntireComponent (g, true);
    component.setPaintingIsUnclipped (false);
    return image;
}

// Number of pixels with any alpha outside the rectangle inner of image.
inline int pixelsOutside (const juce::Image& image, juce::Rectangle<int> inner)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (!inner.contains (x, y) && image.getPixelAt (x, y).getAlpha() != 0)
                ++count;

    return count;
}

inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 0)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);

            if (std::abs (p.getRed() - colour.getRed()) <= tolerance &&
                std::abs (p.getGreen() - colour.getGreen()) <= tolerance &&
                std::abs (p.getBlue() - colour.getBlue()) <= tolerance &&
                std::abs (p.getAlpha() - colour.getAlpha()) <= tolerance)
                ++count;
        }

    return count;
}

inline ::testing::AssertionResult sameColour (juce::Colour actual, juce::Colour expected, int tolerance = 1)
{
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed()) &&
        near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " expected "
                                         << expected.toDisplayString (true);
}

// A mouse event on component at position, as the framework would deliver it.
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position,
                                    juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier,
                                    juce::Point<float> downPosition = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now,
                             clicks, position != downPosition);
}

inline const juce::ModifierKeys pressed = juce::ModifierKeys::leftButtonModifier;
inline const juce::ModifierKeys pressedWithShift{juce::ModifierKeys::leftButtonModifier |
                                                 juce::ModifierKeys::shiftModifier};

// A press at from, drags through the points (each with its own modifiers) and a release at the last.
struct DragStep
{
    juce::Point<float> position;
    juce::ModifierKeys modifiers;
};

inline void drag (juce::Component& component, juce::Point<float> from, std::initializer_list<DragStep> steps,
                  juce::ModifierKeys downModifiers = pressed)
{
    component.mouseDown (mouseEvent (component, from, downModifiers, from));
    auto last = from;
    auto lastModifiers = downModifiers;

    for (const auto& step : steps)
    {
        component.mouseDrag (mouseEvent (component, step.position, step.modifiers, from));
        last = step.position;
        lastModifiers = step.modifiers;
    }

    component.mouseUp (mouseEvent (component, last, lastModifiers.withoutMouseButtons(), from));
}

// Counts the change gestures of one parameter and the value changes that reached it.
class GestureCounter : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }

    ~GestureCounter() override { parameter.removeListener (this); }

    int begins = 0;
    int ends = 0;
    int changes = 0;

private:
    void parameterValueChanged (int, float) override { ++changes; }

    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
};

// Sets a parameter as a host would (no gesture).
inline void hostSets (juce::RangedAudioParameter& parameter, float value)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}
} // namespace UiTest
