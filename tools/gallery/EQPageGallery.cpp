// The equaliser page at the size the editor gives it.

#include "EffectPageGallery.h"

#include "ui/components/CurveEditor.h"
#include "ui/editor/EQPage.h"

using namespace effectpagegallery;

SORV_GALLERY_PAGE (EQPage)
{
    const auto& p = gallery.parameters();
    // The page is built around a separate curve editor, sized to 944 by 178 first, and the
    // processor's resoKiller.
    CurveEditor curve (p);
    curve.setSize (944, 178);
    EQPage page (p, curve, gallery.processorInstance().resoKiller);

    // The shared scalePage does not touch the power buttons, so each one is scaled here as well.
    gallery.shoot ("EQPage", page, {814, 255},
                   [&] (float s)
                   {
                       scalePage (page, s);

                       for (auto* power : page.powerButtons)
                           power->scale = s;
                   },
                   {{"default", [] {}},
                    {"filters-band-off", [&]
                     {
                         // setPlain converts values in each parameter's own units, such as
                         // eqAmount 60 or a high-mid frequency of 12345, into the normalised form
                         // GalleryContext::set takes.
                         setPlain (p.eqLowMode, 2.0f);
                         setPlain (p.eqHighMode, 1.0f);
                         setPlain (p.eqLowMidGain, -9.5f);
                         setPlain (p.eqMidGain, 6.0f);
                         setPlain (p.eqHighMidFreq, 12345.0f);
                         setPlain (p.eqHighMidOnOff, 0.0f);
                         setPlain (p.eqAmount, 60.0f);
                     }}});
}
