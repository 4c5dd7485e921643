// The equaliser, gate and compressor pages at the size the editor gives them.

#include "Gallery.h"

#include "ui/components/CurveEditor.h"
#include "ui/editor/CompressorPage.h"
#include "ui/editor/EQPage.h"
#include "ui/editor/GatePage.h"

#include <cmath>

namespace
{
// What the editor's layout does before it sizes a page.
template <typename Page>
void scalePage (Page& page, float scale)
{
    // Sets the page scale, then gives each knob the new scale before reapplying that knob's own
    // textSize.
    page.scale = scale;

    for (auto* knob : page.knobs)
    {
        knob->scale = scale;
        knob->setTextSize (knob->textSize);
    }

    // Only EQPage has power buttons, so the compile-time branch keeps the other page types from
    // needing that member.
    if constexpr (std::is_same_v<Page, EQPage>)
        for (auto* power : page.powerButtons)
            power->scale = scale;
}

// A normalised value from a plain one.
void setPlain (juce::RangedAudioParameter& parameter, float value)
{
    // Converts a value in the parameter's own units, such as a gain of -9.5, into its 0 to 1
    // position.
    GalleryContext::set (parameter, parameter.convertTo0to1 (value));
}

// t runs from 0 to 1 over 256 entries, input stays within 0.55 plus or minus 0.3 and output is 80
// percent of input. gainHistory is written only for CompDisplay when withGain is true, between
// 0.75 and 0.95.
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
} // namespace

SORV_GALLERY_PAGE (EQPage)
{
    const auto& p = gallery.parameters();
    CurveEditor curve (p);
    curve.setSize (944, 178);
    EQPage page (p, curve, gallery.processorInstance().resoKiller);

    // Here scalePage scales the power buttons itself through its EQPage branch.
    gallery.shoot ("EQPage", page, {814, 255}, [&] (float s) { scalePage (page, s); },
                   {{"default", [] {}},
                    {"filters-band-off", [&]
                     {
                         setPlain (p.eqLowMode, 2.0f);
                         setPlain (p.eqHighMode, 1.0f);
                         setPlain (p.eqLowMidGain, -9.5f);
                         setPlain (p.eqMidGain, 6.0f);
                         setPlain (p.eqHighMidFreq, 12345.0f);
                         setPlain (p.eqHighMidOnOff, 0.0f);
                         setPlain (p.eqAmount, 60.0f);
                     }}});
}

SORV_GALLERY_PAGE (GatePage)
{
    const auto& p = gallery.parameters();
    GatePage page (p);
    // The gate display has no gain array, so withGain is false.
    fillHistory (page.gateDisplay, false);

    gallery.shoot ("GatePage", page, {814, 255}, [&] (float s) { scalePage (page, s); },
                   {{"internal", [&] { setPlain (p.gateSideChain, 0.0f); }},
                    {"tempo-key", [&] { setPlain (p.gateSideChain, 2.0f); }}});
}

SORV_GALLERY_PAGE (CompressorPage)
{
    const auto& p = gallery.parameters();
    CompressorPage page (p);
    fillHistory (page.compDisplay, true);

    gallery.shoot ("CompressorPage", page, {814, 255}, [&] (float s) { scalePage (page, s); },
                   {{"internal", [&] { setPlain (p.compSideChain, 0.0f); }},
                    {"external", [&] { setPlain (p.compSideChain, 2.0f); }}});
}
