// The effect-chain strip, its three link styles, the small meters and the
// equaliser curve editor.

#include "Gallery.h"

#include "ui/components/CurveEditor.h"
#include "ui/components/EffectChainEditor.h"

namespace
{
// Writes one band's frequency, q, gain, mode and enabled flag in the band struct's field order,
// then moves its handle and refreshes its parameters so the handle and curve agree with the array.
// The dB value is turned into linear gain, e.g. -8 dB gives about 0.398, and anything at or below
// -100 dB gives 0.
void setBand (CurveEditor& editor, int band, float frequency, float q, float dB, int mode, bool enabled = true)
{
    editor.bands[(size_t)band] = {frequency, q, juce::Decibels::decibelsToGain (dB, -100.0f), mode, enabled};
    editor.moveHandleToBand (band);
    editor.updateBandParams (band);
}

// Copies the list into a vector so setLinkOrder gets a pointer to contiguous ints; every call on
// this page passes seven values, an ordering of 0 to 6.
void setOrder (EffectChainEditor& strip, std::initializer_list<int> order)
{
    std::vector<int> slots (order);
    strip.setLinkOrder (slots.data());
}
} // namespace

SORV_GALLERY_PAGE (ChainStrip)
{
    auto& processor = gallery.processorInstance();
    const auto& p = gallery.parameters();
    EffectChainEditor strip (processor);

    // The selection index is written first and updateLinkSelection is then called so the links
    // show the new choice.
    const auto select = [&strip] (int index)
    {
        strip.selectedIndex = index;
        strip.updateLinkSelection();
    };

    // Each state after the second undoes the switch the one before it turned off (delay, then
    // convolution), so both are back on after the last. The trailing function clears the drag
    // flag, sets the target slot to -1 and puts every link's meter back to 0 dB.
    gallery.shoot ("EffectChainEditor", strip, {794, 125}, {},
                   {{"default",
                     [&]
                     {
                         setOrder (strip, {0, 1, 2, 3, 4, 5, 6});
                         select (2);
                     }},
                    {"reordered-eq-selected",
                     [&]
                     {
                         setOrder (strip, {3, 0, 5, 1, 2, 4, 6});
                         select (0);
                     }},
                    {"meters-delay-off-output-selected",
                     [&]
                     {
                         // Only links 1 and 4 get a level, at -24 and -9 dB; each changed meter is
                         // repainted.
                         strip.links[1]->smallMeter.levelDb = -24.0f;
                         strip.links[4]->smallMeter.levelDb = -9.0f;
                         strip.links[1]->smallMeter.repaint();
                         strip.links[4]->smallMeter.repaint();
                         // Normalised 0 turns the delay off for this shot; the next state sets it
                         // back to 1.
                         GalleryContext::set (p.dlyOnOff, 0.0f);
                         select (6);
                     }},
                    {"conv-selected-off",
                     [&]
                     {
                         GalleryContext::set (p.dlyOnOff, 1.0f);
                         GalleryContext::set (p.convOnOff, 0.0f);
                         select (2);
                     }},
                    {"dragging-target-1",
                     [&]
                     {
                         GalleryContext::set (p.convOnOff, 1.0f);
                         // Puts the strip into its drag look with slot 1 as the drop target
                         // without any mouse input; the trailing function clears both.
                         strip.dragging = true;
                         strip.targetSlot = 1;
                         strip.repaint();
                     }}},
                   [&]
                   {
                       strip.dragging = false;
                       strip.targetSlot = -1;

                       for (auto* link : strip.links)
                       {
                           link->smallMeter.levelDb = 0.0f;
                           link->smallMeter.repaint();
                       }

                       strip.repaint();
                   });
}

// Registers links 1, 5 and 6 on their own at 96 by 86, each in idle, selected and off states.
SORV_GALLERY_PAGE (ChainLinks)
{
    const auto& p = gallery.parameters();
    EffectChainEditor strip (gallery.processorInstance());
    strip.setSize (774, 125);

    for (int index : {1, 5, 6})
    {
        auto& link = *strip.links[index];
        // The link is taken out of the strip while it is registered and added back afterwards;
        // addChildComponent leaves its visibility flag as it was.
        strip.removeChildComponent (&link);
        gallery.shoot ("EffectChainLink-" + link.linkName, link, {96, 86}, {},
                       {{"idle", [&] { link.setSelected (false); }},
                        {"selected", [&] { link.setSelected (true); }},
                        {"off", [&]
                         {
                             // Link 6 is tied to the out-FX switch and links 1 and 5 to the gate
                             // switch, so the off state clears whichever one this link uses.
                             GalleryContext::set (index == 6 ? p.outFXOnOff : p.gateOnOff, 0.0f);
                             link.setSelected (false);
                         }}});
        // Turns the switch back on so the next link in the loop starts with it on.
        GalleryContext::set (index == 6 ? p.outFXOnOff : p.gateOnOff, 1.0f);
        strip.addChildComponent (&link);
    }
}

SORV_GALLERY_PAGE (CurveEditor)
{
    const auto& p = gallery.parameters();
    CurveEditor editor (p);
    // A copy of the bands as the editor built them, used by resetBands as the common starting
    // point.
    const auto initialBands = editor.bands;
    // Mirrors setBand for every band: after the array is restored, each handle is moved and each
    // band's parameters refreshed from it, and -1 clears the selection.
    const auto resetBands = [&]
    {
        editor.bands = initialBands;
        editor.selectedBand = -1;

        for (int band = 0; band < CurveEditor::bandCount; ++band)
        {
            editor.moveHandleToBand (band);
            editor.updateBandParams (band);
        }
    };

    // The non-default states change only a few bands each; resetBands is passed as the trailing
    // function. shelves-amount-0 sets eqAmount to 0 and eq-off sets it back to 1 before turning
    // the EQ off.
    gallery.shoot ("CurveEditor", editor, {944, 178}, {},
                   {{"default", [] {}},
                    {"five-bands",
                     [&]
                     {
                         setBand (editor, 0, 60.0f, 0.9f, 0.0f, 2);
                         setBand (editor, 1, 220.0f, 2.0f, 6.0f, 0);
                         setBand (editor, 2, 1000.0f, 1.0f, -8.0f, 0);
                         setBand (editor, 3, 4000.0f, 0.5f, 3.0f, 0);
                         setBand (editor, 4, 9000.0f, 0.8f, -6.0f, 0);
                     }},
                    {"band-2-selected-band-3-disabled",
                     [&]
                     {
                         // The selection is written straight into the field; band 3 is rewritten
                         // with enabled set to false.
                         editor.selectedBand = 2;
                         setBand (editor, 3, 4000.0f, 0.5f, 3.0f, 0, false);
                     }},
                    {"shelves-amount-0",
                     [&]
                     {
                         editor.selectedBand = -1;
                         setBand (editor, 0, 120.0f, 0.707f, 12.0f, 0);
                         setBand (editor, 4, 6000.0f, 0.707f, -12.0f, 0);
                         GalleryContext::set (p.eqAmount, 0.0f);
                     }},
                    {"eq-off",
                     [&]
                     {
                         GalleryContext::set (p.eqAmount, 1.0f);
                         GalleryContext::set (p.eqOnOff, 0.0f);
                     }}},
                   resetBands);
}

// A single 4 by 48 meter; the last state lowers minDb to -36 so the -60 dB level lies below the
// meter's floor.
SORV_GALLERY_PAGE (SmallMeters)
{
    SmallMeter meter;

    gallery.shoot ("SmallMeter", meter, {4, 48}, {},
                   {{"0dB", [&] { meter.levelDb = 0.0f; }},
                    {"minus12dB", [&] { meter.levelDb = -12.0f; }},
                    {"minus36dB", [&] { meter.levelDb = -36.0f; }},
                    {"comp-minus60dB", [&]
                     {
                         meter.minDb = -36.0f;
                         meter.levelDb = -60.0f;
                     }}});
}
