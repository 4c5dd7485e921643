/*
 * Registers the about screen with the gallery at 994 by 735, in one state that makes it visible.
 */
#include "Gallery.h"

#include "ui/editor/AboutScreen.h"

SORV_GALLERY_PAGE (AboutScreen)
{
    AboutScreen screen;
    gallery.shoot ("AboutScreen", screen, {994, 735}, {}, {{"shown", [&] { screen.setVisible (true); }}});
}
