/*
 * Registers the delay page at 814 by 255, scaled by pageScaler, in a free analogue state and a
 * synced digital state that also turns pitch feedback on.
 */
#include "Gallery.h"
#include "PageScaling.h"

#include "ui/editor/DelayPage.h"

SORV_GALLERY_PAGE (DelayPage)
{
    auto& p = gallery.parameters();
    DelayPage page (p);
    gallery.shoot ("DelayPage", page, {814, 255}, pageScaler (page),
                   {{"free-analogue",
                     [&]
                     {
                         GalleryContext::set (p.dlySync, 0.0f);
                         GalleryContext::set (p.dlyMode, 0.0f);
                     }},
                    {"synced-digital", [&]
                     {
                         // The first state sets only sync and mode, so it leaves pitch feedback at
                         // whatever value it already has.
                         GalleryContext::set (p.dlySync, 1.0f);
                         GalleryContext::set (p.dlyMode, 1.0f);
                         GalleryContext::set (p.dlyPitchFbk, 1.0f);
                     }}});
}
