#pragma once

#include "../components/FFTDisplay.h"

class AmbrelAudioProcessor;

// Turns the processor's latest pair of analyser frames (before and after the equaliser) into the two
// spectrum outlines of the display. Runs on the message thread; does nothing until the audio thread has
// published a new pair, and hands the frames back when done. The smoothed spectra stay in the processor,
// so a reopened editor continues where the last one stopped. Returns whether a new pair was used; the paths
// are rebuilt only when they would look different, and the display's changedArea tells what to repaint.
bool updateAnalyser (AmbrelAudioProcessor& processor, FFTDisplay& display);
