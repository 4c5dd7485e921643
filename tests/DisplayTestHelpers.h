#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

// Painting components into images and feeding them mouse events, for the display tests.
namespace display_test
{
inline juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), false, 1.0f);
}

// Painted over black, as the component would look on a dark window.
inline juce::Image opaqueSnapshot (juce::Component& component)
{
    juce::Image image (juce::Image::RGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

inline juce::MouseEvent mouseAt (juce::Component& component, float x, float y, int clicks = 1,
                                 juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> position (x, y);
    return {juce::Desktop::getInstance().getMainMouseSource(),
            position,
            mods,
            juce::MouseInputSource::defaultPressure,
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            &component,
            &component,
            now,
            position,
            now,
            clicks,
            false};
}

// Image::getPixelAt gives colours with the alpha undone, so a faint pixel still tells its hue.
inline bool sameRgb (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

inline bool sameArgb (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return sameRgb (a, b, tolerance) && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

// How far two pictures of the same size differ: the mean and the largest difference of a colour channel.
struct ImageDifference
{
    double mean = 0.0;
    int largest = 0;
};

inline ImageDifference rgbDifference (const juce::Image& a, const juce::Image& b)
{
    ImageDifference difference;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = da.getPixelColour (x, y), cb = db.getPixelColour (x, y);

            for (const auto d : {ca.getRed() - cb.getRed(), ca.getGreen() - cb.getGreen(), ca.getBlue() - cb.getBlue()})
            {
                difference.mean += std::abs (d);
                difference.largest = juce::jmax (difference.largest, std::abs (d));
            }
        }

    difference.mean /= juce::jmax (1.0, 3.0 * a.getWidth() * a.getHeight());
    return difference;
}
} // namespace display_test
