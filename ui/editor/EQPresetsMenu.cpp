/*
 * Two equaliser presets that work only by setting the page's band knobs, three per band, found at
 * index 3 × band + role. reset returns each band to its knobs' double-click values, except that an
 * end band's FREQ and Q take fixed values when its mode selector is off item 0.
 * applyImpulseResonances reads the damper's active resonance slots, keeps three, and writes them
 * pitch-shifted and sorted into bands 1 to 3. createMenu ties both to menu items through a safe
 * pointer, and showMenu opens that menu asynchronously.
 */
#include "EQPresetsMenu.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace eqpresets
{
namespace
{
// Knob roles within a band, added to 3 × band to index page.knobs.
enum
{
    freq = 0,
    q = 1,
    gain = 2
};

juce::Slider& knobOf (EQPage& page, int band, int which) { return page.knobs[3 * band + which]->knob; }

// Sets a knob with an asynchronous notification: its attachment and the page's handler follow later, in order.
void setKnob (EQPage& page, int band, int which, double value)
{
    knobOf (page, band, which).setValue (value, juce::sendNotificationAsync);
}

// A knob's double-click return value serves as its default.
double defaultOf (EQPage& page, int band, int which) { return knobOf (page, band, which).getDoubleClickReturnValue(); }

void setToDefault (EQPage& page, int band, int which) { setKnob (page, band, which, defaultOf (page, band, which)); }

void resetBandToDefaults (EQPage& page, int band)
{
    for (int which : {freq, q, gain})
        setToDefault (page, band, which);
}

// SafePointer yields null once the page is deleted, so the action is skipped.
void withPage (juce::Component::SafePointer<EQPage> page, void (*action) (EQPage&))
{
    if (auto* p = page.getComponent())
        action (*p);
}
} // namespace

void reset (EQPage& page)
{
    // Fewer than 15 knobs means the five bands of three are not all there; returning avoids
    // indexing past the array.
    if (page.knobs.size() < 15)
        return;

    constexpr int low = 0, high = 4;

    // Off item 0, LOW FREQ goes to the knob's minimum and Q to 0.707 instead of their defaults.
    if (page.lowModeSelector.getSelectedItemIndex() != 0)
    {
        setKnob (page, low, freq, knobOf (page, low, freq).getMinimum());
        setKnob (page, low, q, 0.707);
    }
    else
    {
        setToDefault (page, low, freq);
        setToDefault (page, low, q);
    }

    setToDefault (page, low, gain);

    for (int band = 1; band <= 3; ++band)
        resetBandToDefaults (page, band);

    if (page.highModeSelector.getSelectedItemIndex() != 0)
    {
        setKnob (page, high, freq, 19000.0);
        setKnob (page, high, q, 0.707);
    }
    else
    {
        setToDefault (page, high, freq);
        setToDefault (page, high, q);
    }

    setToDefault (page, high, gain);
}

void applyImpulseResonances (EQPage& page)
{
    if (page.knobs.size() < 15)
        return;

    auto& reso = page.resoKiller;
    std::vector<float> frequencies, weights;

    for (int j = 0; j < ResoKiller::numResonances; ++j)
    {
        if (!reso.resonanceBypass[j].load (std::memory_order_acquire))
        {
            frequencies.push_back (reso.resonanceFreq[j].load());
            weights.push_back (2.0f * reso.resonanceGain[j].load());
        }
    }

    // Fewer than three active slots are padded with the FREQ defaults of bands s + 1 at weight 1,
    // which is 0 dB; one active slot, for example, adds band 2's and band 3's defaults.
    for (auto s = frequencies.size(); s < 3; ++s)
    {
        frequencies.push_back ((float)defaultOf (page, (int)s + 1, freq));
        weights.push_back (1.0f);
    }

    // The weakest resonances (the largest cut gains) go first, the lower slot first on a tie.
    while (frequencies.size() > 3)
    {
        const auto largest = std::max_element (weights.begin(), weights.end());
        const auto index = std::distance (weights.begin(), largest);
        frequencies.erase (frequencies.begin() + index);
        weights.erase (weights.begin() + index);
    }

    // Ascending order puts the lowest frequency on band 1 and the highest on band 3.
    float sorted[3]{frequencies[0], frequencies[1], frequencies[2]};
    std::sort (std::begin (sorted), std::end (sorted));

    const float p = reso.pitchRatio.load();
    float previous = 0.0f;

    for (int i = 0; i < 3; ++i)
    {
        const int band = i + 1;
        const float f = sorted[i];

        // k is the first entry equal to f, giving that entry's weight; a repeated frequency fails
        // the previous test and its band is reset instead.
        const auto k =
            (size_t)std::distance (frequencies.begin(), std::find (frequencies.begin(), frequencies.end(), f));

        if (f != previous && k < frequencies.size())
        {
            const float F = frequencies[k];
            const float weight = weights[k];
            const float pitched = F * p;

            // The weight is twice the slot gain, turned into dB and clamped to [-24, 0]: gain 0.25
            // gives weight 0.5, about -6 dB; gain 1 gives about +6 dB, clipped to 0.
            const float d = weight > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (weight)) : -100.0f;
            const float g = d < -24.0f ? -24.0f : juce::jmin (d, 0.0f);

            setKnob (page, band, freq, (double)pitched);
            // Q rises with the pitched frequency, from 2 at 0 Hz to 8 at 20 kHz; 1 kHz gives 3 ·
            // log10(5.95) + 2 ≈ 4.3.
            setKnob (page, band, q, (double)(3.0f * std::log10 (pitched / 20000.0f * 99.0f + 1.0f) + 2.0f));
            setKnob (page, band, gain, (double)g);
        }
        else
        {
            resetBandToDefaults (page, band);
        }

        previous = f;
    }
}

juce::PopupMenu createMenu (EQPage& page)
{
    juce::Component::SafePointer<EQPage> safePage (&page);
    juce::PopupMenu menu;
    // The popup takes the page's look and feel so it is drawn like the page.
    menu.setLookAndFeel (&page.getLookAndFeel());
    menu.addItem ("Reset", [safePage] { withPage (safePage, reset); });
    menu.addItem ("Get IR Resonances", [safePage] { withPage (safePage, applyImpulseResonances); });
    return menu;
}

void showMenu (EQPage& page, juce::Component& target)
{
    createMenu (page).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target));
}
} // namespace eqpresets
