#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// The software renderer of the editor's window. A component that paints an opaque picture of its own can write
// it straight into the window's pixels through it, instead of composing it into an image that the renderer then
// copies pixel by pixel.
class WindowPixelsRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;
    // Out of line: the class's virtual table, and with it the framework's whole software renderer template,
    // is then compiled once, in WindowPixels.cpp, not in every file that makes a renderer.
    ~WindowPixelsRenderer() override;

    // Where a component's pixels go: the rendered image, the offset from the component's coordinates to the
    // image's, and the image's rectangles that may be written (the clip).
    struct Target
    {
        juce::Image image;
        juce::Point<int> offset;
        juce::RectangleList<int> area;
    };

    // What g draws into, or nothing: when g renders through another context, transforms by more than whole
    // pixels, clips to more than rectangles or draws images at less than full opacity.
    static std::optional<Target> targetOf (juce::Graphics& g);
};
