#pragma once

#include "EQPage.h"

// Stand-in until the equaliser presets menu lands.
inline void showEqPresetsMenu (EQPage&, juce::Component&) {}
