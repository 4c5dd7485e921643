#include "../core/PluginProcessor.h"
#include "../dsp/ImpulseLoading.h"
#include "StretcherThread.h"

//==============================================================================
void AmbrelAudioProcessor::loadImpulseFile (juce::File& file, bool isNewChoice)
{
    using namespace impulse_loading;
    const std::lock_guard<std::mutex> preparing (preparationLock);

    {
        const std::lock_guard<std::mutex> editorState (editorStateLock);
        impulseFilePath = file.getFullPathName();
    }
    impulseFileFound.store (isRegularFile (file));

    if (! impulseFileFound.load())
        return;

    const float targetRate = preparedSampleRate;
    auto read = readImpulseFile (formatManager, file, (double) targetRate);

    if (read.status != ReadStatus::loaded)
    {
        // Unreadable: the raw impulse is left cleared and no render is asked for.
        const std::lock_guard<std::mutex> lock (impulseBufferLock);
        impulseBuffer.clear();
        return;
    }

    const int numSamples = read.buffer.getNumSamples();

    {
        // A running render copies its source under the same lock, so it never sees a half-replaced buffer.
        const std::lock_guard<std::mutex> lock (impulseBufferLock);
        std::swap (impulseBuffer, read.buffer);
        impulseSampleRate = targetRate;
    }

    if (! isNewChoice)
        return;

    convolutionSettings.start.store (0.0f);
    convolutionSettings.end.store (1.0f);
    convolutionSettings.sourceBpm.store (sourceTempoFor (file, numSamples));

    if (stretcherThread != nullptr)
        stretcherThread->impulseChanged.store (true);

    reprocessImpulse.store (true);
}
