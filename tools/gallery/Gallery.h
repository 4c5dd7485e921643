#pragma once

#include "processor/PluginProcessor.h"
#include "ui/components/SharedLookAndFeel.h"

#include <functional>
#include <vector>

// The component gallery renders every control of the editor to PNG files: each shot at its design size
// at scales 0.5, 1 and 2, once per state (off, on, selected ...) and once with the mouse over it.
//
// A page is a function in its own file tools/gallery/<Name>Gallery.cpp, registered with SORV_GALLERY_PAGE:
//
//     SORV_GALLERY_PAGE (Knobs)
//     {
//         MainKnob knob (gallery.parameters().dlyMix, {}, false);
//         gallery.shoot ("MainKnob", knob, { 100, 100 },
//                        [&] (float scale) { knob.scale = scale; knob.setTextSize (13.0f); },
//                        { { "off", [&] { gallery.set (gallery.parameters().dlyMix, 0.0f); } },
//                          { "on", [&] { gallery.set (gallery.parameters().dlyMix, 1.0f); } } });
//     }
class GalleryContext
{
public:
    struct State
    {
        juce::String name;
        std::function<void()> apply;
    };

    GalleryContext (const juce::File& outputFolder);
    ~GalleryContext();

    AmbrelAudioProcessor& processorInstance() { return processor; }
    const AmbrelAudioProcessor::ParameterReferences& parameters() const { return processor.parameterReferences; }

    // Sets a host parameter from a normalised value 0..1, as the host would.
    static void set (juce::RangedAudioParameter& parameter, float normalised);

    // Renders component at designSize × scale for every scale and state. applyScale (may be empty) sets the
    // component's own scale before it gets its bounds; with a design size of 0 × 0 the component keeps the size
    // applyScale gives it. Before every state (and the hover shot) every parameter returns to the value it had
    // when shoot began and reset (may be empty) returns the component's own state, so no shot shows what an
    // earlier state or scale left behind. After the states, a hover shot with the pointer over the component's
    // centre in the first state.
    void shoot (const juce::String& name, juce::Component& component, juce::Point<int> designSize,
                std::function<void (float)> applyScale, std::vector<State> states, std::function<void()> reset = {});

    int imagesWritten() const { return written; }
    juce::StringArray failures;

private:
    void write (const juce::String& fileName, juce::Component& component);
    void settle (int milliseconds);

    juce::File folder;
    juce::SharedResourcePointer<SharedLookAndFeel> sharedLookAndFeel;
    AmbrelAudioProcessor processor;
    int written = 0;
};

using GalleryPageFunction = void (*) (GalleryContext&);

struct GalleryRegistrar
{
    GalleryRegistrar (const char* name, GalleryPageFunction function);
};

#define SORV_GALLERY_PAGE(Name)                                                                                        \
    static void Name##GalleryPage (GalleryContext& gallery);                                                           \
    static const GalleryRegistrar Name##GalleryRegistrar (#Name, Name##GalleryPage);                                   \
    static void Name##GalleryPage (GalleryContext& gallery)
