#include "AnalyserUpdate.h"

#include "../../processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace
{
constexpr int frameSize = (int)std::extent_v<decltype (AmbrelAudioProcessor::analyserFramePre)> / 2;
constexpr int binCount = frameSize / 2;

// -72 dB, the spectrum's floor, as a sample's magnitude.
constexpr float floorPeak = 2.5e-4f;

// Window, transform and fold one frame into its smoothed 0..1 spectrum (72 dB range). False when the frame
// is silent and the spectrum has decayed to nothing.
bool analyseFrame (AmbrelAudioProcessor& processor, float* frame, float* spectrum)
{
    // No bin of a frame this quiet reaches the floor (a bin's level is at most the frame's peak): every bin
    // only decays, and needs no transform. Far below a pixel, a level ends at zero.
    const auto range = juce::FloatVectorOperations::findMinAndMax (frame, frameSize);

    if (juce::jmax (-range.getStart(), range.getEnd()) < floorPeak)
    {
        bool any = false;

        for (int k = 0; k < binCount; ++k)
        {
            spectrum[k] = spectrum[k] < 1.0e-6f ? 0.0f : 0.85f * spectrum[k];
            any = any || spectrum[k] > 0.0f;
        }

        return any;
    }

    processor.analyserWindow.multiplyWithWindowingTable (frame, (size_t)frameSize);
    // Only the bins up to half the frame are read.
    processor.analyserFFT.performFrequencyOnlyForwardTransform (frame, true);

    for (int k = 0; k < binCount; ++k)
    {
        const float magnitude = frame[k] / (float)frameSize;
        float dB = -100.0f;

        if (magnitude > 0.0f)
            dB = juce::jmax (-100.0f, 20.0f * std::log10 (magnitude));

        const float level = dB < -72.0f ? 0.0f : dB > 0.0f ? 1.0f : (dB + 72.0f) / 72.0f;
        float& stored = spectrum[k];
        stored = stored < level ? 0.5f * stored + 0.5f * level : 0.85f * stored + 0.15f * level;
    }

    return true;
}

float levelAt (const float* spectrum, float bin)
{
    if (!(bin < (float)binCount)) // also catches a non-finite bin
        bin = (float)(binCount - 1);

    const auto i = (int)std::floor (bin);
    const auto t = bin - (float)i;
    const auto next = i + 1 < binCount ? spectrum[i + 1] : spectrum[binCount - 1];
    return spectrum[i] + t * (next - spectrum[i]);
}

// A column whose outline moved less than this (in pixels) keeps its last point: a frame that moves no column
// further repaints nothing.
constexpr float invisibleChange = 0.5f;

constexpr int group = 32; // columns

// Where the new outline looks different, per group of columns (united with the area already there): the columns that
// moved visibly, widened by a column and the stroke each side, between the highest and the lowest of the old and new
// points there (each column's pixels also follow its neighbours' points; the last column's edge falls to the bottom).
// The shown outline takes the new points from the first to the last column that moved and keeps its own elsewhere.
void addChangedAreas (std::vector<juce::Rectangle<int>>& groups, std::vector<float>& shown,
                      const std::vector<float>& after, int height)
{
    const auto& before = shown;
    constexpr int margin = 3;
    const auto w = (int)after.size();
    groups.resize ((size_t)((w + group - 1) / group));

    for (int start = 0; start < w; start += group)
    {
        int first = -1, last = -1;

        for (int x = start; x < juce::jmin (w, start + group); ++x)
            if (std::abs (after[(size_t)x] - before[(size_t)x]) >= invisibleChange)
            {
                first = first < 0 ? x : first;
                last = x;
            }

        if (first < 0)
            continue;

        const auto left = juce::jmax (0, first - margin), right = juce::jmin (w, last + 1 + margin);
        auto top = (float)height, bottom = 0.0f;

        for (int x = left; x < right; ++x)
        {
            top = juce::jmin (top, after[(size_t)x], before[(size_t)x]);
            bottom = juce::jmax (bottom, after[(size_t)x], before[(size_t)x]);
        }

        const auto y = juce::jmax (0, (int)std::floor (top) - margin);
        const auto yEnd = right >= w ? height : juce::jmin (height, (int)std::ceil (bottom) + margin);
        auto& area = groups[(size_t)(start / group)];
        area = area.getUnion (juce::Rectangle<int>::leftTopRightBottom (left, y, right, yEnd));
        std::copy (after.begin() + first, after.begin() + last + 1, shown.begin() + first);
    }
}

// Neighbouring groups' areas joined where that adds few pixels: each rectangle is painted and sent to the
// screen on its own.
void addJoined (juce::RectangleList<int>& region, const std::vector<juce::Rectangle<int>>& groups)
{
    constexpr juce::int64 rectangleCost = 1024; // in pixels
    const auto size = [] (juce::Rectangle<int> r) { return (juce::int64)r.getWidth() * r.getHeight(); };
    juce::Rectangle<int> joined;

    for (const auto& area : groups)
    {
        if (area.isEmpty())
            continue;

        if (!joined.isEmpty() && size (joined.getUnion (area)) > size (joined) + size (area) + rectangleCost)
        {
            region.add (joined);
            joined = {};
        }

        joined = joined.getUnion (area);
    }

    if (!joined.isEmpty())
        region.add (joined);
}
} // namespace

bool updateAnalyser (AmbrelAudioProcessor& processor, FFTDisplay& display)
{
    if (!processor.analyserFrameReady.load (std::memory_order_acquire))
        return false;

    const bool pending = analyseFrame (processor, processor.analyserFramePre, processor.analyserSpectrumPre);
    const bool postPending = analyseFrame (processor, processor.analyserFramePost, processor.analyserSpectrumPost);

    const auto w = juce::jmax (0, display.getWidth());
    const auto h = (float)display.getHeight();

    // In silence, once the spectra have decayed and the outlines rest on the bottom edge, nothing is left to do.
    const auto resting = [w, h] (const std::vector<float>& ys)
    {
        return ys.size() == (size_t)w &&
               std::all_of (ys.begin(), ys.end(), [h] (float y) { return y > h - invisibleChange; });
    };

    if (!pending && !postPending && resting (display.outlineA) && resting (display.outlineB) &&
        !display.spectrumPathA.isEmpty() && juce::approximatelyEqual (display.spectrumPathA.getBounds().getBottom(), h))
    {
        display.changedRegion.clear();
        display.changedArea = {};
        processor.analyserFrameReady.store (false, std::memory_order_release);
        return true;
    }

    std::vector<float> pre ((size_t)w), post ((size_t)w);

    const float binsPerHz = (float)frameSize / processor.preparedSampleRate.load();
    float yPre = h, yPost = h;

    for (int x = 0; x < w; ++x)
    {
        const float frequency = 20.0f * std::exp2 (9.9f * (float)x / (float)w);
        const float bin = juce::jmax (0.0f, frequency * binsPerHz);
        const float newPre = h - levelAt (processor.analyserSpectrumPre, bin) * h;
        const float newPost = h - levelAt (processor.analyserSpectrumPost, bin) * h;

        // One-pole smoothing across the pixels, left to right.
        yPre = x == 0 ? newPre : 0.75f * yPre + 0.25f * newPre;
        yPost = x == 0 ? newPost : 0.75f * yPost + 0.25f * newPost;
        pre[(size_t)x] = yPre;
        post[(size_t)x] = yPost;
    }

    // Only outlines that would draw other pixels are rebuilt and reported: silence, or input below the drawn
    // floor, settles on the bottom edge and then repaints nothing.
    const bool sameLayout = display.outlineA.size() == pre.size() && display.outlineB.size() == post.size() &&
                            !display.spectrumPathA.isEmpty() && !display.spectrumPathB.isEmpty() &&
                            juce::approximatelyEqual (display.spectrumPathA.getBounds().getBottom(), h);

    display.changedRegion.clear();

    if (sameLayout)
    {
        std::vector<juce::Rectangle<int>> groups;
        addChangedAreas (groups, display.outlineA, pre, (int)std::ceil (h));
        addChangedAreas (groups, display.outlineB, post, (int)std::ceil (h));
        addJoined (display.changedRegion, groups);
        display.changedRegion.clipTo (display.getLocalBounds());
    }
    else
    {
        display.changedRegion.add (display.getLocalBounds());
    }

    display.changedArea = display.changedRegion.getBounds();

    if (!sameLayout)
    {
        display.outlineA = std::move (pre);
        display.outlineB = std::move (post);
    }

    if (!sameLayout || !display.changedArea.isEmpty())
    {
        FFTDisplay::buildOutline (display.spectrumPathA, display.outlineA, h);
        FFTDisplay::buildOutline (display.spectrumPathB, display.outlineB, h);
    }

    processor.analyserFrameReady.store (false, std::memory_order_release);
    return true;
}
