#pragma once

#include "../../dsp/ImpulseAnalysis.h"
#include "../../dsp/ResoKiller.h"
#include "../components/WaveformDisplay.h"

class AmbrelAudioProcessor;

// The editor's analysis of a newly loaded impulse response: its spectrogram goes into the waveform
// display's spectrumImage and, when asked, its resonances into the processor's damper (list first, then
// resonancesChanged). The same path (ignoring case) and length as last time does no work; lastAnalysedPath and
// lastAnalysedLength are the editor's memory of that. Returns whether an analysis ran. Message thread only.
bool analyseLoadedImpulse (AmbrelAudioProcessor& processor, WaveformDisplay& display, juce::String& lastAnalysedPath,
                           int& lastAnalysedLength, bool detectResonances);

// The waveform texture rescaled to one column per frame, 152 rows, each pixel made transparent where the
// impulse is loud. A null image when there is no frame.
juce::Image spectrogramImage (const impulse_analysis::Result& result);

// Writes the five damper slots for the detected resonances and raises resonancesChanged after them.
void writeResonances (ResoKiller& resoKiller, const std::vector<impulse_analysis::Candidate>& resonances);
