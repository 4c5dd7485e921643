/*
 * Registers the control background panel at 420 by 160 in two states: rounded, with a 6 pixel
 * corner radius, and square, with none.
 */
#include "Gallery.h"

#include "ui/components/ControlBackground.h"

SORV_GALLERY_PAGE (Background)
{
    ControlBackground panel (juce::Colour (0x80868686), juce::Colour (0x80484747), true);
    gallery.shoot ("ControlBackground", panel, {420, 160}, {},
                   {{"rounded",
                     [&]
                     {
                         panel.cornerRadius = 6.0f;
                         // Each state repaints after changing the radius so the panel is drawn
                         // with the new corners.
                         panel.repaint();
                     }},
                    {"square", [&]
                     {
                         panel.cornerRadius = 0.0f;
                         panel.repaint();
                     }}});
}
