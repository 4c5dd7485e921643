/*
 * Loads an impulse file into the raw impulse buffer. loadImpulseFile records the path, reads the
 * file at the prepared rate and swaps the result in under impulseBufferLock. When the file is a
 * new choice, it also resets the trim, sets a source tempo and asks for a render.
 */
#include "../dsp/ImpulseLoading.h"
#include "PluginProcessor.h"
#include "StretcherThread.h"

void AmbrelAudioProcessor::swapInImpulse (juce::AudioBuffer<float>& buffer, float rate)
{
    // A running render copies its source under the same lock, so it never sees a half-replaced buffer.
    const std::lock_guard<std::mutex> lock (impulseBufferLock);
    // The caller's buffer gets the old impulse back, so it is freed there, outside the lock.
    std::swap (impulseBuffer, buffer);
    impulseSampleRate = rate;
}

int AmbrelAudioProcessor::swapInImpulseFile (const juce::File& file, float rate)
{
    auto read = impulse_loading::readImpulseFile (formatManager, file, (double)rate);

    if (read.status != impulse_loading::ReadStatus::loaded)
        return -1;

    const int numSamples = read.buffer.getNumSamples();
    swapInImpulse (read.buffer, rate);
    return numSamples;
}

void AmbrelAudioProcessor::loadImpulseFile (juce::File& file, bool isNewChoice)
{
    using namespace impulse_loading;
    // This is held throughout, so a load never interleaves with preparation, which also rewrites
    // the impulse at preparedSampleRate.
    const std::lock_guard<std::mutex> preparing (preparationLock);

    {
        const std::lock_guard<std::mutex> editorState (editorStateLock);
        // The path is recorded even for a missing file.
        impulseFilePath = file.getFullPathName();
    }
    impulseFileFound.store (isRegularFile (file));

    if (!impulseFileFound.load())
        return;

    const int numSamples = swapInImpulseFile (file, preparedSampleRate);

    if (numSamples < 0)
    {
        // Unreadable: the raw impulse is left cleared and no render is asked for.
        const std::lock_guard<std::mutex> lock (impulseBufferLock);
        impulseBuffer.clear();
        return;
    }

    // A repeated choice keeps its current trim and tempo settings.
    if (!isNewChoice)
        return;

    convolutionSettings.start.store (0.0f);
    convolutionSettings.end.store (1.0f);
    convolutionSettings.sourceBpm.store (sourceTempoFor (file, numSamples));

    if (stretcherThread != nullptr)
        stretcherThread->impulseChanged.store (true);

    reprocessImpulse.store (true);
}
