// The gate page at the size the editor gives it, with its key pair for both kinds of source.

#include "EffectPageGallery.h"

#include "ui/editor/GatePage.h"

using namespace effectpagegallery;

SORV_GALLERY_PAGE (GatePage)
{
    const auto& p = gallery.parameters();
    GatePage page (p);
    fillHistory (page.gateDisplay, false);

    gallery.shoot ("GatePage", page, {814, 255}, [&] (float s) { scalePage (page, s); },
                   {{"internal", [&] { setPlain (p.gateSideChain, 0.0f); }},
                    {"tempo-key", [&] { setPlain (p.gateSideChain, 2.0f); }}});
}
