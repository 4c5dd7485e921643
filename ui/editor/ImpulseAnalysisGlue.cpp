/*
 * Turns a newly loaded impulse response into the waveform display's spectrogram and, when asked,
 * into the damper's resonance slots. analyseLoadedImpulse copies the buffer inside the processor's
 * read and skips an unchanged path and length. It then runs the analysis and passes the result to
 * spectrogramImage and writeResonances.
 */
#include "ImpulseAnalysisGlue.h"

#include "../../processor/PluginProcessor.h"

#include <BinaryData.h>

juce::Image spectrogramImage (const impulse_analysis::Result& result)
{
    using namespace impulse_analysis;

    if (result.columns <= 0)
        return {};

    const auto texture = juce::ImageCache::getFromMemory (BinaryData::waveformTextureImage_png,
                                                          BinaryData::waveformTextureImage_pngSize);

    if (!texture.isValid())
        return {};

    // One column per analysis frame; duplicateIfShared keeps the pixel writes from reaching any
    // other holder of the image data.
    auto image = texture.rescaled (result.columns, pictureRows, juce::Graphics::mediumResamplingQuality)
                     .convertedToFormat (juce::Image::ARGB);
    image.duplicateIfShared();
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
        {
            // Image row 0 is the top, so the picture is flipped to put analysis row 0 at the
            // bottom.
            const auto row = pictureRows - 1 - y;
            const auto alpha = x < result.columns ? result.alphaAt (x, row) : (juce::uint8)255;
            // Only alpha changes: the texture keeps its colour and the analysis decides how much
            // of it shows.
            pixels.setPixelColour (x, y, pixels.getPixelColour (x, y).withAlpha (alpha));
        }

    return image;
}

void writeResonances (ResoKiller& resoKiller, const std::vector<impulse_analysis::Candidate>& resonances)
{
    std::array<float, ResoKiller::numResonances> previous{};

    // The current slot frequencies go to slotsFor together with the new candidates.
    for (size_t s = 0; s < previous.size(); ++s)
        previous[s] = resoKiller.resonanceFreq[s].load();

    const auto slots = impulse_analysis::slotsFor (resonances, resoKiller.sampleRateFloat.load(), previous);

    for (size_t s = 0; s < slots.size(); ++s)
    {
        resoKiller.resonanceFreq[s].store (slots[s].frequency);
        resoKiller.resonanceGain[s].store (slots[s].gain);
        resoKiller.resonanceBypass[s].store (slots[s].bypass);
    }

    // Raised only after every slot is stored, so a reader that sees the flag and then loads the
    // slots finds the new set.
    resoKiller.resonancesChanged.exchange (true);
}

bool analyseLoadedImpulse (AmbrelAudioProcessor& processor, WaveformDisplay& display, juce::String& lastAnalysedPath,
                           int& lastAnalysedLength, bool detectResonances)
{
    juce::AudioBuffer<float> impulse;
    double sampleRate = 0.0;

    // The host may swap the buffer during preparation; copy it with its rate under the buffer's lock.
    const bool changed = processor.readImpulse (
        [&] (const juce::AudioBuffer<float>& source, float rate)
        {
            const auto n = source.getNumSamples();

            const auto path = processor.editorSnapshot().impulseFilePath;

            if (n == lastAnalysedLength && path.equalsIgnoreCase (lastAnalysedPath))
                return false;

            // The memory is updated before the copy, so an empty or cleared buffer with this path
            // and length is not tried again either.
            lastAnalysedLength = n;
            lastAnalysedPath = path;

            if (n > 0 && source.getNumChannels() > 0 && !source.hasBeenCleared())
                impulse.makeCopyOf (source);

            sampleRate = (double)rate;
            return true;
        });

    // An unchanged impulse, or one with no usable samples, leaves the display and the slots alone.
    if (!changed || impulse.getNumSamples() <= 0 || impulse.getNumChannels() <= 0)
        return false;

    const auto result = impulse_analysis::analyse (impulse, sampleRate, detectResonances);

    display.spectrumImage.setImage (spectrogramImage (result));
    display.spectrumImage.setBoundingBox (display.imageArea);

    if (detectResonances)
        writeResonances (processor.resoKiller, result.resonances);

    return true;
}
