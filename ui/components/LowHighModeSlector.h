#pragma once

#include "CaseBlindComboBox.h"

// Chooses the filter type of an end band of the equaliser: a combo box that draws only the line icon of
// the selected filter shape.
class LowHighModeSlector : public CaseBlindComboBox
{
public:
    enum class SelectorMode
    {
        low = 0,
        high = 1
    };

    explicit LowHighModeSlector (SelectorMode mode);
    ~LowHighModeSlector() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override {}
    void lookAndFeelChanged() override;

    // The geometry of the first path element of an SVG document.
    static juce::Path getPathFromData (const void* data, int size);

    const SelectorMode mode;
    juce::Path icons[3];

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LowHighModeSlector)
};
