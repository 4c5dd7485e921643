/*
 * Finds the image, whole-pixel offset and rectangle clip that a Graphics painting through this
 * renderer writes into, when drawing there can be replaced by writing pixels directly.
 */
#include "WindowPixels.h"

WindowPixelsRenderer::~WindowPixelsRenderer() = default;

std::optional<WindowPixelsRenderer::Target> WindowPixelsRenderer::targetOf (juce::Graphics& g)
{
    auto* renderer = dynamic_cast<WindowPixelsRenderer*> (&g.getInternalContext());

    if (renderer == nullptr)
        return std::nullopt;

    const auto& state = *renderer->stack;
    using Regions = juce::RenderingHelpers::ClipRegions<juce::RenderingHelpers::SoftwareRendererSavedState>;
    // Other kinds of clip, such as image masks, give no list of rectangles to write within.
    const auto* region = dynamic_cast<const Regions::RectangleListRegion*> (state.clip.get());

    // An image is drawn at the fill colour's opacity.
    if (region == nullptr || !state.transform.isOnlyTranslated || state.fillType.colour.getAlpha() != 0xff)
        return std::nullopt;

    return Target{state.image, state.transform.offset, region->clip};
}
