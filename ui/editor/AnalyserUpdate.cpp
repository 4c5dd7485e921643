#include "AnalyserUpdate.h"

#include "../../core/PluginProcessor.h"

#include <cmath>
#include <type_traits>

namespace
{
constexpr int frameSize = (int)std::extent_v<decltype (AmbrelAudioProcessor::analyserAccumPre)>;
constexpr int binCount = frameSize / 2;

// Window, transform and fold one frame into its smoothed 0..1 spectrum (72 dB range).
void analyseFrame (AmbrelAudioProcessor& processor, float* frame, float* spectrum)
{
    processor.analyserWindow.multiplyWithWindowingTable (frame, (size_t)frameSize);
    processor.analyserFFT.performFrequencyOnlyForwardTransform (frame, false);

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
}

void startOutline (juce::Path& path, int width, float height)
{
    path.clear();
    path.preallocateSpace (3 * width + 6);
    path.startNewSubPath (0.0f, height);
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
} // namespace

bool updateAnalyser (AmbrelAudioProcessor& processor, FFTDisplay& display)
{
    if (!processor.analyserFrameReady.load (std::memory_order_acquire))
        return false;

    analyseFrame (processor, processor.analyserFramePre, processor.analyserSpectrumPre);
    analyseFrame (processor, processor.analyserFramePost, processor.analyserSpectrumPost);

    const auto w = juce::jmax (0, display.getWidth());
    const auto h = (float)display.getHeight();
    auto& pathPre = display.spectrumPathA;
    auto& pathPost = display.spectrumPathB;
    startOutline (pathPre, w, h);
    startOutline (pathPost, w, h);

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
        pathPre.lineTo ((float)x, yPre);
        pathPost.lineTo ((float)x, yPost);
    }

    for (auto* path : {&pathPre, &pathPost})
    {
        path->lineTo ((float)w, h);
        path->closeSubPath();
    }

    processor.analyserFrameReady.store (false, std::memory_order_release);
    return true;
}
