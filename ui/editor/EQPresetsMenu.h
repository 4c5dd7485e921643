#pragma once

#include "EQPage.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The equaliser presets menu: "Reset" and "Get IR Resonances". Both act only through the page's knobs
// (the knobs' attachments carry the values to the host), so switches, modes and AMOUNT stay as they are.
// Each item reaches the page through a safe pointer: an item picked after the page is gone does nothing.
namespace eqpresets
{
juce::PopupMenu createMenu (EQPage& page);

// Builds the menu and shows it asynchronously below target.
void showMenu (EQPage& page, juce::Component& target);

// The two actions themselves.
void reset (EQPage& page);
void applyImpulseResonances (EQPage& page);
} // namespace eqpresets
