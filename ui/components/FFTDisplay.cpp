/*
 * Draws two spectrum outlines, one before and one after the equaliser, filled and stroked over a
 * backdrop, in one of two ways. paintWithPaths strokes and fills JUCE paths; when the display is
 * opaque with a backdrop of its exact size and paints at scale 1, composeFrame instead builds a
 * frame image pixel by pixel that copies that path drawing, using row colours and backdrop copies
 * prepared by prepareLayers, stroke masks from strokeOutline and exact fill-edge coverage. An
 * Overlay cache on a component of the same bounds above the display renders that component to an
 * image once, so blendOverlay can bake it into the shown image and the overlay's own paint is
 * skipped. repaintChanged drives the work: it composes, blends and repaints only the changed
 * region, or whole frames or paths when size, backdrop, overlay or scale change.
 * GradientBackground is a separate gradient panel.
 */
#include "FFTDisplay.h"

#include "../../core/SharedTables.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Full colour down to `fullUntil` of the height (when given), fading to nothing at the bottom.
juce::ColourGradient fadeDown (juce::Colour top, float height, float fullUntil)
{
    // Example: fullUntil 0.9 and height 200 keep the full colour down to y = 180, then fade to
    // transparent at y = 200.
    juce::ColourGradient gradient (top, 0.0f, 0.0f, top.withAlpha ((juce::uint8)0), 0.0f, height, false);

    if (fullUntil > 0.0f)
        gradient.addColour (fullUntil, top);

    return gradient;
}
} // namespace

// The before-curve colour lies halfway between the highlight and grey.
FFTDisplay::FFTDisplay()
    : preColour (mainHighlightColour.interpolatedWith (juce::Colours::grey, 0.5f)), postColour (secondHighlightColour)
{
}

namespace
{
// The opacities of the outlines and the fills under them: before, then after the equaliser.
constexpr float strokeOpacity[2]{0.33f, 0.75f};
// These multiply the gradients' own alpha, so a fill built at alpha 0x80 ends at half or full
// that.
constexpr float fillOpacity[2]{0.5f, 1.0f};

// Each row's colour of a vertical gradient as the renderer fills it: from its lookup table, at the row's centre.
std::vector<juce::PixelARGB> rowColours (juce::ColourGradient gradient, float opacity, int height)
{
    // The opacity is folded into the table, so each row colour is the final one to blend.
    gradient.multiplyOpacity (opacity);
    juce::HeapBlock<juce::PixelARGB> table;
    const int entries = gradient.createLookupTable ({}, table);
    const auto span = (double)(gradient.point2.y - gradient.point1.y);
    // A 12-bit fixed-point step of table entries per row: a span of 100 rows with 101 entries
    // gives scale 4096.
    const int scale = juce::roundToInt ((double)((juce::int64) (entries - 1) << 12) / span);
    // Rows are sampled at their centres: with the gradient starting at y = 0 and scale 4096, start
    // is -2048, so row 10 reads entry (40960 + 2048) >> 12 = 10.
    const int start = juce::roundToInt ((gradient.point1.y - 0.5f) * (float)scale);
    std::vector<juce::PixelARGB> rows ((size_t)juce::jmax (0, height));

    for (int y = 0; y < height; ++y)
        rows[(size_t)y] = table[juce::jlimit (0, entries - 1, (y * scale - start) >> 12)];

    return rows;
}

// The share of row r's pixel in a column that lies below an outline going straight from y0 to y1 across it.
float coverageBelow (float y0, float y1, int r)
{
    // below is the antiderivative of the covered share of the pixel as the outline's y moves: 1
    // above the row, falling to 0 past its bottom.
    const auto below = [] (float u) { return u <= 0.0f ? u : u >= 1.0f ? 0.5f : u - 0.5f * u * u; };
    const auto d = y1 - y0;

    if (std::abs (d) < 1.0e-3f)
        return juce::jlimit (0.0f, 1.0f, (float)(r + 1) - 0.5f * (y0 + y1));

    // The share averaged across the column: an outline from y0 = r to y1 = r + 1 gives (0.5 - 0) /
    // 1 = 0.5.
    return (below (y1 - (float)r) - below (y0 - (float)r)) / d;
}

// A segment of an outline, with what the distance of a point to it needs.
struct Segment
{
    Segment (float x0, float y0, float x1, float y1)
        : ax (x0)
        , ay (y0)
        , dx (x1 - x0)
        , dy (y1 - y0)
        , lengthSquared (dx * dx + dy * dy)
        , top (juce::jmin (y0, y1))
        , bottom (juce::jmax (y0, y1))
    {
    }

    // The square of the distance from (px, py) to the segment.
    float distanceSquared (float px, float py) const
    {
        // t is the projection onto the segment, clamped to its ends; a zero-length segment
        // measures from its start point.
        const auto t =
            lengthSquared > 0.0f ? juce::jlimit (0.0f, 1.0f, ((px - ax) * dx + (py - ay) * dy) / lengthSquared) : 0.0f;
        const auto ex = px - (ax + t * dx), ey = py - (ay + t * dy);
        return ex * ex + ey * ey;
    }

    // top and bottom give the segment's row span, which the scalar path uses to skip far segments.
    float ax, ay, dx, dy, lengthSquared, top, bottom;
};

#if defined(__SSE2__)
// The stroke's coverage of rows `from` .. `to` (exclusive) of the column whose pixel centres lie at cx, from the
// nearest of the segments and the bottom edge, four rows at a time: as the scalar steps give it, rounded alike.
// A segment farther than the reach adds no coverage, so every segment is measured at every row.
void coverRows (const Segment* segments, int count, float cx, float bottom, float reach, int from, int to,
                juce::uint8* column, int stride)
{
    // Most columns have no rows along the bottom edge.
    if (from >= to)
        return;

    const auto zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);
    const auto absolute = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    // The four lanes hold the centres of rows r to r + 3.
    const auto centres = _mm_set_ps (3.5f, 2.5f, 1.5f, 0.5f);
    // Callers pass at most three segments, one per neighbouring outline point.
    __m128 ax[3], ay[3], dx[3], dy[3], inverse[3];

    for (int s = 0; s < count; ++s)
    {
        const auto& segment = segments[s];
        ax[s] = _mm_set1_ps (segment.ax);
        ay[s] = _mm_set1_ps (segment.ay);
        dx[s] = _mm_set1_ps (segment.dx);
        dy[s] = _mm_set1_ps (segment.dy);
        // A zero inverse makes t 0 for a zero-length segment, as in distanceSquared.
        inverse[s] = _mm_set1_ps (segment.lengthSquared > 0.0f ? 1.0f / segment.lengthSquared : 0.0f);
    }

    const auto px = _mm_set1_ps (cx);

    for (int r = from; r < to; r += 4)
    {
        const auto py = _mm_add_ps (_mm_set1_ps ((float)r), centres);
        auto nearest = _mm_set1_ps (std::numeric_limits<float>::infinity());

        for (int s = 0; s < count; ++s)
        {
            const auto ux = _mm_sub_ps (px, ax[s]), uy = _mm_sub_ps (py, ay[s]);
            auto t = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (ux, dx[s]), _mm_mul_ps (uy, dy[s])), inverse[s]);
            t = _mm_min_ps (_mm_max_ps (t, zero), one);
            const auto ex = _mm_sub_ps (ux, _mm_mul_ps (t, dx[s])), ey = _mm_sub_ps (uy, _mm_mul_ps (t, dy[s]));
            nearest = _mm_min_ps (nearest, _mm_add_ps (_mm_mul_ps (ex, ex), _mm_mul_ps (ey, ey)));
        }

        // The distance to the bottom edge's line; the mask clears the float sign bit.
        const auto toEdge = _mm_and_ps (_mm_sub_ps (py, _mm_set1_ps (bottom)), absolute);
        // Coverage falls off linearly over one pixel: reach minus the distance to the nearest
        // edge, clamped to 0..1.
        auto coverage = _mm_sub_ps (_mm_set1_ps (reach), _mm_min_ps (_mm_sqrt_ps (nearest), toEdge));
        coverage = _mm_min_ps (_mm_max_ps (coverage, zero), one);
        alignas (16) int levels[4];
        _mm_store_si128 ((__m128i*)levels, _mm_cvtps_epi32 (_mm_mul_ps (coverage, _mm_set1_ps (255.0f))));

        // The last group of four can run past `to`; only rows before it are written.
        for (int j = 0; j < juce::jmin (4, to - r); ++j)
            column[(r + j) * stride] = (juce::uint8)levels[j];
    }
}
#endif

// Blends at full strength for 255, scaled by level for 1 to 254, and not at all for 0 or less.
forcedinline void blendLevel (juce::PixelRGB& pixel, juce::PixelARGB colour, int level)
{
    if (level >= 255)
        pixel.blend (colour);
    else if (level > 0)
        pixel.blend (colour, (juce::uint32)level);
}
} // namespace

// The overlay's pixels at the physical scale of its last paint, drawn as a buffered component's are, with the
// runs of each row that are not fully transparent (only those change what lies beneath).
class FFTDisplay::Overlay : public juce::CachedComponentImage
{
public:
    // owner is the component painted into the image; display is the FFTDisplay whose frame it is
    // blended into.
    Overlay (juce::Component& above, FFTDisplay& under) : display (&under), owner (above) {}
    ~Overlay() override
    {
        // A cache destroyed first, or replaced by a newer one, stops the display from using it.
        if (display != nullptr && display->overlay == this)
            display->overlay = nullptr;
    }

    void paint (juce::Graphics& g) override
    {
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto bounds = owner.getLocalBounds();
        // The image is brought up to date before deciding whether the display has already shown
        // it.
        render (scale);

        // The display's shown image already holds these pixels, so drawing them again is skipped.
        if (display != nullptr && display->paintsOverlay (scale))
            return;

        // The image is drawn at the owner's opacity, scaled from physical pixels back to the
        // owner's units.
        g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
        g.drawImageTransformed (image,
                                juce::AffineTransform::scale ((float)bounds.getWidth() / (float)image.getWidth(),
                                                              (float)bounds.getHeight() / (float)image.getHeight()));
    }

    bool invalidateAll() override
    {
        // Invalidation only shrinks the valid area; the next paint re-renders what it lost.
        validArea.clear();
        return true;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        validArea.subtract (area);
        return true;
    }

    void releaseResources() override
    {
        // The next paint reallocates the image and renders it whole.
        image = {};
        validArea.clear();
    }

    // Its pixels are up to date at one pixel per unit, with the display's bounds, and it shows at full opacity.
    bool current() const
    {
        const auto bounds = owner.getLocalBounds();
        // Equal bounds at scale 1 let blendOverlay index the overlay image with the display's own
        // coordinates.
        return display != nullptr && owner.isVisible() && owner.getBounds() == display->getBounds() &&
               owner.getAlpha() >= 1.0f && image.getBounds() == bounds && validArea.containsRectangle (bounds);
    }

    juce::Image image;
    std::vector<juce::Range<int>> runs;
    std::vector<int> rowRuns; // row r's runs are runs[rowRuns[r]] up to runs[rowRuns[r + 1]]
    int version = 0;          // counts the pictures rendered
    FFTDisplay* display;      // cleared when the display goes first

private:
    void render (float scale)
    {
        const auto bounds = owner.getLocalBounds();
        const auto pixels = bounds * scale;

        // A new size or scale needs a new cleared image, all of it invalid.
        if (image.isNull() || image.getBounds() != pixels)
        {
            image = juce::Image (juce::Image::ARGB, juce::jmax (1, pixels.getWidth()),
                                 juce::jmax (1, pixels.getHeight()), true);
            validArea.clear();
        }

        if (validArea.containsRectangle (bounds))
            return;

        {
            juce::Graphics imageGraphics (image);
            auto& context = imageGraphics.getInternalContext();
            context.addTransform (juce::AffineTransform::scale (scale));

            // The valid parts are clipped out, so only the invalid parts are cleared and painted
            // again.
            for (const auto& area : validArea)
                context.excludeClipRectangle (area);

            context.setFill (juce::Colours::transparentBlack);
            // replaceExisting clears those pixels to transparent instead of blending over the old
            // ones.
            context.fillRect (bounds, true);
            context.setFill (juce::Colours::black);
            // The owner's alpha is left out here and applied when the image is drawn; current()
            // requires it to be 1 for blending.
            owner.paintEntireComponent (imageGraphics, true);
        }

        validArea = bounds;
        // A new version makes the display blend the whole picture again, not just a changed
        // region.
        ++version;
        findRuns();
    }

    void findRuns()
    {
        // Example: a row with transparent pixels 0, 1 and 4 and covered pixels 2, 3 and 5 in a row
        // 6 wide gives runs [2, 4) and [5, 6).
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        runs.clear();
        rowRuns.assign ((size_t)data.height + 1, 0);

        for (int r = 0; r < data.height; ++r)
        {
            rowRuns[(size_t)r] = (int)runs.size();
            const auto* row = (const juce::PixelARGB*)data.getLinePointer (r);

            for (int x = 0; x < data.width;)
            {
                // A native value of zero is transparent black, which leaves the backdrop
                // unchanged.
                if (row[x].getNativeARGB() == 0)
                {
                    ++x;
                    continue;
                }

                const auto start = x;

                while (x < data.width && row[x].getNativeARGB() != 0)
                    ++x;

                runs.emplace_back (start, x);
            }
        }

        // The extra entry closes the last row's range.
        rowRuns[(size_t)data.height] = (int)runs.size();
    }

    juce::Component& owner;
    juce::RectangleList<int> validArea;
};

FFTDisplay::~FFTDisplay()
{
    // The overlay may outlive the display, so its pointer back is cleared.
    if (overlay != nullptr)
        overlay->display = nullptr;
}

void FFTDisplay::takeOverlay (juce::Component& above)
{
    auto* cache = new Overlay (above, *this);
    // The component owns the cache; a cache it replaces is deleted and clears `overlay` only while
    // it is still this display's.
    above.setCachedComponentImage (cache);
    overlay = cache;
    // The next blend covers the whole frame.
    shownVersion = -1;
}

bool FFTDisplay::paintsOverlay (float scale) const
{
    // True only when the shown image holds this very picture of the overlay over a current frame
    // at scale 1.
    return overlay != nullptr && frameCurrent && juce::approximatelyEqual (scale, 1.0f) && shown.isValid() &&
           shownVersion == overlay->version && overlay->current();
}

void FFTDisplay::blendOverlay (const juce::RectangleList<int>& region)
{
    if (overlay == nullptr || !overlay->current() || !shown.isValid())
    {
        // The next successful blend then covers the whole frame.
        shownVersion = -1;
        return;
    }

    // A new picture of the overlay goes over the whole frame.
    const auto whole = juce::RectangleList<int> (getLocalBounds());
    const auto& area = shownVersion == overlay->version ? region : whole;
    shownVersion = overlay->version;

    const juce::Image::BitmapData from (frame, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData over (overlay->image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (shown, juce::Image::BitmapData::writeOnly);
    const auto& runs = overlay->runs;
    const auto& rowRuns = overlay->rowRuns;

    for (const auto& rect : area)
    {
        for (int r = rect.getY(); r < rect.getBottom(); ++r)
        {
            const auto* src = (const juce::PixelRGB*)from.getLinePointer (r);
            const auto* top = (const juce::PixelARGB*)over.getLinePointer (r);
            auto* dst = (juce::PixelRGB*)to.getLinePointer (r);
            // Each row starts as the frame's pixels; only the overlay's non-transparent runs
            // inside the rectangle are blended over them.
            std::memcpy (dst + rect.getX(), src + rect.getX(), (size_t)rect.getWidth() * sizeof (juce::PixelRGB));

            for (int k = rowRuns[(size_t)r]; k < rowRuns[(size_t)r + 1]; ++k)
            {
                const auto run = runs[(size_t)k].getIntersectionWith (rect.getHorizontalRange());

                for (int x = run.getStart(); x < run.getEnd(); ++x)
                    dst[x].blend (top[x]);
            }
        }
    }
}

void FFTDisplay::buildOutline (juce::Path& path, const std::vector<float>& ys, float height)
{
    // The path runs from the bottom left through one point per column to the bottom right; column
    // x's edge is the line from ys[x] to the next point.
    const auto w = (int)ys.size();
    path.clear();
    path.preallocateSpace (3 * w + 6);
    path.startNewSubPath (0.0f, height);

    for (int x = 0; x < w; ++x)
        path.lineTo ((float)x, ys[(size_t)x]);

    path.lineTo ((float)w, height);
    path.closeSubPath();
}

void FFTDisplay::resized()
{
    // Composition needs a backdrop of exactly the display's size, so one of another size is
    // dropped.
    if (backdrop.isValid() && backdrop.getBounds() != getLocalBounds())
        setBackdrop ({});

    const auto h = (float)getHeight();
    // Fills fade from half alpha at the top; strokes stay full down to 90% of the height before
    // fading.
    preFillGradient = fadeDown (preColour.withAlpha ((juce::uint8)0x80), h, 0.0f);
    preStrokeGradient = fadeDown (preColour, h, 0.9f);
    postFillGradient = fadeDown (postColour.withAlpha ((juce::uint8)0x80), h, 0.0f);
    postStrokeGradient = fadeDown (postColour, h, 0.9f);
    // prepareLayers needs these gradients; before the first layout they have no colours.
    prepareLayers();
}

void FFTDisplay::setBackdrop (const juce::Image& image)
{
    backdrop = image;
    // Only then is the display opaque, which prepareLayers requires for composition.
    setOpaque (backdrop.isValid() && backdrop.getBounds() == getLocalBounds());
    prepareLayers();
    repaint();
}

void FFTDisplay::prepareLayers()
{
    // composeFrame fails until these images are rebuilt, so paint falls back to paths.
    underA = underB = underBoth = frame = shown = {};
    frameCurrent = false;
    shownVersion = -1;
    const int w = getWidth(), h = getHeight();

    if (!isOpaque() || w <= 0 || h <= 0 || preFillGradient.getNumColours() < 2)
        return;

    // Per layer: the stroke gradient, then the fill gradient.
    const juce::ColourGradient* gradients[2][2]{{&preStrokeGradient, &preFillGradient},
                                                {&postStrokeGradient, &postFillGradient}};

    for (int i = 0; i < 2; ++i)
    {
        auto& layer = layers[i];
        layer.strokeRows = rowColours (*gradients[i][0], strokeOpacity[i], h);
        layer.fillRows = rowColours (*gradients[i][1], fillOpacity[i], h);
        layer.strokeMask = juce::Image (juce::Image::SingleChannel, w, h, true);
        layer.bandStart.assign ((size_t)w, 0);
        layer.bandEnd.assign ((size_t)w, h);
    }

    // The base is converted to RGB because the four copies are RGB.
    const auto base = backdrop.convertedToFormat (juce::Image::RGB);
    underA = juce::Image (juce::Image::RGB, w, h, false);
    underB = juce::Image (juce::Image::RGB, w, h, false);
    underBoth = juce::Image (juce::Image::RGB, w, h, false);
    frame = juce::Image (juce::Image::RGB, w, h, false);
    shown = juce::Image (juce::Image::RGB, w, h, false);

    const juce::Image::BitmapData from (base, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData a (underA, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData b (underB, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData both (underBoth, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
    {
        const auto* src = (const juce::PixelRGB*)from.getLinePointer (y);
        auto* toA = (juce::PixelRGB*)a.getLinePointer (y);
        auto* toB = (juce::PixelRGB*)b.getLinePointer (y);
        auto* toBoth = (juce::PixelRGB*)both.getLinePointer (y);

        for (int x = 0; x < w; ++x)
        {
            // Fill colours depend only on the row, so every pixel wholly under the fills has a
            // precomputed colour; A is blended before B, as paths draw them.
            toA[x] = toB[x] = src[x];
            toA[x].blend (layers[0].fillRows[(size_t)y]);
            toB[x].blend (layers[1].fillRows[(size_t)y]);
            toBoth[x] = toA[x];
            toBoth[x].blend (layers[1].fillRows[(size_t)y]);
        }
    }
}

void FFTDisplay::paint (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Remembered for repaintChanged, which composes only for pictures painted at scale 1.
    paintedScale = scale;

    if (frameCurrent && juce::approximatelyEqual (scale, 1.0f))
        g.drawImageAt (paintsOverlay (scale) ? shown : frame, 0, 0);
    else
        paintWithPaths (g);
}

void FFTDisplay::repaintChanged()
{
    if (changedRegion.isEmpty())
        return;

    // Painted at another scale, the display draws its paths: the picture is composed again once it is copied.
    if (!juce::approximatelyEqual (paintedScale, 1.0f))
    {
        // Drawing with paths leaves the frame stale; it is composed again whole once painting
        // returns to scale 1.
        frameCurrent = false;

        for (const auto& area : changedRegion)
            repaint (area);

        return;
    }

    // A frame that fell behind (a new size or backdrop) is composed whole, once.
    if (!frameCurrent)
    {
        frameCurrent = composeFrame (juce::RectangleList<int> (getLocalBounds()));
        // The fresh frame needs the overlay blended over all of it.
        shownVersion = -1;

        if (frameCurrent)
            blendOverlay (juce::RectangleList<int> (getLocalBounds()));

        repaint();
        return;
    }

    frameCurrent = composeFrame (changedRegion);

    if (frameCurrent)
        blendOverlay (changedRegion);

    for (const auto& area : changedRegion)
        repaint (area);
}

bool FFTDisplay::composeFrame (const juce::RectangleList<int>& region)
{
    const int w = getWidth(), h = getHeight();
    // Only the columns the region spans get new bands; others keep their last ones.
    const auto columns = region.getBounds().getHorizontalRange().getIntersectionWith ({0, w});

    // Composition needs the frame sized to the display, one outline point per column and both
    // paths; otherwise the caller falls back to paths.
    if (region.isEmpty() || !frame.isValid() || frame.getBounds() != getLocalBounds() || outlineA.size() != (size_t)w ||
        outlineB.size() != (size_t)w || spectrumPathA.isEmpty() || spectrumPathB.isEmpty())
        return false;

    const std::vector<float>* outlines[2]{&outlineA, &outlineB};
    const auto bottom = (float)h;

    for (int i = 0; i < 2; ++i)
    {
        auto& layer = layers[i];
        const auto& ys = *outlines[i];
        // The rows the fill's edge crosses in each column, from its outline's point to the next one's (the
        // last falls to the bottom); the strokes' pixels are those their masks cover.
        for (int x = columns.getStart(); x < columns.getEnd(); ++x)
        {
            const auto y0 = ys[(size_t)x], y1 = x + 1 < w ? ys[(size_t)x + 1] : bottom;
            // Example: y0 = 10.3 and y1 = 12.6 give rows 10 to 12 as edge rows; rows from 13 down
            // lie wholly under the fill.
            layer.bandStart[(size_t)x] = juce::jlimit (0, h, (int)std::floor (juce::jmin (y0, y1)));
            layer.bandEnd[(size_t)x] = juce::jlimit (0, h, (int)std::ceil (juce::jmax (y0, y1)));
        }

        strokeOutline (layer.strokeMask, ys, region);
    }

    const juce::Image::BitmapData base (backdrop, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData a (underA, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (underB, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData both (underBoth, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (frame, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData maskA (layers[0].strokeMask, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData maskB (layers[1].strokeMask, juce::Image::BitmapData::readOnly);

    // The backdrop itself is read as RGB rows, so any other format falls back to paths.
    if (base.pixelFormat != juce::Image::RGB)
        return false;

    const auto &startA = layers[0].bandStart, &endA = layers[0].bandEnd;
    const auto &startB = layers[1].bandStart, &endB = layers[1].bandEnd;

    for (const auto& area : region)
    {
        for (int r = area.getY(); r < area.getBottom(); ++r)
        {
            const juce::PixelRGB* sources[4]{
                (const juce::PixelRGB*)base.getLinePointer (r), (const juce::PixelRGB*)a.getLinePointer (r),
                (const juce::PixelRGB*)b.getLinePointer (r), (const juce::PixelRGB*)both.getLinePointer (r)};
            auto* to = (juce::PixelRGB*)out.getLinePointer (r);
            const auto* strokeA = maskA.getLinePointer (r);
            const auto* strokeB = maskB.getLinePointer (r);

            // 0..3: copied from the backdrop with no fill, the first, the second or both; 4: blended.
            const auto kindAt = [&, r, strokeA, strokeB] (int x)
            {
                const auto i = (size_t)x;
                const bool belowA = r >= startA[i], belowB = r >= startB[i];

                // Example: row 15 with A's band 10..13, B starting at 20 and no stroke is not an
                // edge, lies below A only, and so gives kind 1, copied from underA.
                if ((belowA && r < endA[i]) || (belowB && r < endB[i]) || strokeA[x] != 0 || strokeB[x] != 0)
                    return 4;

                return (belowA ? 1 : 0) + (belowB ? 2 : 0);
            };

            for (int x = area.getX(); x < area.getRight();)
            {
                const auto kind = kindAt (x);

                if (kind < 4)
                {
                    auto end = x + 1;

                    // Extends the run while the kind stays the same, so whole spans copy in one
                    // memcpy.
                    while (end < area.getRight() && kindAt (end) == kind)
                        ++end;

                    std::memcpy (to + x, sources[kind] + x, (size_t)(end - x) * sizeof (juce::PixelRGB));
                    x = end;
                    continue;
                }

                const auto i = (size_t)x;
                const bool belowA = r >= startA[i], belowB = r >= startB[i];
                const bool edgeA = belowA && r < endA[i], edgeB = belowB && r < endB[i];

                // In the order the paths would be drawn: each outline, then the fill under it.
                auto pixel = sources[0][x];
                const bool below[2]{belowA, belowB}, edge[2]{edgeA, edgeB};

                for (int l = 0; l < 2; ++l)
                {
                    // Level 0 leaves the pixel as it is.
                    blendLevel (pixel, layers[l].strokeRows[(size_t)r], (l == 0 ? strokeA : strokeB)[x]);

                    if (!edge[l])
                    {
                        // Wholly under the fill, or wholly above it, which adds nothing.
                        if (below[l])
                            pixel.blend (layers[l].fillRows[(size_t)r]);

                        continue;
                    }

                    const auto& ys = *outlines[l];
                    const auto next = x + 1 < w ? ys[i + 1] : bottom;
                    // An edge row takes the share of its pixel below the outline: 0.5 for an
                    // outline from y = r to y = r + 1.
                    blendLevel (pixel, layers[l].fillRows[(size_t)r],
                                juce::roundToInt (255.0f * coverageBelow (ys[i], next, r)));
                }

                to[x++] = pixel;
            }
        }
    }

    return true;
}

void FFTDisplay::strokeOutline (juce::Image& mask, const std::vector<float>& ys,
                                const juce::RectangleList<int>& region) const
{
    // The closed outline as the path holds it: up the left edge, through each column's point, down to the
    // bottom right corner and back along the bottom. Each pixel's coverage follows its centre's distance to
    // the nearest of the segments that can reach it.
    const int w = (int)ys.size(), h = mask.getHeight();
    const auto bottom = (float)h;
    // At distance halfWidth from the line the coverage is 0.5; a thickness of 2 gives reach 1.5,
    // full coverage up to 0.5 away and 64 at 1.25.
    const auto halfWidth = 0.5f * strokeType.getStrokeThickness();
    const auto reach = halfWidth + 0.5f;
    // Indices outside the outline stand for the bottom corners the closed path passes through.
    const auto pointY = [&] (int k) { return k < 0 || k >= w ? bottom : ys[(size_t)k]; };
    // The point left of column 0 lies at x = 0, so that segment is the left edge rising from the
    // bottom.
    const auto pointX = [w] (int k) { return (float)juce::jlimit (0, w, k); };
    const juce::Image::BitmapData data (mask, juce::Image::BitmapData::readWrite);

    for (auto area : region)
    {
        area = area.getIntersection (mask.getBounds());

        for (int r = area.getY(); r < area.getBottom(); ++r)
            std::memset (data.getLinePointer (r) + area.getX(), 0, (size_t)area.getWidth());

        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            auto top = bottom, low = 0.0f;

            // Points x - 1 to x + 2 are the ends of every segment that can touch this column.
            for (int k = x - 1; k <= x + 2; ++k)
            {
                top = juce::jmin (top, pointY (k));
                low = juce::jmax (low, pointY (k));
            }

            // Rows more than the reach above or below all those points get no outline stroke.
            const auto first = juce::jmax (area.getY(), (int)std::floor (top - reach));
            const auto last = juce::jmin (area.getBottom() - 1, (int)std::ceil (low + reach));
            const auto cx = (float)x + 0.5f;

            // The segments ending at this column's neighbours' points; a row farther than the reach from a
            // segment's rows is too far from the segment.
            Segment segments[3]{{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
            int count = 0;

            // Column 0 takes the left edge and the segments to points 1 and 2; the last column
            // takes two, ending with the one down to the bottom right corner.
            for (int k = x - 1; k <= juce::jmin (x + 1, w - 1); ++k)
                segments[count++] = Segment (pointX (k), pointY (k), pointX (k + 1), pointY (k + 1));

            // The bottom edge's stroke lies below the outline's rows.
            const auto edgeFrom = juce::jmax (last + 1, (int)std::floor (bottom - reach));

#if defined(__SSE2__)
            // First the rows near the outline, then those near the bottom edge below them.
            coverRows (segments, count, cx, bottom, reach, first, last + 1, data.getPixelPointer (x, 0),
                       data.lineStride);
            coverRows (segments, count, cx, bottom, reach, edgeFrom, area.getBottom(), data.getPixelPointer (x, 0),
                       data.lineStride);
#else
            const auto cover = [&] (int r)
            {
                const auto cy = (float)r + 0.5f;
                auto nearest = std::numeric_limits<float>::infinity();

                // Segments whose rows lie more than the reach away are skipped, since they cannot
                // be nearest within reach.
                for (int s = 0; s < count; ++s)
                    if (cy > segments[s].top - reach && cy < segments[s].bottom + reach)
                        nearest = juce::jmin (nearest, segments[s].distanceSquared (cx, cy));

                const auto coverage = reach - juce::jmin (std::abs (cy - bottom), std::sqrt (nearest));

                // Only covered pixels are written; the rest already hold zero.
                if (coverage > 0.0f)
                    *data.getPixelPointer (x, r) = (juce::uint8)juce::roundToInt (255.0f * juce::jmin (1.0f, coverage));
            };

            for (int r = first; r <= last; ++r)
                cover (r);

            for (int r = edgeFrom; r < area.getBottom(); ++r)
                cover (r);
#endif
        }
    }
}

void FFTDisplay::paintWithPaths (juce::Graphics& g)
{
    if (backdrop.isValid())
        g.drawImageAt (backdrop, 0, 0);

    const auto draw =
        [&g, this] (const juce::Path& path, const juce::ColourGradient& stroke, const juce::ColourGradient& fill, int i)
    {
        // Before the first layout there are no gradients to draw with.
        if (path.isEmpty() || stroke.getNumColours() < 2 || fill.getNumColours() < 2)
            return;

        // Each layer strokes, then fills, at its own opacities; the after layer draws over the
        // before layer.
        g.setGradientFill (stroke);
        g.setOpacity (strokeOpacity[i]);
        g.strokePath (path, strokeType);
        g.setGradientFill (fill);
        g.setOpacity (fillOpacity[i]);
        g.fillPath (path);
    };

    draw (spectrumPathA, preStrokeGradient, preFillGradient, 0);
    draw (spectrumPathB, postStrokeGradient, postFillGradient, 1);
}

//==============================================================================
GradientBackground::GradientBackground() : outlineColour (mainHighlightColour) {}

void GradientBackground::resized()
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    area = {0.0f, 0.0f, w, h};
    // The gradient starts half the height above the top and ends 5 units below the bottom; as a
    // radial one its radius is 1.5h + 5.
    gradient = juce::ColourGradient (topColour, w * 0.5f, -h * 0.5f, bottomColour, w * 0.5f, h + 5.0f, radial);
}

void GradientBackground::paint (juce::Graphics& g)
{
    // Nothing is drawn before the first layout builds the gradient.
    if (area.isEmpty() || gradient.getNumColours() < 2)
        return;

    g.setGradientFill (gradient);

    if (cornerRadius > 0.0f)
        g.fillRoundedRectangle (area, cornerRadius);
    else
        g.fillRect (area);

    if (!drawOutline)
        return;

    g.setColour (outlineColour);

    if (cornerRadius > 0.0f)
        g.drawRoundedRectangle (area.reduced (0.5f), cornerRadius, 1.0f);
    else
        g.drawRect (area, 1.0f);
}
