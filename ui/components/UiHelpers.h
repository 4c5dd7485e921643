#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Small helpers every component and page uses the same way.
namespace uihelpers
{
// A design measure k at scale s in whole pixels: k × s in single precision, rounded to the nearest integer
// (halves to even), each measure on its own.
inline int scaled (float k, float scale) { return juce::roundToInt (k * scale); }

// Sets the label's font only when it changes (the label then repaints itself).
inline void setFontIfDifferent (juce::Label& label, const juce::Font& font)
{
    if (label.getFont() != font)
        label.setFont (font);
}

// An embedded image (SVG or bitmap) as a drawable; null when the data does not decode.
inline std::unique_ptr<juce::Drawable> drawableFrom (const void* data, int size)
{
    return juce::Drawable::createFromImageData (data, (size_t)size);
}
} // namespace uihelpers
