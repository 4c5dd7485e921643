#pragma once

// Helpers of the effect page gallery pages: the editor's scaling pass, plain parameter values and
// history data for the dynamics displays.

#include "Gallery.h"

#include "ui/components/HistoryDisplays.h"
#include "ui/components/Knobs.h"

#include <cmath>
#include <type_traits>

namespace effectpagegallery
{
// What the editor's layout does before it sizes a page (the EQ page's switches are scaled by its caller).
template <typename Page>
inline void scalePage (Page& page, float scale)
{
    page.scale = scale;

    for (auto* knob : page.knobs)
    {
        knob->scale = scale;
        knob->setTextSize (knob->textSize);
    }
}

// A normalised value from a plain one.
inline void setPlain (juce::RangedAudioParameter& parameter, float value)
{
    GalleryContext::set (parameter, parameter.convertTo0to1 (value));
}

template <typename Display>
void fillHistory (Display& display, bool withGain)
{
    for (int i = 0; i < 256; ++i)
    {
        const auto t = (float)i / 255.0f;
        display.inputHistory[i] = 0.55f + 0.3f * std::sin (t * 19.0f) * std::sin (t * 3.0f);
        display.outputHistory[i] = 0.8f * display.inputHistory[i];

        if constexpr (std::is_same_v<Display, CompDisplay>)
            if (withGain)
                display.gainHistory[i] = 0.85f + 0.1f * std::cos (t * 11.0f);
    }

    display.repaint();
}
} // namespace effectpagegallery
