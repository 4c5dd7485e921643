#pragma once

#include <functional>

// Sets a page's scale as the editor does before each layout: the page, then each knob with its text size.
template <typename Page>
std::function<void (float)> pageScaler (Page& page)
{
    return [&page] (float scale)
    {
        page.scale = scale;

        for (auto* knob : page.knobs)
        {
            knob->scale = scale;
            knob->setTextSize (knob->textSize);
        }
    };
}
