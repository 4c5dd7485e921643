#pragma once

#include "EQPage.h"

// Stand-in until the equaliser presets menu lands.
namespace eqpresets
{
inline void showMenu (EQPage&, juce::Component&) {}
} // namespace eqpresets
