#include "WaveformDisplay.h"

#include "SharedLookAndFeel.h"
#include "UiHelpers.h"

#include "../../dsp/ImpulseLoading.h"
#include "../../processor/PluginProcessor.h"
#include "DisplayText.h"

#include <BinaryData.h>

#include <cmath>
#include <cstring>
#include <tuple>

#include "../../dsp/CpuFeatures.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if SORV_AVX2_PATHS
#include <immintrin.h>
#endif

namespace
{
constexpr float designHeight = 178.0f;
const juce::Colour nameColour{0xffa4a4a4};
const juce::Colour nameHoverColour{0xffc8c8c8};

juce::uint8 alphaOf (float value)
{
    if (!(value > 0.0f))
        return 0;

    return value >= 1.0f ? (juce::uint8)0xff : (juce::uint8)juce::roundToInt (255.0f * value);
}

// The animation's shading of row y: every third row dark, the two below it tinted by the phase.
juce::Colour rowShade (int y, int height, float phaseRange, float phase)
{
    const int within = y % 3;

    if (within == 0)
        return juce::Colours::darkgrey.withAlpha ((juce::uint8)0xab);

    const int first = y - within;
    const float angle = juce::jlimit (0.0f, phaseRange, phaseRange * (float)first / (float)height + phase);
    const float v = (1.0f - std::abs (std::cos (angle))) * 0.67f;
    return within == 1 ? intenseColour.withAlpha (alphaOf (v)) : variationColour.withAlpha (alphaOf (v * 0.5f));
}

using uihelpers::drawableFrom;

// Caches a scaled or mirrored drawable as an image on the parent's pixel grid, so a repaint copies the
// pixels instead of resampling the drawable (or a cache in its own space) through its transform every time.
class PixelAlignedCache : public juce::CachedComponentImage
{
public:
    explicit PixelAlignedCache (juce::Component& c) : owner (c) {}

    void paint (juce::Graphics& g) override
    {
        const auto toParent = transformToParent();

        if (toParent.isSingularity())
            return;

        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (toParent.inverted());

        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

        if (!update (scale))
            return;

        // Where another component blends these pixels into its own picture, they are not drawn again.
        if (paintedElsewhere != nullptr)
            if (const auto elsewhere = paintedElsewhere(); !elsewhere.isEmpty())
                g.excludeClipRegion (elsewhere);

        g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
        g.drawImageTransformed (
            image, juce::AffineTransform::scale (1.0f / scale).translated (cachedArea.toFloat().getPosition()));
    }

    // Brings the pixels up to date for a physical scale; false when nothing shows.
    bool update (float scale)
    {
        const auto toParent = transformToParent();

        if (toParent.isSingularity())
            return false;

        // The drawn area in the parent, where the parent clips it anyway.
        auto area = owner.getLocalBounds().toFloat().transformedBy (toParent).getSmallestIntegerContainer();

        if (auto* parent = owner.getParentComponent())
            area = area.getIntersection (parent->getLocalBounds());

        if (area.isEmpty())
            return false;

        const auto pixels = (area.toFloat() * scale).getSmallestIntegerContainer();

        if (!valid || image.getWidth() != pixels.getWidth() || image.getHeight() != pixels.getHeight() ||
            cachedArea != area || cachedScale != scale || cachedTransform != owner.getTransform())
        {
            if (image.getWidth() != pixels.getWidth() || image.getHeight() != pixels.getHeight())
                image = juce::Image (juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), true);
            else
                image.clear (image.getBounds());

            juce::Graphics ig (image);
            ig.addTransform (juce::AffineTransform::translation (-area.toFloat().getPosition()).scaled (scale));
            ig.addTransform (owner.getTransform());

            // As the parent paints a transformed child: clipped to its bounds, drawn from its origin.
            if (ig.reduceClipRegion (owner.getBounds()))
            {
                ig.setOrigin (owner.getPosition());
                owner.paintEntireComponent (ig, true);
            }

            cachedArea = area;
            cachedScale = scale;
            cachedTransform = owner.getTransform();
            valid = true;
        }

        return true;
    }

    // After update (1): the pixels, one per pixel of the parent, and where they lie in it.
    const juce::Image& pixels() const noexcept { return image; }
    juce::Rectangle<int> pixelArea() const noexcept { return cachedArea; }

    std::function<juce::Rectangle<int>()> paintedElsewhere;

    bool invalidateAll() override
    {
        valid = false;
        return true;
    }

    bool invalidate (const juce::Rectangle<int>&) override { return invalidateAll(); }

    void releaseResources() override
    {
        image = {};
        valid = false;
    }

private:
    juce::AffineTransform transformToParent() const
    {
        return juce::AffineTransform::translation (owner.getPosition().toFloat()).followedBy (owner.getTransform());
    }

    juce::Component& owner;
    juce::Image image;
    juce::Rectangle<int> cachedArea;
    float cachedScale = 1.0f;
    juce::AffineTransform cachedTransform;
    bool valid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PixelAlignedCache)
};
} // namespace

//==============================================================================
WaveFlag::WaveFlag (bool endFlag) : isEndFlag (endFlag) { setInterceptsMouseClicks (false, false); }

void WaveFlag::resized()
{
    const float s = (float)getHeight() / 152.0f;
    markerHeight = juce::roundToInt (12.0f * s);
    markerWidth = juce::roundToInt (15.0f * s);
}

void WaveFlag::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    int shaded = w - markerWidth;

    if (shaded > 0)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x54));
        g.fillRect (isEndFlag ? w - shaded : 0, 0, shaded, h);
    }
    else
    {
        shaded = 0;
    }

    const int marker = w - shaded;
    const int line = isEndFlag ? w - shaded : shaded;
    // Opaque: an image is drawn at the colour's opacity.
    g.setColour (mainHighlightColour);

    // The triangle's picture, made once per size: it lies over the animation, which repaints every frame.
    if (marker > 0 && markerHeight > 0)
    {
        if (triangle.getWidth() != marker || triangle.getHeight() != markerHeight)
        {
            triangle = juce::Image (juce::Image::ARGB, marker, markerHeight, true);
            juce::Graphics picture (triangle);
            juce::Path path;
            const auto base = (float)(isEndFlag ? marker : 0), tip = (float)(isEndFlag ? 0 : marker);
            path.addTriangle (base, 0.0f, tip, (float)markerHeight * 0.5f, base, (float)markerHeight);
            picture.setColour (mainHighlightColour);
            picture.fillPath (path);
        }

        g.drawImageAt (triangle, isEndFlag ? line - marker : line, 0);
    }

    g.fillRect (isEndFlag ? line - 1 : line, 0, juce::jmin (1, marker), h);
}

//==============================================================================
WaveRuler::WaveRuler() { setInterceptsMouseClicks (false, false); }

void WaveRuler::resized() {}

void WaveRuler::paint (juce::Graphics& g)
{
    const auto width = (float)getWidth(), height = (float)getHeight();
    const float minorCount = divisions * (beatMode ? 4.0f : 10.0f);

    // A non-finite count would never end the loops.
    if (!std::isfinite (minorCount))
        return;

    g.setColour (juce::Colours::grey);

    for (int i = 0; (float)i < minorCount; ++i)
    {
        const float x = (float)i * width / minorCount;
        g.drawLine (x, height * 0.5f, x, height - 1.0f, 1.5f);
    }

    if (divisions > 0.0f)
    {
        g.setColour (juce::Colours::lightgrey);

        for (int i = 0; (float)i < divisions; ++i)
        {
            const float x = (float)i * width / divisions;
            g.drawLine (x, 1.0f, x, height - 1.0f, 1.5f);
        }
    }
}

//==============================================================================
WaveAnimation::WaveAnimation()
    : loudColour (mainHighlightColour.interpolatedWith (juce::Colours::white, 0.75f))
    , quietColour (secondHighlightColour.interpolatedWith (intenseColour, 0.25f))
    , lastColumnColour (quietColour)
{
    const auto fill = quietColour.withAlpha ((juce::uint8)0xab);
    animationImage = juce::Image (juce::Image::ARGB, imageWidth, imageHeight, true);
    animationImage.clear (animationImage.getBounds(), fill);
    untouchedTextureKey = uihelpers::rescaledImageKey ((juce::int64)fill.getARGB(), imageWidth, imageHeight);
    updateRowProfile();
    setInterceptsMouseClicks (false, false);
}

void WaveAnimation::updateRowProfile()
{
    rowProfile.resize ((size_t)juce::jmax (0, imageHeight));

    for (int r = 0; r < imageHeight; ++r)
    {
        const float s = std::sin ((float)r * phaseRange / (float)imageHeight);
        rowProfile[(size_t)r] = s * 1.33f * s * 0.75f;
    }
}

void WaveAnimation::resized()
{
    const int w = getWidth(), h = getHeight();

    // An empty size would lose the picture; it keeps its content until the next real size.
    if (w <= 0 || h <= 0)
        return;

    imageWidth = w;
    imageHeight = h;

    if (animationImage.getWidth() != w || animationImage.getHeight() != h)
    {
        if (untouchedTextureKey != 0)
        {
            // Nothing drawn yet: the same sizes give the same picture.
            animationImage =
                uihelpers::rescaledThroughCache ([this] { return texture(); }, untouchedTextureKey, w, h).createCopy();
            untouchedTextureKey = uihelpers::rescaledImageKey (untouchedTextureKey, w, h);
        }
        else
        {
            animationImage = texture().rescaled (w, h, juce::Graphics::mediumResamplingQuality);
        }

        ringStart = 0;
    }

    updateRowProfile();
    setOpaque (composesFrames());
}

juce::Image WaveAnimation::texture() const
{
    if (!animationImage.isValid())
        return {};

    const int w = animationImage.getWidth(), h = animationImage.getHeight();
    const int start = ringStart % w;
    juce::Image copy (animationImage.getFormat(), w, h, false);
    copy.clear (copy.getBounds());
    {
        const juce::Image::BitmapData from (animationImage, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < h; ++y)
        {
            const auto bytes = (size_t)from.pixelStride;
            std::memcpy (to.getLinePointer (y), from.getLinePointer (y) + bytes * (size_t)start,
                         bytes * (size_t)(w - start));
            std::memcpy (to.getLinePointer (y) + bytes * (size_t)(w - start), from.getLinePointer (y),
                         bytes * (size_t)start);
        }
    }
    return copy;
}

bool WaveAnimation::composesFrames() const noexcept
{
    return backdrop.isValid() && imageWidth == getWidth() && imageHeight == getHeight() &&
           backdrop.getWidth() == imageWidth && backdrop.getHeight() == imageHeight &&
           animationImage.getWidth() == imageWidth && animationImage.getHeight() == imageHeight;
}

void WaveAnimation::setBackdrop (const juce::Image& image)
{
    // Kept as opaque ARGB, four bytes a pixel like the texture (any alpha dropped, as the window drops it).
    backdrop = image.isValid() ? image.convertedToFormat (juce::Image::RGB).convertedToFormat (juce::Image::ARGB)
                               : juce::Image();
    setOpaque (composesFrames());
    repaint();
}

// One channel as the renderer blends a premultiplied source over a destination: s + d * (256 - alpha) / 256,
// saturated.
inline juce::uint8 blendChannel (unsigned source, unsigned destination, unsigned inverseAlpha)
{
    return (juce::uint8)juce::jmin (255u, source + ((destination * inverseAlpha) >> 8));
}

#if SORV_AVX2_PATHS
// Four-byte pixels to three-byte ones (the alpha bytes dropped), four at a time; returns how many it packed.
// Each store writes sixteen bytes for twelve, so it stops where those would pass the row's end.
__attribute__ ((target ("avx2"))) static int packRowAvx2 (const juce::uint8* source, juce::uint8* destination,
                                                          int width)
{
    const auto dropAlpha = _mm_setr_epi8 (0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;

    for (; x + 6 <= width; x += 4)
        _mm_storeu_si128 (
            reinterpret_cast<__m128i*> (destination + 3 * x),
            _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + 4 * x)), dropAlpha));

    return x;
}
#endif

// Copies a row of opaque four-byte pixels into the frame's row (three bytes a pixel, or four).
static void packRow (const juce::uint8* source, juce::uint8* destination, int width, int stride)
{
    if (stride == 4)
    {
        std::memcpy (destination, source, (size_t)width * 4);
        return;
    }

    int x = 0;

#if SORV_AVX2_PATHS
    // The pixel layouts the byte shuffle assumes: blue, green, red (and alpha) in memory.
    if (stride == 3 && cpufeatures::avx2Fma && juce::PixelRGB::indexB == 0 && juce::PixelARGB::indexB == 0 &&
        juce::PixelRGB::indexR == 2 && juce::PixelARGB::indexR == 2)
        x = packRowAvx2 (source, destination, width);
#endif

    for (; x < width; ++x)
        reinterpret_cast<juce::PixelRGB*> (destination + stride * x)
            ->set (*reinterpret_cast<const juce::PixelARGB*> (source + 4 * x));
}

#if SORV_AVX2_PATHS
// How far ahead of the composed pixels the layers are prefetched: about a row of the animation at 1x.
constexpr std::uintptr_t composePrefetchBytes = 4096;

// A prefetch never faults, so the address may lie past the layer's end.
static inline void prefetchAhead (const juce::uint8* pixels)
{
    _mm_prefetch (reinterpret_cast<const char*> (reinterpret_cast<std::uintptr_t> (pixels) + composePrefetchBytes),
                  _MM_HINT_T0);
}

// A premultiplied source over a destination, eight four-byte pixels: s + d * (256 - alpha) / 256 in each byte,
// saturated. The destination's even and odd bytes are multiplied apart, in the sixteen-bit halves of each pixel,
// so no pixel is spread over words and packed again.
__attribute__ ((target ("avx2"))) static inline __m256i overPixels (__m256i source, __m256i inverse,
                                                                    __m256i destination)
{
    const auto evenBytes = _mm256_set1_epi16 (0x00ff);
    const auto even = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_and_si256 (destination, evenBytes), inverse), 8);
    const auto odd = _mm256_andnot_si256 (evenBytes, _mm256_mullo_epi16 (_mm256_srli_epi16 (destination, 8), inverse));
    return _mm256_adds_epu8 (source, _mm256_or_si256 (even, odd));
}

// Each pixel's 256 - alpha in both of its sixteen-bit halves.
__attribute__ ((target ("avx2"))) static inline __m256i inverseAlphas (__m256i pixels)
{
    const auto inverse = _mm256_sub_epi32 (_mm256_set1_epi32 (256), _mm256_srli_epi32 (pixels, 24));
    return _mm256_or_si256 (inverse, _mm256_slli_epi32 (inverse, 16));
}

// composeSpan's layers eight pixels at a time; returns how many pixels it composed. Each layer is saturated as
// the window's bytes are; a row shade that is clear leaves the texture as it is.
template <bool shaded>
__attribute__ ((target ("avx2"))) static int composeSpanAvx2 (const juce::uint8* under, const juce::uint8* over,
                                                              const juce::uint8* pictureLine, juce::PixelARGB shade,
                                                              juce::uint8* line, int n)
{
    const auto zero = _mm256_setzero_si256();
    const auto shadeColour = _mm256_set1_epi32 ((int)shade.getNativeARGB());
    const auto shadeInverse = _mm256_set1_epi16 ((short)(256 - shade.getAlpha()));
    int x = 0;

    for (; x + 8 <= n; x += 8)
    {
        // The layers' pixels about a row ahead are asked for now: between frames the caches lose them, and the
        // loads would wait for each line in turn.
        prefetchAhead (under + 4 * x);
        prefetchAhead (over + 4 * x);
        prefetchAhead (pictureLine + 4 * x);
        const auto b = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (under + 4 * x));
        const auto a = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (over + 4 * x));
        const auto p = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (pictureLine + 4 * x));
        auto composed = overPixels (a, inverseAlphas (a), b);

        if constexpr (shaded)
            composed = overPixels (shadeColour, shadeInverse, composed);

        // The picture above, where any of it shows.
        if (_mm256_movemask_epi8 (_mm256_cmpeq_epi8 (p, zero)) != -1)
            composed = overPixels (p, inverseAlphas (p), composed);

        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (line + 4 * x), composed);
    }

    return x;
}
#endif

// Beneath (opaque), the texture, the row's shade and the picture above for n pixels, with the renderer's
// arithmetic, so the result equals the layers blended in the window. Eight pixels at a time with AVX2, four
// with SSE2.
static void composeSpan (const juce::uint8* under, const juce::uint8* over, const juce::uint8* pictureLine,
                         juce::PixelARGB shade, juce::uint8* line, int n)
{
    int x = 0;

#if SORV_AVX2_PATHS
    if (cpufeatures::avx2Fma)
        x = shade.getAlpha() == 0 ? composeSpanAvx2<false> (under, over, pictureLine, shade, line, n)
                                  : composeSpanAvx2<true> (under, over, pictureLine, shade, line, n);
#endif

#if defined(__SSE2__)
    const auto zero = _mm_setzero_si128();
    const auto full = _mm_set1_epi16 (256);
    const auto shadeColour = _mm_unpacklo_epi8 (_mm_set1_epi32 ((int)shade.getNativeARGB()), zero);
    const auto shadeInverse = _mm_set1_epi16 ((short)(256 - shade.getAlpha()));
    const auto blendHalf = [&] (__m128i source, __m128i destination)
    {
        // Each pixel's alpha (the fourth of its words) spread over its four words.
        const auto alpha = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (source, 0xff), 0xff);
        const auto scaled = _mm_srli_epi16 (_mm_mullo_epi16 (destination, _mm_sub_epi16 (full, alpha)), 8);
        return _mm_add_epi16 (source, scaled);
    };
    // Saturated to bytes after each layer, as the window's pixels are.
    const auto blend = [&] (__m128i source, __m128i destination)
    {
        return _mm_packus_epi16 (blendHalf (_mm_unpacklo_epi8 (source, zero), _mm_unpacklo_epi8 (destination, zero)),
                                 blendHalf (_mm_unpackhi_epi8 (source, zero), _mm_unpackhi_epi8 (destination, zero)));
    };

    for (; x + 4 <= n; x += 4)
    {
        const auto b = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (under + 4 * x));
        const auto a = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (over + 4 * x));
        const auto p = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pictureLine + 4 * x));
        const auto t = blend (a, b);
        const auto lo = _mm_add_epi16 (shadeColour,
                                       _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (t, zero), shadeInverse), 8));
        const auto hi = _mm_add_epi16 (shadeColour,
                                       _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (t, zero), shadeInverse), 8));
        const auto shaded = _mm_packus_epi16 (lo, hi);
        // Where the picture above is clear (all of its bytes zero), blending it changes nothing.
        const bool clear = _mm_movemask_epi8 (_mm_cmpeq_epi8 (p, zero)) == 0xffff;
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (line + 4 * x), clear ? shaded : blend (p, shaded));
    }
#endif

    const juce::uint8 shadeBytes[4] = {shade.getBlue(), shade.getGreen(), shade.getRed(), shade.getAlpha()};

    for (; x < n; ++x)
    {
        const auto* b = under + 4 * x;
        const auto* a = over + 4 * x;
        const auto* p = pictureLine + 4 * x;
        auto* o = line + 4 * x;
        const unsigned textureInverse = 256u - a[3], rowInverse = 256u - shadeBytes[3], pictureInverse = 256u - p[3];

        for (int c = 0; c < 4; ++c)
            o[c] =
                blendChannel (p[c], blendChannel (shadeBytes[c], blendChannel (a[c], b[c], textureInverse), rowInverse),
                              pictureInverse);
    }
}

// The picture above the animation at its size, or a clear one; says in overlayComposed which.
juce::Image WaveAnimation::pictureAbove()
{
    const int w = imageWidth, h = imageHeight;
    auto [picture, origin] = overlay != nullptr ? overlay() : std::pair<juce::Image, juce::Point<int>>();
    overlayComposed = picture.isValid() && picture.getFormat() == juce::Image::ARGB &&
                      picture.getBounds().contains (juce::Rectangle<int> (-origin.x, -origin.y, w, h));

    if (overlayComposed)
        return picture.getClippedImage ({-origin.x, -origin.y, w, h});

    if (clearPicture.getWidth() != w || clearPicture.getHeight() != h)
        clearPicture = juce::Image (juce::Image::ARGB, w, h, true);

    return clearPicture;
}

// Columns x0 to x1 of row y, four bytes a pixel; display column x lies in the ring's column (ringStart + x) % width.
void WaveAnimation::composeRow (const Layers& layers, int y, int x0, int x1, juce::uint8* line) const
{
    const int w = imageWidth;
    const int start = ringStart % w, firstPiece = w - start;
    const auto shade = rowShade (y, imageHeight, phaseRange, phase).getPixelARGB();
    const auto* under = layers.beneath.getLinePointer (y);
    const auto* over = layers.ring.getLinePointer (y);
    const auto* pictureLine = layers.above.getLinePointer (y);

    if (x0 < firstPiece)
    {
        const int n = juce::jmin (x1, firstPiece) - x0;
        composeSpan (under + 4 * x0, over + 4 * (start + x0), pictureLine + 4 * x0, shade, line, n);
        line += 4 * n;
        x0 += n;
    }

    if (x0 < x1)
        composeSpan (under + 4 * x0, over + 4 * (x0 - firstPiece), pictureLine + 4 * x0, shade, line, x1 - x0);
}

// The frame: each row composed four bytes a pixel, then packed.
void WaveAnimation::composeFrame()
{
    const int w = imageWidth, h = imageHeight;

    // Opaque, so kept as RGB: the window takes its pixels as they are instead of blending each one.
    if (frame.getWidth() != w || frame.getHeight() != h)
        frame = juce::Image (juce::Image::RGB, w, h, false);

    frameLine.resize ((size_t)w);
    const auto above = pictureAbove();
    const Layers layers{{backdrop, juce::Image::BitmapData::readOnly},
                        {animationImage, juce::Image::BitmapData::readOnly},
                        {above, juce::Image::BitmapData::readOnly}};
    const juce::Image::BitmapData out (frame, juce::Image::BitmapData::writeOnly);
    jassert (layers.beneath.pixelStride == 4 && layers.ring.pixelStride == 4 && layers.above.pixelStride == 4);
    auto* line = reinterpret_cast<juce::uint8*> (frameLine.data());

    for (int y = 0; y < h; ++y)
    {
        composeRow (layers, y, 0, w, line);
        packRow (line, out.getLinePointer (y), w, out.pixelStride);
    }
}

// The frame composed straight into the window's pixels where the clip lets it; false when the window's
// pixels are of a kind it does not write.
bool WaveAnimation::composeInto (const WindowPixelsRenderer::Target& target)
{
    const auto format = target.image.getFormat();

    if (format != juce::Image::ARGB && format != juce::Image::RGB)
        return false;

    const auto bounds = (getLocalBounds() + target.offset).getIntersection (target.image.getBounds());

    if (bounds.isEmpty() || !target.area.intersects (bounds))
        return true;

    const auto above = pictureAbove();
    const Layers layers{{backdrop, juce::Image::BitmapData::readOnly},
                        {animationImage, juce::Image::BitmapData::readOnly},
                        {above, juce::Image::BitmapData::readOnly}};
    jassert (layers.beneath.pixelStride == 4 && layers.ring.pixelStride == 4 && layers.above.pixelStride == 4);
    auto window = target.image;
    const juce::Image::BitmapData out (window, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                                       juce::Image::BitmapData::readWrite);
    frameLine.resize ((size_t)imageWidth);
    auto* composed = reinterpret_cast<juce::uint8*> (frameLine.data());

    for (auto r : target.area)
    {
        r = r.getIntersection (bounds);

        if (r.isEmpty())
            continue;

        const int x0 = r.getX() - target.offset.x, x1 = r.getRight() - target.offset.x;

        for (int y = r.getY(); y < r.getBottom(); ++y)
        {
            auto* line = out.getPixelPointer (r.getX() - bounds.getX(), y - bounds.getY());

            // Opaque four-byte pixels are the window's own: composed in place. Three-byte ones are packed.
            if (out.pixelStride == 4)
            {
                composeRow (layers, y - target.offset.y, x0, x1, line);
            }
            else
            {
                composeRow (layers, y - target.offset.y, x0, x1, composed);
                packRow (composed, line, x1 - x0, out.pixelStride);
            }
        }
    }

    return true;
}

void WaveAnimation::paint (juce::Graphics& g)
{
    overlayComposed = false;

    if (composesFrames())
    {
        // One window pixel per pixel: the frame is composed with the picture above it.
        if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
        {
            if (const auto target = WindowPixelsRenderer::targetOf (g); target && composeInto (*target))
                return;

            composeFrame();
            g.drawImageAt (frame, 0, 0);
            return;
        }

        g.drawImageAt (backdrop, 0, 0);
    }

    if (animationImage.isValid())
    {
        if (animationImage.getWidth() == imageWidth && animationImage.getHeight() == imageHeight)
        {
            // The ring's two pieces, each clipped to its place.
            const int start = ringStart % imageWidth;

            for (const auto& [x, from, count] :
                 {std::tuple{0, start, imageWidth - start}, std::tuple{imageWidth - start, 0, start}})
            {
                if (count <= 0)
                    continue;

                juce::Graphics::ScopedSaveState state (g);

                if (g.reduceClipRegion (x, 0, count, imageHeight))
                    g.drawImageAt (animationImage, x - from, 0);
            }
        }
        else
            g.drawImage (animationImage, juce::Rectangle<float> (0.0f, 0.0f, (float)imageWidth, (float)imageHeight),
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
    }

    for (int y = 0; y < imageHeight; ++y)
    {
        g.setColour (rowShade (y, imageHeight, phaseRange, phase));
        g.fillRect (0, y, imageWidth, 1);
    }
}

void WaveAnimation::setLevel (float level)
{
    // Once every column shows silence the picture rests: a silent input paints nothing more.
    const bool silent = !(level > silenceLevel);

    if (silent && animationImage.isValid() && silentColumns >= animationImage.getWidth())
    {
        accumulator = 0.0f;
        return;
    }

    accumulator += speed;

    if (!std::isfinite (accumulator))
    {
        accumulator = 0.0f;
        return;
    }

    if (accumulator < 2.0f)
        return;

    const float whole = std::floor (accumulator);
    accumulator -= whole;

    level = level > 0.0f ? juce::jmin (level, 1.0f) : 0.0f;
    const float amount = std::sqrt (level);
    const auto newColour =
        quietColour.interpolatedWith (loudColour, amount).withAlpha (alphaOf (amount * 0.33f + 0.67f));

    if (animationImage.isValid())
    {
        const int width = animationImage.getWidth(), height = animationImage.getHeight();
        // Never more new columns than the picture is wide, however fast it scrolls.
        const int k = (int)juce::jmin ((float)width, whole);

        // The ring turns by k columns; the k columns that come in replace the oldest.
        ringStart = scrollLeft ? (ringStart + k) % width : (ringStart + width - k) % width;
        const int firstNew = scrollLeft ? width - k : 0;
        const int rows = juce::jmin (height, (int)rowProfile.size());
        juce::Image::BitmapData pixels (animationImage, juce::Image::BitmapData::writeOnly);
        untouchedTextureKey = 0;

        for (int j = 0; j < k; ++j)
        {
            // The strip fades from the previous newest colour into the new one.
            const float towardLast = (float)(j + 1) / (float)k;
            const auto colour =
                newColour.interpolatedWith (lastColumnColour, scrollLeft ? 1.0f - towardLast : towardLast);
            const auto columnAlpha = (float)colour.getAlpha();
            const int column = (ringStart + firstNew + j) % width;

#if defined(__SSE2__)
            // The column's pixels lie a row apart, each on a line of its own: asked for together, the lines come
            // at once instead of one by one as each write waits for its line.
            for (int r = 0; r < rows; ++r)
                _mm_prefetch (reinterpret_cast<const char*> (pixels.getPixelPointer (column, r)), _MM_HINT_T0);
#endif

            for (int r = 0; r < rows; ++r)
            {
                const float u = juce::jmin (0.9999999f, random.nextFloat()) * 0.25f + 0.875f;
                const int alpha =
                    juce::jmin (255, juce::roundToInt ((rowProfile[(size_t)r] * u + 0.25f) * columnAlpha));
                const auto pixel = colour.withAlpha ((juce::uint8)alpha);

                if (pixels.pixelFormat == juce::Image::ARGB)
                    reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (column, r))->set (pixel.getPixelARGB());
                else
                    pixels.setPixelColour (column, r, pixel);

                noise = u;
            }
        }
    }

    lastColumnColour = newColour;
    silentColumns = silent ? silentColumns + (int)juce::jmin ((float)animationImage.getWidth(), whole) : 0;

    phase -= phaseStep;

    if (phase < -phaseRange)
        phase += 2.0f * phaseRange;

    repaint();
}

//==============================================================================
WaveformDisplay::WaveformDisplay (AmbrelAudioProcessor& processorToUse)
    : processor (processorToUse), settings (processorToUse.convolutionSettings)
{
    const auto browseOff = drawableFrom (BinaryData::browseIconOff_svg, BinaryData::browseIconOff_svgSize);
    const auto browseOver = drawableFrom (BinaryData::browseIconOver_svg, BinaryData::browseIconOver_svgSize);
    const auto browseOn = drawableFrom (BinaryData::browseIconOn_svg, BinaryData::browseIconOn_svgSize);
    browseButton.setImages (browseOff.get(), browseOver.get(), browseOver.get(), nullptr, browseOn.get());
    browseButton.setSize (browseDesignWidth, browseDesignHeight);
    browseButton.setTooltip ("Click here to open the impulse response browser.");

    nameButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    nameButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    nameButton.setTooltip ("Click here to open the impulse response browser.");
    nameButton.onStateChange = [this]
    { nameLabel.setColour (juce::Label::textColourId, nameButton.isOver() ? nameHoverColour : nameColour); };

    background = drawableFrom (BinaryData::waveformBackground_svg, BinaryData::waveformBackground_svgSize);
    jassert (background != nullptr);

    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setColour (juce::Label::textColourId, nameColour);
    nameLabel.onTextChange = [this]
    {
        if (nameLabel.getWidth() > 0 && nameLabel.getHeight() > 0)
            resizeNameDisplay();
    };

    messageLabel.setJustificationType (juce::Justification::centred);
    messageLabel.setText (messages[0], juce::dontSendNotification);

    if (background != nullptr)
    {
        background->setInterceptsMouseClicks (false, false);
        background->setCachedComponentImage (new PixelAlignedCache (*background));
        addAndMakeVisible (*background);
    }

    addAndMakeVisible (nameLabel);
    addAndMakeVisible (nameButton);
    addAndMakeVisible (browseButton);
    addChildComponent (messageLabel);
    addAndMakeVisible (animation);

    for (auto* image : {&spectrumImage, &waveformImage})
    {
        image->setInterceptsMouseClicks (false, false);
        auto* cache = new PixelAlignedCache (*image);
        cache->paintedElsewhere = [this]
        { return animation.overlayComposed && animation.isVisible() ? animation.getBounds() : juce::Rectangle<int>(); };
        image->setCachedComponentImage (cache);
        addChildComponent (*image);
    }

    // The picture above the animation, which a composed frame blends in itself.
    animation.overlay = [this]() -> std::pair<juce::Image, juce::Point<int>>
    {
        auto& picture = spectrumMode ? spectrumImage : waveformImage;
        auto* cache = dynamic_cast<PixelAlignedCache*> (picture.getCachedComponentImage());

        if (!picture.isVisible() || cache == nullptr || picture.getAlpha() < 1.0f || !cache->update (1.0f))
            return {};

        return {cache->pixels(), cache->pixelArea().getPosition() - animation.getPosition()};
    };

    ruler.setBufferedToImage (true);
    addAndMakeVisible (ruler);
    addAndMakeVisible (startFlag);
    addAndMakeVisible (endFlag);

    // The message follows the display state from the start: nothing is loaded yet.
    switchDisplayMode (spectrumMode);
}

WaveformDisplay::~WaveformDisplay() = default;

float WaveformDisplay::usableSnapStep() const noexcept
{
    if (!std::isfinite (snapStep) || snapStep <= 0.0f)
        return 0.005f;

    return juce::jmin (snapStep, 0.5f);
}

//==============================================================================
void WaveformDisplay::switchDisplayMode (bool showSpectrum)
{
    spectrumMode = showSpectrum;
    messageLabel.setVisible (messageShown);

    if (messageShown)
    {
        waveformImage.setVisible (false);
        spectrumImage.setVisible (false);
        animation.setVisible (false);
        return;
    }

    animation.setVisible (true);
    spectrumImage.setVisible (showSpectrum);
    waveformImage.setVisible (!showSpectrum);
}

void WaveformDisplay::setFileName (const juce::String& name, bool missing)
{
    // An empty path means that nothing is loaded, which is not a missing file.
    fileMissing = missing && processor.editorSnapshot().impulseFilePath.isNotEmpty();

    if (fileMissing)
    {
        messageLabel.setText (messages[1] + display_text::clipPath (processor.editorSnapshot().impulseFilePath) +
                                  "\r\n" + "\r\n" + messages[0],
                              juce::dontSendNotification);

        if (!messageShown)
        {
            messageShown = true;
            switchDisplayMode (spectrumMode);
        }
    }
    else
    {
        messageLabel.setText (messages[0], juce::dontSendNotification);
    }

    fileName = display_text::clipName (name);
    nameLabel.setText (fileName.toUpperCase(), juce::sendNotification);
}

void WaveformDisplay::updateWaveform (juce::AudioBuffer<float>& impulse, float sampleRate, bool missing)
{
    fileMissing = missing && processor.editorSnapshot().impulseFilePath.isNotEmpty();

    const int numSamples = impulse.getNumSamples();
    const bool empty = impulse.getNumChannels() == 0 || numSamples == 0 || impulse.hasBeenCleared();
    // A missing file keeps its message over whatever impulse is still loaded.
    const bool showIt = empty || fileMissing;

    if (messageShown != showIt || fileMissing)
    {
        messageShown = showIt;
        switchDisplayMode (spectrumMode);
    }

    if (messageShown || fileMissing)
        return;

    if (numSamples == lastWaveformLength &&
        processor.editorSnapshot().impulseFilePath.equalsIgnoreCase (lastWaveformPath))
        return;

    lastWaveformLength = numSamples;
    lastWaveformPath = processor.editorSnapshot().impulseFilePath;
    impulseSeconds = sampleRate > 0.0f ? (float)numSamples / sampleRate : 0.0f;

    computeColumns (impulse);

    if (imageArea.getWidth() != 0.0f && imageArea.getHeight() != 0.0f)
        drawWaveformPicture();
}

void WaveformDisplay::computeColumns (const juce::AudioBuffer<float>& impulse)
{
    const int numSamples = impulse.getNumSamples();
    const int block = numSamples / waveformColumns;

    columnMaxima.clearQuick();
    columnMinima.clearQuick();
    columnMaxima.ensureStorageAllocated (numSamples / juce::jmax (1, block) + 1);
    columnMinima.ensureStorageAllocated (numSamples / juce::jmax (1, block) + 1);

    const float* first = impulse.getReadPointer (0);
    const float* second = impulse.getNumChannels() >= 2 ? impulse.getReadPointer (1) : nullptr;
    int count = 0;
    float lo = 0.0f, hi = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float s = second != nullptr ? (first[i] + second[i]) * 0.5f : first[i];

        if (s < 0.0f)
            lo = juce::jmin (lo, s);
        else if (s > 0.0f)
            hi = juce::jmax (hi, s);

        if (++count >= block)
        {
            columnMinima.add (-std::sqrt (-lo));
            columnMaxima.add (std::sqrt (hi));
            count = 0;
            lo = hi = 0.0f;
        }
    }
}

void WaveformDisplay::drawWaveformPicture()
{
    waveformBase = juce::ImageFileFormat::loadFrom (BinaryData::waveformTextureImage_png,
                                                    (size_t)BinaryData::waveformTextureImage_pngSize);

    if (!waveformBase.isValid())
        return;

    const int bars = juce::roundToInt ((float)waveformBase.getWidth() * 0.25f);
    const float half = (float)waveformBase.getHeight() * 0.5f;
    // The bars spread over every column, however many the impulse's length gave.
    const auto numColumns = (juce::int64)columnMaxima.size();

    for (int i = 0; i < bars; ++i)
    {
        const auto c = (int)(numColumns * i / bars);
        const float top = c < columnMaxima.size() ? juce::jlimit (0.0f, 1.0f, columnMaxima[c]) : 0.0f;
        const float bottom = c < columnMinima.size() ? juce::jlimit (-1.0f, 0.0f, columnMinima[c]) : 0.0f;
        const float y1 = half - top * half, y2 = half - bottom * half;
        waveformBase.clear ({4 * i, (int)y1, 2, (int)(y2 - y1)}, juce::Colours::white.withAlpha ((juce::uint8)0));
    }

    waveformImage.setImage (waveformBase);
    waveformImage.setBoundingBox (imageArea);
    waveformImage.repaint();
}

//==============================================================================
void WaveformDisplay::resized()
{
    const int w = getWidth(), h = getHeight();
    const float s = (float)h / designHeight;

    if (background != nullptr)
        background->setTransformToFit ({0.0f, 0.0f, (float)w, (float)h},
                                       juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);

    staticLayer = {};

    const int nameH = juce::jmin (h, juce::roundToInt (25.0f * s));
    nameLabel.setBounds (0, 0, w, nameH);
    uihelpers::setFontIfDifferent (nameLabel, juce::Font (15.0f * s, juce::Font::bold));

    const int x0 = juce::jmin (w, juce::roundToInt (5.0f * s));
    const juce::Rectangle<int> browseArea (x0, 0, juce::jmin (w - x0, juce::roundToInt (22.0f * s)), nameH);

    // Fitted from its design size, never from its current bounds, which rounding would shrink on every resize.
    if (!browseArea.isEmpty())
        browseButton.setBounds (
            juce::RectanglePlacement (juce::RectanglePlacement::centred)
                .appliedTo (juce::Rectangle<float> ((float)browseDesignWidth, (float)browseDesignHeight),
                            browseArea.toFloat())
                .toNearestInt());

    LookAndFeelDrawing::fitIconButton (browseButton, s);

    resizeNameDisplay();

    flagWidth = juce::roundToInt (15.0f * s);
    waveArea = juce::Rectangle<int> (0, nameH, w, h - nameH).toFloat();

    const int rulerH = juce::jmin (h - nameH, juce::roundToInt (11.0f * s));
    const int rulerGap = juce::jmin (1, rulerH);
    ruler.setBounds (0, nameH + rulerGap, w, rulerH - rulerGap);

    imageBounds = {0, nameH + rulerH, w, h - nameH - rulerH};
    imageArea = imageBounds.toFloat();

    if (imageMirrored)
        imageArea = {(float)w, imageArea.getY(), (float)-w, imageArea.getHeight()};

    waveformImage.setBoundingBox (imageArea);
    spectrumImage.setBoundingBox (imageArea);

    uihelpers::setFontIfDifferent (messageLabel, juce::Font (19.0f * s, juce::Font::plain));

    messageLabel.setBounds (imageBounds);

    resizeStartAndEnd();
}

void WaveformDisplay::resizeStartAndEnd()
{
    if (waveArea.getWidth() <= 0.0f || waveArea.getHeight() <= 0.0f)
        return;

    const float x = waveArea.getX(), y = waveArea.getY(), width = waveArea.getWidth(), height = waveArea.getHeight();
    const auto f = (float)flagWidth;

    const float a = juce::jmin (width, startPosition * width + f);
    startFlag.setBounds (juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (a), juce::roundToInt (height));

    const float b = juce::jmin (width - a, (1.0f - endPosition) * width + f);
    endFlag.setBounds (juce::roundToInt (x + width - b), juce::roundToInt (y), juce::roundToInt (b),
                       juce::roundToInt (height));

    const auto area = imageBounds.toFloat();
    const float p = juce::jmin (area.getWidth(), startPosition * area.getWidth());
    const float q = juce::jmin (area.getWidth() - p, (1.0f - endPosition) * area.getWidth());
    animation.setBounds (juce::roundToInt (area.getX() + p), juce::roundToInt (area.getY()),
                         juce::roundToInt (area.getWidth() - p - q), juce::roundToInt (area.getHeight()));
    updateAnimationBackdrop();

    const auto startBounds = startFlag.getBounds(), endBounds = endFlag.getBounds();
    startHitArea = startBounds.withLeft (startBounds.getRight() - juce::jmin (startBounds.getWidth(), flagWidth));
    endHitArea = endBounds.withWidth (juce::jmin (endBounds.getWidth(), flagWidth));
}

void WaveformDisplay::resizeNameDisplay()
{
    // Centred in the display's width, not in the label's last bounds, so that repeated calls cannot drift.
    const int textWidth = nameLabel.getFont().getStringWidth (nameLabel.getText()) + 8;
    const auto bounds = nameLabel.getBounds();
    const int nx = (getWidth() - textWidth) / 2;

    nameLabel.setBounds (nx, bounds.getY(), textWidth, bounds.getHeight());
    nameButton.setBounds (nameLabel.getBounds());
    browseButton.setTopLeftPosition (nx - browseButton.getWidth(), browseButton.getY());
}

//==============================================================================
void WaveformDisplay::mouseMove (const juce::MouseEvent& e)
{
    if (e.mods.isAnyMouseButtonDown())
        return;

    const auto position = e.getPosition();

    if (startHitArea.contains (position))
        setTooltip ("START :  Click and drag to edit the start point for the impulse response.");
    else if (endHitArea.contains (position))
        setTooltip ("END :  Click and drag to edit the end point for the impulse response.");
    else
        setTooltip ("WAVEFORM DISPLAY :  Drag and drop a wav or aiff file here to load your own impulse response. "
                    "Or double-click to open the factory library browser.");
}

void WaveformDisplay::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.position.roundToInt();

    if (startHitArea.contains (position))
        grabbedFlag = 0;
    else if (endHitArea.contains (position))
        grabbedFlag = 1;
    else
        grabbedFlag = -1;
}

void WaveformDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (grabbedFlag < 0 || getWidth() <= 0)
        return;

    const float step = usableSnapStep();
    float p = std::round ((float)e.x / (float)getWidth() / step) * step;

    if (grabbedFlag == 1)
    {
        p = p < step ? step : juce::jmin (1.0f, p);

        if (p == endPosition)
            return;

        endPosition = p;

        if (startPosition >= p)
            startPosition = p - step;
    }
    else
    {
        p = p < 0.0f ? 0.0f : juce::jmin (1.0f - step, p);

        if (p == startPosition)
            return;

        startPosition = p;

        if (p >= endPosition)
            endPosition = p + step;
    }

    resizeStartAndEnd();
}

void WaveformDisplay::mouseUp (const juce::MouseEvent&)
{
    if (grabbedFlag < 0)
        return;

    settings.start.store (startPosition);
    settings.end.store (endPosition);
    processor.reprocessImpulse.store (true);
    grabbedFlag = -1;
}

void WaveformDisplay::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The double click arrives after the release, so the flags are hit-tested here.
    const auto position = e.position.roundToInt();

    if (grabbedFlag != -1 || startHitArea.contains (position) || endHitArea.contains (position))
        return;

    if (onDoubleClick)
        onDoubleClick();
}

void WaveformDisplay::setUnderlay (const juce::Image& image)
{
    underlay = image;
    staticLayer = {};
    setOpaque (underlay.isValid());

    if (background != nullptr)
        background->setVisible (!underlay.isValid());

    updateAnimationBackdrop();

    repaint();
}

const juce::Image& WaveformDisplay::ensureStaticLayer()
{
    if (!underlay.isValid() || getWidth() <= 0 || getHeight() <= 0)
        staticLayer = {};
    else if (staticLayer.getWidth() != getWidth() || staticLayer.getHeight() != getHeight())
    {
        staticLayer = juce::Image (juce::Image::RGB, getWidth(), getHeight(), true);
        juce::Graphics layer (staticLayer);
        layer.drawImage (underlay, staticLayer.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

        if (background != nullptr)
            background->draw (layer, 1.0f);

        layer.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x80));
        layer.drawRect (staticLayer.getBounds(), 1);
    }

    return staticLayer;
}

// The animation lies on the static layer alone (the labels and buttons beneath it sit above its area).
void WaveformDisplay::updateAnimationBackdrop()
{
    const auto& layer = ensureStaticLayer();
    const auto bounds = animation.getBounds();

    if (layer.isValid() && !bounds.isEmpty() && layer.getBounds().contains (bounds))
        animation.setBackdrop (layer.getClippedImage (bounds));
    else
        animation.setBackdrop ({});
}

void WaveformDisplay::paint (juce::Graphics& g)
{
    if (ensureStaticLayer().isValid())
    {
        g.drawImageAt (staticLayer, 0, 0);
        return;
    }

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x80));
    g.drawRect (getLocalBounds(), 1);
}

//==============================================================================
juce::File WaveformDisplay::acceptedDrop (const juce::StringArray& files)
{
    if (files.size() != 1 || !juce::File::isAbsolutePath (files[0]))
        return {};

    const juce::File file (files[0]);

    if (!impulse_loading::isRegularFile (file) || !impulse_loading::hasImpulseExtension (file))
        return {};

    return file;
}

bool WaveformDisplay::isInterestedInFileDrag (const juce::StringArray& files)
{
    return acceptedDrop (files) != juce::File();
}

void WaveformDisplay::fileDragEnter (const juce::StringArray&, int, int) { repaint(); }

void WaveformDisplay::fileDragExit (const juce::StringArray&) { repaint(); }

void WaveformDisplay::fileDragMove (const juce::StringArray&, int, int) {}

void WaveformDisplay::filesDropped (const juce::StringArray& files, int, int)
{
    auto file = acceptedDrop (files);

    if (file != juce::File())
    {
        fileMissing = false;
        fileName = file.getFileNameWithoutExtension();
        nameLabel.setText (fileName.toUpperCase(), juce::sendNotification);
        startPosition = 0.0f;
        endPosition = 1.0f;
        resizeStartAndEnd();
        processor.loadImpulseFile (file, true);
    }

    if (onFileDropped)
        onFileDropped();

    repaint();
}
