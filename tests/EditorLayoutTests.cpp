#include "EditorTestAccess.h"
#include "EditorTestSupport.h"

#include "ui/components/Knobs.h"
#include "ui/editor/AnalyserUpdate.h"

#include <cmath>
#include <functional>
#include <map>
#include <typeinfo>
#include <vector>

using namespace editortest;

namespace
{
constexpr EffectType everyPage[] = {EffectType::eq,    EffectType::gate,       EffectType::convolution,
                                    EffectType::delay, EffectType::compressor, EffectType::output};

void showPage (AmbrelAudioProcessorEditor& e, EffectType page)
{
    SorvEditorTestAccess::chainEditor (e).selectedIndex = (int)page;
    e.linkSelected();
}

void setScale (AmbrelAudioProcessorEditor& e, float scale)
{
    e.setSize (juce::roundToInt ((float)SorvEditorTestAccess::designWidth (e) * scale),
               juce::roundToInt ((float)SorvEditorTestAccess::designHeight (e) * scale));
}

juce::String describe (const juce::Component& c)
{
    juce::String path;

    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        path = juce::String (typeid (*p).name()) + (p->getName().isNotEmpty() ? "(" + p->getName() + ")" : "") +
               (path.isEmpty() ? "" : " > " + path);

    return path;
}

int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs ((int)a.getRed() - (int)b.getRed()) + std::abs ((int)a.getGreen() - (int)b.getGreen()) +
           std::abs ((int)a.getBlue() - (int)b.getBlue());
}

// The room a label gives its text: its bounds less its margins.
juce::Rectangle<int> textRoom (const juce::Label& label)
{
    return label.getBorderSize().subtractedFrom (label.getLocalBounds());
}

// A knob's value and unit stand inside its ring: the middle 70 % of each text line's height, where digits and units
// stand, lies within the disc that the ring leaves free.
void expectInsideRing (const ModKnob& knob, const juce::Label& label, const juce::String& where)
{
    if (!label.isVisible() || label.getText().isEmpty() || knob.ringArea.isEmpty())
        return;

    const auto& font = label.getFont();
    const auto room = textRoom (label).toFloat();
    const auto text = juce::Rectangle<float> (font.getStringWidthFloat (label.getText()), font.getHeight())
                          .withCentre (room.getCentre())
                          .reduced (0.0f, 0.15f * font.getHeight());
    const auto centre = knob.ringArea.getCentre();
    const auto radius = knob.ringArea.getWidth() * 0.5f - knob.ringThickness;

    for (const auto corner : {text.getTopLeft(), text.getTopRight(), text.getBottomLeft(), text.getBottomRight()})
        EXPECT_LE (knob.getLocalPoint (&label, corner).getDistanceFrom (centre), radius + 0.5f)
            << where << ": " << describe (label) << " \"" << label.getText() << "\" reaches the ring";
}

// Every visible label that shows text must hold it whole in its font: as wide as the text, as tall as the font.
// A combo box's label is checked with each of its items, the text it shows once that item is chosen.
void expectTextsFit (juce::Component& parent, const juce::String& where)
{
    for (auto* child : parent.getChildren())
    {
        if (!child->isVisible() || child->getWidth() <= 0 || child->getHeight() <= 0)
            continue;

        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
        {
            for (auto* inner : box->getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (inner); label != nullptr && label->isVisible())
                {
                    const auto room = textRoom (*label);
                    EXPECT_LE (label->getFont().getHeight(), (float)room.getHeight() + 0.5f)
                        << where << ": " << describe (*box);

                    for (int i = 0; i < box->getNumItems(); ++i)
                    {
                        const auto text = box->getItemText (i).toUpperCase();
                        EXPECT_LE (label->getFont().getStringWidthFloat (text), (float)room.getWidth() + 0.5f)
                            << where << ": " << describe (*box) << " item \"" << text << "\"";
                    }
                }

            continue;
        }

        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText().isNotEmpty())
        {
            const auto room = textRoom (*label);
            const auto& font = label->getFont();
            EXPECT_LE (font.getHeight(), (float)room.getHeight() + 0.5f)
                << where << ": " << describe (*label) << " \"" << label->getText() << "\"";

            // Texts of several words may wrap onto further lines where the label is tall enough.
            const auto lines = juce::jmax (1, (int)((float)room.getHeight() / font.getHeight()));

            if (lines == 1)
            {
                EXPECT_LE (font.getStringWidthFloat (label->getText()), (float)room.getWidth() + 0.5f)
                    << where << ": " << describe (*label) << " \"" << label->getText() << "\"";
            }
        }

        if (auto* knob = dynamic_cast<MainKnob*> (child))
            for (auto* label : {&knob->valueLabel, &knob->unitLabel})
                expectInsideRing (knob->knob, *label, where);

        if (auto* knob = dynamic_cast<BasicKnob*> (child))
            for (auto* label : {&knob->valueLabel, &knob->unitLabel})
                expectInsideRing (knob->knob, *label, where);

        // A text field's focus outline (2 px) must leave its text clear above and below.
        if (auto* field = dynamic_cast<juce::TextEditor*> (child))
        {
            EXPECT_LE (field->getFont().getHeight() + 4.0f, (float)field->getHeight() + 0.5f)
                << where << ": " << describe (*field);
        }

        expectTextsFit (*child, where);
    }
}

// The value text and unit every knob shows, by knob.
void collectKnobTexts (juce::Component& parent, std::map<const juce::Component*, juce::String>& texts)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* knob = dynamic_cast<MainKnob*> (child))
            texts[knob] = knob->valueLabel.getText() + " " + knob->unitLabel.getText();
        else if (auto* basic = dynamic_cast<BasicKnob*> (child))
            texts[basic] = basic->valueLabel.getText() + " " + basic->unitLabel.getText();
        else
            collectKnobTexts (*child, texts);
    }
}
} // namespace

// From half to double size every text shows whole on every page: knob values with their units inside their rings,
// titles, the combo boxes with each of their items, and the save window's name field. A knob shows its value in
// one form at every size ("12.0 kHz" throughout where "12000.0 Hz" would not fit at half size).
TEST_F (EditorFixture, EveryTextFitsItsBoxAtEveryScale)
{
    auto& e = editor();
    std::map<const juce::Component*, juce::String> firstTexts;

    for (const float scale : {0.5f, 0.75f, 1.0f, 2.0f})
    {
        setScale (e, scale);
        const auto at = " at " + juce::String (scale);

        for (const auto page : everyPage)
        {
            showPage (e, page);
            expectTextsFit (e, "page " + juce::String ((int)page) + at);
        }

        std::map<const juce::Component*, juce::String> texts;
        collectKnobTexts (e, texts);

        if (firstTexts.empty())
            firstTexts = texts;

        for (const auto& [knob, text] : texts)
            EXPECT_EQ (text, firstTexts[knob]) << describe (*knob) << at;

        SorvEditorTestAccess::presetControls (e).onSave();
        ASSERT_TRUE (SorvEditorTestAccess::savePresetWindow (e).isVisible());
        ASSERT_NE (SorvEditorTestAccess::savePresetWindow (e).nameEditor, nullptr);
        SorvEditorTestAccess::savePresetWindow (e).nameEditor->setText ("Tight Hall", false);
        expectTextsFit (SorvEditorTestAccess::savePresetWindow (e), "save window" + at);
        SorvEditorTestAccess::savePresetWindow (e).setVisible (false);
    }
}

// A combo box's arrow follows the editor's scale: 14 x 5 px (plus its stroke) at 1x.
TEST_F (EditorFixture, ComboArrowsScaleWithTheEditor)
{
    auto& e = editor();

    for (const float scale : {0.5f, 1.0f, 2.0f})
    {
        setScale (e, scale);
        showPage (e, EffectType::output);
        juce::ComboBox* box = nullptr;
        std::function<void (juce::Component&)> find = [&] (juce::Component& c)
        {
            for (auto* child : c.getChildren())
            {
                if (box == nullptr && child->isVisible() && dynamic_cast<juce::ComboBox*> (child) != nullptr)
                    box = dynamic_cast<juce::ComboBox*> (child);

                find (*child);
            }
        };
        find (SorvEditorTestAccess::outputPage (e));
        ASSERT_NE (box, nullptr);

        // Only the box itself, without its text: the arrow is what stands out of the dark box.
        juce::Image image (juce::Image::ARGB, box->getWidth(), box->getHeight(), true);
        {
            juce::Graphics g (image);
            box->getLookAndFeel().drawComboBox (g, box->getWidth(), box->getHeight(), false, 0, 0, 0, 0, *box);
        }

        juce::Rectangle<int> arrow;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.3f)
                    arrow = arrow.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                            : arrow.getUnion (juce::Rectangle<int> (x, y, 1, 1));

        EXPECT_NEAR (arrow.getWidth(), 14.0f * scale + 2.0f * scale, 2.0f + scale) << scale;
        EXPECT_NEAR (arrow.getHeight(), 5.0f * scale + 2.0f * scale, 2.0f + scale) << scale;
        // It stays in the zone the text leaves free.
        EXPECT_GE (arrow.getX(), box->getWidth() - juce::roundToInt (30.0f * scale)) << scale;
    }
}

// Sizes come from the design and the scale, never from a component's last bounds: after ten trips to half size
// and back every component stands where it stood, the browse icon included.
TEST_F (EditorFixture, EveryComponentKeepsItsBoundsThroughResizeRoundTrips)
{
    auto& e = editor();
    setScale (e, 1.0f);

    // A list's rows are made and dropped as it scrolls or resizes: only what outlives a resize is compared.
    std::vector<std::pair<juce::Component::SafePointer<juce::Component>, juce::Rectangle<int>>> before;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            before.emplace_back (child, child->getBounds());
            collect (*child);
        }
    };
    collect (e);
    const auto browse = SorvEditorTestAccess::waveformDisplay (e).browseButton.getBounds();
    ASSERT_FALSE (browse.isEmpty());

    for (int trip = 0; trip < 10; ++trip)
    {
        setScale (e, 0.5f);
        setScale (e, 0.75f);
        setScale (e, 1.0f);
    }

    EXPECT_EQ (SorvEditorTestAccess::waveformDisplay (e).browseButton.getBounds(), browse);

    for (const auto& [component, bounds] : before)
    {
        if (component != nullptr)
        {
            EXPECT_EQ (component->getBounds(), bounds) << describe (*component);
        }
    }
}

// Below full size the window's last column and row are painted like their neighbours: no pixel is left as the
// window's buffer held it.
TEST_F (EditorFixture, EdgePixelsMatchTheirNeighboursBelowFullSize)
{
    auto& e = editor();

    for (const float scale : {0.5f, 0.75f})
    {
        setScale (e, scale);
        pump (20);
        const int w = e.getWidth(), h = e.getHeight();

        // A window's buffer is not cleared before painting: the picture starts out in a loud colour.
        juce::Image image (juce::Image::RGB, w, h, false);
        image.clear (image.getBounds(), juce::Colours::magenta);
        {
            juce::Graphics g (image);
            e.paintEntireComponent (g, true);
        }

        const auto differs = [] (juce::Colour a, juce::Colour b) { return colourDistance (a, b) > 60; };
        // The resize grip's stripes differ from pixel to pixel by design.
        juce::Rectangle<int> grip;

        for (auto* child : e.getChildren())
            if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr && child->isVisible())
                grip = child->getBounds();

        int column = 0, row = 0;

        for (int y = 0; y < h; ++y)
            if (!grip.contains (w - 1, y))
                column += differs (image.getPixelAt (w - 1, y), image.getPixelAt (w - 2, y)) ? 1 : 0;

        for (int x = 0; x < w; ++x)
            if (!grip.contains (x, h - 1))
                row += differs (image.getPixelAt (x, h - 1), image.getPixelAt (x, h - 2)) ? 1 : 0;

        EXPECT_EQ (column, 0) << "last column at " << scale;
        EXPECT_EQ (row, 0) << "last row at " << scale;
    }
}

// The analyser repaints only what its outlines changed. Moving input (noise) changes them on most frames; once
// they rest on the floor (silence, or a tone below the drawn -72 dB) the analyser repaints nothing. A steady tone
// settles too: a picture that does not change is not redrawn. (Meters and histories repaint as they fall.)
TEST_F (EditorFixture, SpectrumRepaintsOnlyWhatMoves)
{
    auto& e = editor();
    e.addToDesktop (0);
    e.setVisible (true);
    showPage (e, EffectType::eq);
    ASSERT_TRUE (SorvEditorTestAccess::fftDisplay (e).isShowing());

    auto& p = processor();
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    int n = 0;
    const auto toneHz = 0.07f * 48000.0f / juce::MathConstants<float>::twoPi;

    enum class Input
    {
        noise,
        tone
    };

    // Ticks of one analyser frame each (2048 samples); counts the ticks whose frame changed the picture.
    const auto feed = [&] (Input input, float amplitude, int ticks)
    {
        int changed = 0;

        for (int t = 0; t < ticks; ++t)
        {
            for (int block = 0; block < 4; ++block)
            {
                for (int i = 0; i < 512; ++i, ++n)
                {
                    const auto x =
                        input == Input::noise ? random.nextFloat() * 2.0f - 1.0f : std::sin (0.07f * (float)n);

                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, i, amplitude * x);
                }

                p.processBlock (buffer, midi);
            }

            tick();
            changed += SorvEditorTestAccess::fftDisplay (e).changedArea.isEmpty() ? 0 : 1;
        }

        return changed;
    };

    EXPECT_GT (feed (Input::noise, 0.3f, 30), 25);

    // The outlines rise to a steady tone and then rest on it.
    EXPECT_GT (feed (Input::tone, 0.5f, 5), 4);
    feed (Input::tone, 0.5f, 70);
    EXPECT_EQ (feed (Input::tone, 0.5f, 20), 0);

    // Silence, then a tone below the floor: the outlines sink to the bottom and rest there.
    for (const float amplitude : {0.0f, 1.0e-4f})
    {
        feed (Input::tone, amplitude, 80);
        EXPECT_EQ (feed (Input::tone, amplitude, 30), 0) << amplitude;

        for (auto y : SorvEditorTestAccess::fftDisplay (e).outlineA)
            EXPECT_GT (y, (float)SorvEditorTestAccess::fftDisplay (e).getHeight() - 0.5f);
    }

    // A tone again: the outlines rise where it sounds and only that part is repainted.
    feed (Input::tone, 0.5f, 3);
    const auto area = SorvEditorTestAccess::fftDisplay (e).changedArea;
    EXPECT_FALSE (area.isEmpty());
    EXPECT_LT (area.getWidth(), SorvEditorTestAccess::fftDisplay (e).getWidth());
    const auto toneX =
        (int)((float)SorvEditorTestAccess::fftDisplay (e).getWidth() * std::log2 (toneHz / 20.0f) / 9.9f);
    EXPECT_TRUE (area.getHorizontalRange().contains (toneX)) << area.toString() << " " << toneX;

    p.releaseResources();
}

// The spectrum paints over one picture of the static layers beneath it, so it is opaque and hides them, and
// looks as it did when those layers were painted each time.
TEST_F (EditorFixture, SpectrumPaintsOverAPictureOfTheLayersBeneath)
{
    auto& e = editor();

    for (const float scale : {0.5f, 1.0f, 2.0f})
    {
        setScale (e, scale);
        showPage (e, EffectType::eq);
        auto& display = SorvEditorTestAccess::fftDisplay (e);
        ASSERT_TRUE (display.backdrop.isValid());
        EXPECT_EQ (display.backdrop.getBounds(), display.getLocalBounds());
        EXPECT_TRUE (display.isOpaque());

        // Painted as the window does, and with the backdrop left out, the panel and background painted under it.
        const auto area = display.getBounds();
        juce::Image withBackdrop (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        {
            juce::Graphics g (withBackdrop);
            g.setOrigin (-area.getPosition());
            e.paintEntireComponent (g, true);
        }

        const auto backdrop = display.backdrop;
        display.setBackdrop ({});
        juce::Image layered (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        {
            juce::Graphics g (layered);
            g.setOrigin (-area.getPosition());
            e.paintEntireComponent (g, true);
        }
        display.setBackdrop (backdrop);

        int differing = 0;

        for (int y = 0; y < area.getHeight(); y += 2)
            for (int x = 0; x < area.getWidth(); x += 2)
                differing += colourDistance (withBackdrop.getPixelAt (x, y), layered.getPixelAt (x, y)) > 9 ? 1 : 0;

        EXPECT_EQ (differing, 0) << scale;
    }
}
