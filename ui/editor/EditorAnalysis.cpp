#include "PluginEditor.h"

// Temporary until the impulse analysis and the analyser update land: the picture and the resonances
// are left as they are, and an analyser frame is only handed back.
void AmbrelAudioProcessorEditor::processFile (bool)
{
    const auto path = audioProcessor.editorSnapshot().impulseFilePath;

    if (impulseCopy.getNumSamples() == lastAnalysedLength && path.equalsIgnoreCase (lastAnalysedPath))
        return;

    lastAnalysedLength = impulseCopy.getNumSamples();
    lastAnalysedPath = path;
}

void AmbrelAudioProcessorEditor::updateSpectrumAnalyser()
{
    audioProcessor.analyserFrameReady.store (false, std::memory_order_release);
}
