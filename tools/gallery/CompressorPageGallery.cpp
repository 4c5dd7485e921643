// The compressor page at the size the editor gives it.

#include "EffectPageGallery.h"

#include "ui/editor/CompressorPage.h"

using namespace effectpagegallery;

SORV_GALLERY_PAGE (CompressorPage)
{
    const auto& p = gallery.parameters();
    CompressorPage page (p);
    fillHistory (page.compDisplay, true);

    gallery.shoot ("CompressorPage", page, {814, 255}, [&] (float s) { scalePage (page, s); },
                   {{"internal", [&] { setPlain (p.compSideChain, 0.0f); }},
                    {"external", [&] { setPlain (p.compSideChain, 2.0f); }}});
}
