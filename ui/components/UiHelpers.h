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

// The font narrowed (to 80 % at most) and then lowered as far as the label needs to show its text whole on one
// line: never taller than the label's room, never wider.
inline juce::Font fittedFont (const juce::Label& label, juce::Font font)
{
    const auto room = label.getBorderSize().subtractedFrom (label.getLocalBounds()).toFloat();

    if (room.getWidth() <= 0.0f || room.getHeight() <= 0.0f)
        return font;

    if (font.getHeight() > room.getHeight())
        font = font.withHeight (room.getHeight());

    const auto needed = font.getStringWidthFloat (label.getText());

    if (needed <= room.getWidth())
        return font;

    const auto ratio = 0.98f * room.getWidth() / needed;
    const auto narrowing = juce::jmax (0.8f, ratio);
    font = font.withHorizontalScale (font.getHorizontalScale() * narrowing);
    return narrowing > ratio ? font.withHeight (font.getHeight() * ratio / narrowing) : font;
}

// An embedded image (SVG or bitmap) as a drawable; null when the data does not decode.
inline std::unique_ptr<juce::Drawable> drawableFrom (const void* data, int size)
{
    return juce::Drawable::createFromImageData (data, (size_t)size);
}

// The image cache's key for a picture of the content `sourceKey` names, resampled to w × h.
inline juce::int64 rescaledImageKey (juce::int64 sourceKey, int w, int h)
{
    return (juce::int64) (((juce::uint64)sourceKey * 31u + (juce::uint64)w) * 65537u + (juce::uint64)h);
}

// The picture `source()` makes, resampled to w × h at medium quality and kept in the image cache under the key
// above: an editor opened at a size seen before resamples nothing. The result is shared; a caller that draws
// into it works on a copy.
template <typename Source>
juce::Image rescaledThroughCache (Source&& source, juce::int64 sourceKey, int w, int h)
{
    const auto key = rescaledImageKey (sourceKey, w, h);
    auto image = juce::ImageCache::getFromHashCode (key);

    if (!image.isValid())
    {
        image = source().rescaled (w, h, juce::Graphics::mediumResamplingQuality);
        juce::ImageCache::addImageToCache (image, key);
    }

    return image;
}
} // namespace uihelpers
