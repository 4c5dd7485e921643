/*
 * Tests the impulse view of the convolution page: the two flags that set the start and end
 * positions the processor stores, the ruler, file drops, the envelope picture, the message label,
 * and the WaveAnimation and WaveFlag drawings. Each fixture test owns a processor harness, a
 * WaveformDisplay built on that processor and sized 944 × 178, and a temporary path that SetUp
 * turns into a directory for the impulse files a test writes. Mouse input is fed by calling the
 * display's handlers directly with events from mouseAt. Results are read from the display's public
 * members, from the processor's settings and from snapshots of child components. Flag positions
 * are fractions of the width, x / 944 at this size.
 */
#include "DisplayTestHelpers.h"
#include "ImpulseTestFiles.h"
#include "ProcessorFixture.h"
#include "core/SharedTables.h"
#include "ui/components/WaveformDisplay.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>

using display_test::mouseAt;
using display_test::sameArgb;
using display_test::sameRgb;
using display_test::snapshot;

namespace
{
// Black at alpha 0x54, the colour the flags fill outside the chosen segment; the pixel checks
// compare against it.
const juce::Colour shade = juce::Colours::black.withAlpha ((juce::uint8)0x54);

// Members are built in declaration order, so harness must stay above display: display's
// initialiser calls processor(), which reads harness.processor.
struct WaveformDisplayTest : public ::testing::Test
{
    // Every expected geometry below (flags 153 px tall from y = 25, a 944 px ruler, a 927 × 150
    // picture) is for this size.
    WaveformDisplayTest() { display.setSize (944, 178); }

    AmbrelAudioProcessor& processor() { return *harness.processor; }

    // Presses in the middle of a flag's grab column (0 start, 1 end), drags to x and releases when asked.
    void dragFlag (int flag, float x, bool release = true)
    {
        // The press lands in the middle of the flag's 15 px grab column so the display grabs that
        // flag; the drag then changes only x and keeps y on the column's centre.
        const auto area = (flag == 0 ? display.startHitArea : display.endHitArea).toFloat();
        display.mouseDown (mouseAt (display, area.getCentreX(), area.getCentreY()));
        // In a void helper a failed ASSERT returns from the helper only, so the calling test goes
        // on without the drag.
        ASSERT_EQ (display.grabbedFlag, flag);
        display.mouseDrag (mouseAt (display, x, area.getCentreY()));

        // Leaving the release out lets a test check that nothing reaches the processor while the
        // flag is still held.
        if (release)
            display.mouseUp (mouseAt (display, x, area.getCentreY()));
    }

    // Writes a two-channel 440 Hz sine at half amplitude, 48 kHz and 24 bits into the temporary
    // folder; 4800 samples is 0.1 s. The file is returned even when writing failed, with the
    // failure recorded by EXPECT_TRUE.
    juce::File writeImpulse (const juce::String& name, int numSamples = 4800)
    {
        auto file = folder.getFile().getChildFile (name);
        EXPECT_TRUE (impulse_test_files::writeWav (file, impulse_test_files::sine (2, numSamples, 48000.0, 440.0, 0.5f),
                                                   48000.0, 24));
        return file;
    }

    sorvtest::ProcessorHarness harness;
    WaveformDisplay display{processor()};
    // Only a unique path at construction; SetUp makes it a directory and TearDown deletes it with
    // everything written inside.
    juce::TemporaryFile folder;

    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory()); }
    void TearDown() override { folder.getFile().deleteRecursively(); }
};

// A buffer of zeros in every channel, the base onto which tests write bursts at chosen samples.
juce::AudioBuffer<float> silence (int channels, int numSamples)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    buffer.clear();
    // A cleared buffer counts as empty; written zeros do not.
    buffer.setSample (0, 0, 0.0f);
    return buffer;
}
} // namespace

// At 0 and 1 each flag is just its 15 px marker, at x = 0 and at 944 − 15 = 929, and its hit area
// equals its bounds. Dragged to 0.25 and 0.75, each flag grows over its shaded side: the start
// flag spans 0 to 236 + 15 = 251, the end flag 693 = 708 − 15 to 944, while the hit areas stay 15
// px wide beside the lines.
TEST_F (WaveformDisplayTest, FlagsAtTheEdgesShadeNothingAndDraggedFlagsShadeOutside)
{
    EXPECT_EQ (display.startFlag.getBounds(), juce::Rectangle<int> (0, 25, 15, 153));
    EXPECT_EQ (display.endFlag.getBounds(), juce::Rectangle<int> (929, 25, 15, 153));
    EXPECT_EQ (display.startHitArea, juce::Rectangle<int> (0, 25, 15, 153));
    EXPECT_EQ (display.endHitArea, juce::Rectangle<int> (929, 25, 15, 153));

    // Row 80 of a flag at the edge must hold no pixel of exactly the shade colour, so an edge flag
    // shades nothing.
    for (auto* flag : {&display.startFlag, &display.endFlag})
    {
        const auto image = snapshot (*flag);

        for (int x = 0; x < image.getWidth(); ++x)
            EXPECT_FALSE (sameArgb (image.getPixelAt (x, 80), shade, 0)) << x;
    }

    // 236 / 944 = 0.25 and 708 / 944 = 0.75, so these drags land exactly on snap positions.
    dragFlag (0, 236.0f); // 0.25
    dragFlag (1, 708.0f); // 0.75
    EXPECT_FLOAT_EQ (display.startPosition, 0.25f);
    EXPECT_FLOAT_EQ (display.endPosition, 0.75f);
    // ASSERT, since the pixel reads below index into images of these widths.
    ASSERT_EQ (display.startFlag.getBounds(), juce::Rectangle<int> (0, 25, 251, 153));
    ASSERT_EQ (display.endFlag.getBounds(), juce::Rectangle<int> (693, 25, 251, 153));
    EXPECT_EQ (display.startHitArea, juce::Rectangle<int> (236, 25, 15, 153));
    EXPECT_EQ (display.endHitArea, juce::Rectangle<int> (693, 25, 15, 153));

    // Start flag: shaded up to its line at x = 236; end flag: its line at 14, shaded after it.
    const auto start = snapshot (display.startFlag), end = snapshot (display.endFlag);

    // Rows near the top, middle and bottom of the flags, so the shading must run the full height.
    for (const int y : {20, 80, 150})
    {
        EXPECT_TRUE (sameArgb (start.getPixelAt (0, y), shade, 1));
        EXPECT_TRUE (sameArgb (start.getPixelAt (235, y), shade, 1));
        EXPECT_TRUE (sameArgb (start.getPixelAt (236, y), mainHighlightColour, 0));
        // Right of the start line and left of the end line, inside the marker column, nothing is
        // drawn at these rows.
        EXPECT_EQ (start.getPixelAt (240, y).getAlpha(), 0);
        EXPECT_EQ (end.getPixelAt (5, y).getAlpha(), 0);
        EXPECT_TRUE (sameArgb (end.getPixelAt (14, y), mainHighlightColour, 0));
        EXPECT_TRUE (sameArgb (end.getPixelAt (15, y), shade, 1));
        EXPECT_TRUE (sameArgb (end.getPixelAt (250, y), shade, 1));
    }

    // The marker triangle points into the segment.
    EXPECT_TRUE (sameRgb (start.getPixelAt (238, 6), mainHighlightColour));
    EXPECT_TRUE (sameRgb (end.getPixelAt (12, 6), mainHighlightColour));
}

// Major ticks stand at i × 944 / divisions, minor ones at that spacing divided by four in beat
// mode or by ten in seconds mode. With 4 beats the majors fall at 0, 236, 472 and 708 and the
// minors every 59 px; 2.5 divisions checks a count that leaves a partial division at the right
// edge.
TEST_F (WaveformDisplayTest, RulerTicksStandAtBeatAndSecondPositions)
{
    struct Case
    {
        bool beatMode;
        float divisions;
    };

    for (const auto& c : {Case{true, 4.0f}, Case{false, 3.0f}, Case{true, 2.5f}})
    {
        // The ruler is reconfigured and repainted in place for each case before its snapshot.
        display.ruler.beatMode = c.beatMode;
        display.ruler.divisions = c.divisions;
        display.ruler.repaint();
        const auto image = snapshot (display.ruler);
        ASSERT_EQ (image.getWidth(), 944);
        ASSERT_EQ (image.getHeight(), 10);

        const float minorCount = c.divisions * (c.beatMode ? 4.0f : 10.0f);
        // A column counts as near tick i when its pixel centre x + 0.5 lies within 1.5 px of the
        // tick's exact position, allowing for antialiasing into neighbouring columns.
        const auto nearTick = [] (int x, float count)
        {
            for (int i = 0; (float)i < count; ++i)
                if (std::abs ((float)x + 0.5f - (float)i * 944.0f / count) < 1.5f)
                    return true;
            return false;
        };

        for (int x = 0; x < 944; ++x)
        {
            const bool major = nearTick (x, c.divisions), minor = nearTick (x, minorCount);

            // Columns far from every tick must be fully transparent in all ten rows; columns near
            // only a minor tick must be empty in row 2, so minor ticks stay in the lower rows.
            if (!major && !minor)
            {
                for (int y = 0; y < 10; ++y)
                    ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
            }
            else if (!major)
            {
                EXPECT_EQ (image.getPixelAt (x, 2).getAlpha(), 0) << x;
            }
        }

        for (int i = 0; (float)i < minorCount; ++i)
        {
            // The first pixel column of minor tick i; for 3 seconds there are 30 minors every
            // 31.47 px, so tick 1 is checked at x = 31.
            const int x = (int)std::floor ((float)i * 944.0f / minorCount);
            const auto lower = image.getPixelAt (x, 7);
            EXPECT_GT (lower.getAlpha(), 180) << x;

            // Where a major tick stands too, it is drawn over the minor one.
            if (!nearTick (x, c.divisions))
            {
                EXPECT_TRUE (sameRgb (lower, juce::Colours::grey)) << x;
            }
        }

        // Major ticks reach row 2 and are drawn light grey, where minor ticks are grey.
        for (int i = 0; (float)i < c.divisions; ++i)
        {
            const int x = (int)std::floor ((float)i * 944.0f / c.divisions);
            const auto upper = image.getPixelAt (x, 2);
            EXPECT_GT (upper.getAlpha(), 180) << x;
            EXPECT_TRUE (sameRgb (upper, juce::Colours::lightgrey)) << x;
        }
    }
}

// Each case sets the positions directly, drags one flag without releasing, checks, then releases.
// The expected values match x / 944 rounded to the nearest 0.005 with the flags kept 0.005 apart:
// 314 / 944 = 0.3326 gives 0.335, and the start dragged to 600 / 944 = 0.6356 snaps to 0.635 and
// pushes the end to 0.64; the end pulled to 300 / 944 = 0.3178 gives 0.32 and pulls the start to
// 0.315.
TEST_F (WaveformDisplayTest, FlagDragsSnapPushAndStoreOnlyOnRelease)
{
    struct Case
    {
        const char* what;
        float start, end; // positions before the drag
        int flag;
        float x;
        float expectedStart, expectedEnd;
    };

    const Case cases[] = {
        {"pointer at 33.3 % snaps to 0.335", 0.0f, 1.0f, 0, 314.0f, 0.335f, 1.0f},
        {"start pushed onto the end pushes the end", 0.0f, 0.5f, 0, 600.0f, 0.635f, 0.64f},
        {"end pulled onto the start pulls the start", 0.5f, 1.0f, 1, 300.0f, 0.315f, 0.32f},
        {"start stops at 1 - step", 0.0f, 1.0f, 0, 2000.0f, 0.995f, 1.0f},
        {"end stops at step", 0.0f, 1.0f, 1, -300.0f, 0.0f, 0.005f},
        {"start never below 0", 0.3f, 1.0f, 0, -50.0f, 0.0f, 1.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Positions written straight into members need resizeStartAndEnd to move the flags and
        // their hit areas there before the press.
        display.startPosition = c.start;
        display.endPosition = c.end;
        display.resizeStartAndEnd();
        // −1 lies outside 0 to 1, so any store during the drag would show up as a change.
        processor().convolutionSettings.start.store (-1.0f);
        processor().convolutionSettings.end.store (-1.0f);
        processor().reprocessImpulse.store (false);

        dragFlag (c.flag, c.x, false);
        EXPECT_NEAR (display.startPosition, c.expectedStart, 1.0e-6f);
        EXPECT_NEAR (display.endPosition, c.expectedEnd, 1.0e-6f);
        // Nothing reaches the processor before the release.
        EXPECT_EQ (processor().convolutionSettings.start.load(), -1.0f);
        EXPECT_FALSE (processor().reprocessImpulse.load());

        // Releasing at another y still ends the drag; grabbedFlag then reads −1, the value for no
        // flag held.
        display.mouseUp (mouseAt (display, c.x, 100.0f));
        EXPECT_EQ (display.grabbedFlag, -1);
        // On release both positions reach the processor exactly as the display holds them.
        EXPECT_EQ (processor().convolutionSettings.start.load(), display.startPosition);
        EXPECT_EQ (processor().convolutionSettings.end.load(), display.endPosition);
        // exchange both checks that a render was asked for and clears the request for the next
        // case.
        EXPECT_TRUE (processor().reprocessImpulse.exchange (false));
    }

    // A click without movement stores both positions and asks for a render.
    display.startPosition = 0.2f;
    display.endPosition = 0.8f;
    display.resizeStartAndEnd();
    // With the end at 0.8 its line is at 0.8 × 944 = 755.2 and its grab column lies just left of
    // it.
    const auto area = display.endHitArea.toFloat();
    display.mouseDown (mouseAt (display, area.getCentreX(), area.getCentreY()));
    display.mouseUp (mouseAt (display, area.getCentreX(), area.getCentreY()));
    EXPECT_EQ (processor().convolutionSettings.start.load(), 0.2f);
    EXPECT_EQ (processor().convolutionSettings.end.load(), 0.8f);
    EXPECT_TRUE (processor().reprocessImpulse.exchange (false));

    // A press outside the grab columns moves and stores nothing.
    display.mouseDown (mouseAt (display, 472.0f, 100.0f));
    // x = 472 is the middle of the display, between the start column near 189 and the end column
    // near 740, so the press grabs nothing and the drag moves neither flag.
    display.mouseDrag (mouseAt (display, 10.0f, 100.0f));
    display.mouseUp (mouseAt (display, 10.0f, 100.0f));
    EXPECT_EQ (display.startPosition, 0.2f);
    EXPECT_FALSE (processor().reprocessImpulse.load());
}

// The snap step is set to a fine step, one that does not divide 1, one larger than the whole
// range, zero and NaN; each drag must still keep 0 ≤ start < end ≤ 1.
TEST_F (WaveformDisplayTest, FlagsStayInsideTheImpulseWhateverTheStep)
{
    for (const float step : {1.0f / 32.0f, 0.625f, 2.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        SCOPED_TRACE (step);
        display.snapStep = step;
        display.startPosition = 0.0f;
        display.endPosition = 1.0f;
        display.resizeStartAndEnd();

        for (int sweep = 0; sweep < 40; ++sweep)
        {
            const int flag = sweep % 2;
            // (sweep × 331) % 1100 − 80 walks x over −80 to 1019, past both ends of the 944 px
            // display, while flag alternates between start and end.
            const float x = (float)((sweep * 331) % 1100) - 80.0f;
            const auto area = (flag == 0 ? display.startHitArea : display.endHitArea).toFloat();
            display.mouseDown (mouseAt (display, area.getCentreX(), area.getCentreY()));

            // A press that grabs no flag is skipped, so only drags that hold a flag are checked.
            if (display.grabbedFlag < 0)
                continue;

            // Each grabbed flag goes to x, to half of x and to its mirror 944 − x before release,
            // so one drag pushes it both ways.
            for (const float to : {x, x * 0.5f, 944.0f - x})
            {
                display.mouseDrag (mouseAt (display, to, 100.0f));
                ASSERT_GE (display.startPosition, 0.0f);
                ASSERT_LT (display.startPosition, display.endPosition);
                ASSERT_LE (display.endPosition, 1.0f);
            }

            display.mouseUp (mouseAt (display, x, 100.0f));
            // After release the flag and the animation are laid out with widths of zero or more.
            EXPECT_GE (display.startFlag.getWidth(), 0);
            EXPECT_GE (display.animation.getWidth(), 0);
        }
    }
}

// With positions 0.25 and 0.75 the start column spans 236 to 251 and the end column 693 to 708, so
// 243 and 700 lie on flags while 472 and 20 do not.
TEST_F (WaveformDisplayTest, DoubleClickAndTooltipsDependOnTheGrabColumns)
{
    display.startPosition = 0.25f;
    display.endPosition = 0.75f;
    display.resizeStartAndEnd();

    int doubleClicks = 0;
    display.onDoubleClick = [&doubleClicks] { ++doubleClicks; };

    struct Case
    {
        float x;
        bool opensBrowser;
        const char* tooltipStart;
    };

    for (const auto& c : {Case{243.0f, false, "START :  "}, Case{700.0f, false, "END :  "},
                          Case{472.0f, true, "WAVEFORM DISPLAY :  "}, Case{20.0f, true, "WAVEFORM DISPLAY :  "}})
    {
        SCOPED_TRACE (c.x);
        // The double-click callback must fire only for the cases outside both grab columns.
        const int before = doubleClicks;
        // The framework delivers the double click after the second release.
        display.mouseDown (mouseAt (display, c.x, 100.0f, 2));
        display.mouseUp (mouseAt (display, c.x, 100.0f, 2));
        display.mouseDoubleClick (mouseAt (display, c.x, 100.0f, 2));
        EXPECT_EQ (doubleClicks - before, c.opensBrowser ? 1 : 0);

        display.mouseMove (mouseAt (display, c.x, 100.0f, 0));
        // Hovering sets the tooltip from what is under the pointer: a flag's grab column or the
        // display itself.
        EXPECT_TRUE (display.getTooltip().startsWith (c.tooltipStart)) << display.getTooltip();
    }

    // The last hover, at x = 20, leaves the display's own tooltip in place.
    EXPECT_EQ (display.getTooltip(), "WAVEFORM DISPLAY :  Drag and drop a wav or aiff file here to load your own "
                                     "impulse response. Or double-click to open the factory library browser.");
}

// One folder holds a valid wav and aiff, a copy of the wav named .mp3, a directory and a named
// pipe both named .wav, and a path with no file. In these cases a drop is accepted only for a
// single existing wav or aiff file given by a full path, whatever the letter case of its
// extension, and onFileDropped is called after every drop, accepted or refused.
TEST_F (WaveformDisplayTest, DropsLoadOnlyOneExistingImpulseFile)
{
    const auto wav = writeImpulse ("Bright Room.WAV");
    const auto other = writeImpulse ("other.wav");
    // A one-channel 16-bit aiff of 9600 samples, so the aiff path loads a format other than the
    // wav's.
    auto aiff = folder.getFile().getChildFile ("Long Hall.Aiff");
    ASSERT_TRUE (
        impulse_test_files::writeAiff (aiff, impulse_test_files::sine (1, 9600, 48000.0, 220.0, 0.4f), 48000.0, 16));
    // Same bytes as the wav, so it can be refused only for its extension.
    const auto mp3 = folder.getFile().getChildFile ("song.mp3");
    ASSERT_TRUE (wav.copyFileTo (mp3));
    const auto directory = folder.getFile().getChildFile ("folder.wav");
    ASSERT_TRUE (directory.createDirectory());
    const auto fifo = folder.getFile().getChildFile ("pipe.wav");
    // mkfifo makes a named pipe and returns 0 on success; the pipe is no regular file even though
    // its name ends in .wav.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto missing = folder.getFile().getChildFile ("gone.wav");

    struct Case
    {
        const char* what;
        juce::StringArray files;
        juce::String shownName; // empty: refused
    };

    const Case cases[] = {
        {"two files", {wav.getFullPathName(), other.getFullPathName()}, {}},
        {"a folder", {directory.getFullPathName()}, {}},
        {"a missing file", {missing.getFullPathName()}, {}},
        {"an mp3 file", {mp3.getFullPathName()}, {}},
        {"a pipe named .wav", {fifo.getFullPathName()}, {}},
        {"a relative path", {"relative.wav"}, {}},
        {"no file", {}, {}},
        {"upper-case .WAV", {wav.getFullPathName()}, "BRIGHT ROOM"},
        {"mixed-case .Aiff", {aiff.getFullPathName()}, "LONG HALL"},
    };

    int dropped = 0;
    display.onFileDropped = [&dropped] { ++dropped; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const bool accepted = c.shownName.isNotEmpty();
        // Each case starts with no impulse and flags at 0.3 and 0.6, so a refused drop can be seen
        // leaving all of them untouched.
        processor().impulseFilePath = {};
        processor().impulseBuffer.setSize (0, 0);
        display.startPosition = 0.3f;
        display.endPosition = 0.6f;
        display.resizeStartAndEnd();
        const int before = dropped;

        // isInterestedInFileDrag must agree with what filesDropped then does with the same list.
        EXPECT_EQ (display.isInterestedInFileDrag (c.files), accepted);
        display.filesDropped (c.files, 400, 100);
        EXPECT_EQ (dropped, before + 1);

        if (!accepted)
        {
            EXPECT_TRUE (processor().impulseFilePath.isEmpty());
            EXPECT_EQ (processor().impulseBuffer.getNumSamples(), 0);
            EXPECT_EQ (display.startPosition, 0.3f);
            continue;
        }

        // The shown name is the file name without its extension, in upper case, centred on the
        // display at x = 472.
        EXPECT_EQ (processor().impulseFilePath, c.files[0]);
        EXPECT_GT (processor().impulseBuffer.getNumSamples(), 0);
        EXPECT_EQ (display.nameLabel.getText(), c.shownName);
        EXPECT_NEAR (display.nameLabel.getBounds().getCentreX(), 472, 1);
        EXPECT_EQ (display.nameButton.getBounds(), display.nameLabel.getBounds());
        EXPECT_EQ (display.browseButton.getRight(), display.nameLabel.getX());
        // A new impulse resets the flags to its whole length, and the start flag shrinks back to
        // its 15 px marker.
        EXPECT_EQ (display.startPosition, 0.0f);
        EXPECT_EQ (display.endPosition, 1.0f);
        EXPECT_EQ (display.startFlag.getWidth(), 15);
    }
}

// 48000 samples in blocks of 46 make 1043 columns (46 × 1043 = 47978), and the last full column
// covers samples 47932 to 47977, which holds the whole burst. Its peaks 0.81 and −0.64 come out as
// 0.9 and −0.8: each column keeps the square root of a peak's magnitude with the peak's sign.
TEST_F (WaveformDisplayTest, EnvelopeColumnsAndPictureCoverTheWholeImpulse)
{
    // Each updateWaveform call below gets its own path, since a repeated impulse with the same
    // path and length is not drawn again.
    processor().impulseFilePath = "/impulses/a.wav";

    // Silent except a burst at the end, inside the last full column.
    auto late = silence (1, 48000);
    for (int i = 47500; i < 47978; ++i)
        late.setSample (0, i, i % 2 == 0 ? 0.81f : -0.64f);

    display.updateWaveform (late, 48000.0f, false);
    EXPECT_FLOAT_EQ (display.impulseSeconds, 1.0f);
    ASSERT_EQ (display.columnMaxima.size(), 1043); // blocks of 46 samples, 22 left over
    ASSERT_EQ (display.columnMinima.size(), 1043);
    EXPECT_FLOAT_EQ (display.columnMaxima[1042], 0.9f);
    EXPECT_FLOAT_EQ (display.columnMinima[1042], -0.8f);
    EXPECT_EQ (display.columnMaxima[0], 0.0f);

    const auto picture = display.waveformImage.getImage();
    ASSERT_EQ (picture.getWidth(), 927);
    ASSERT_EQ (picture.getHeight(), 150);
    // The last bar (x = 924) shows the late burst; the first (silent) bar cuts nothing.
    EXPECT_EQ (picture.getPixelAt (924, 75).getAlpha(), 0);
    EXPECT_EQ (picture.getPixelAt (925, 20).getAlpha(), 0);
    EXPECT_GT (picture.getPixelAt (926, 75).getAlpha(), 0);
    EXPECT_GT (picture.getPixelAt (0, 75).getAlpha(), 0);
    EXPECT_GT (picture.getPixelAt (924, 5).getAlpha(), 0);

    // Under 1024 samples every sample is a column.
    processor().impulseFilePath = "/impulses/b.wav";
    auto shortOne = impulse_test_files::sine (1, 500, 48000.0, 1000.0, 0.7f);
    display.updateWaveform (shortOne, 48000.0f, false);
    ASSERT_EQ (display.columnMaxima.size(), 500);

    // Each column holds one sample: its square root as the maximum when positive, minus the square
    // root of its magnitude as the minimum when negative, and 0 on the other side.
    for (int i = 0; i < 500; ++i)
    {
        const float s = shortOne.getSample (0, i);
        EXPECT_FLOAT_EQ (display.columnMaxima[i], std::sqrt (juce::jmax (0.0f, s)));
        EXPECT_FLOAT_EQ (display.columnMinima[i], -std::sqrt (juce::jmax (0.0f, -s)));
    }

    // Stereo in anti-phase averages to nothing: no bars.
    processor().impulseFilePath = "/impulses/c.wav";
    // Noise in the left channel and its negation in the right cancel when averaged, so every
    // column is 0.
    juce::AudioBuffer<float> antiPhase (2, 20000);
    // A fixed seed keeps the noise, and so the test, repeatable.
    std::mt19937 random (7);
    sorvtest::fillNoise (antiPhase, random);
    for (int i = 0; i < 20000; ++i)
        antiPhase.setSample (1, i, -antiPhase.getSample (0, i));

    display.updateWaveform (antiPhase, 48000.0f, false);
    const auto flat = display.waveformImage.getImage();

    // With no bars nothing is cut from the picture, so the middle row keeps alpha at every sampled
    // x.
    for (int x = 0; x < 927; x += 4)
        ASSERT_GT (flat.getPixelAt (x, 75).getAlpha(), 0) << x;
}

TEST_F (WaveformDisplayTest, RepeatedImpulseIsSkippedAndMirroredPictureIsDrawnMirrored)
{
    // A burst at 0.9 over the first 4000 of 48000 samples, about the first twelfth of the picture.
    processor().impulseFilePath = "/impulses/Room.wav";
    auto early = silence (1, 48000);
    for (int i = 0; i < 4000; ++i)
        early.setSample (0, i, 0.9f);

    display.updateWaveform (early, 48000.0f, false);
    const auto first = display.waveformImage.getImage();
    ASSERT_TRUE (first.isValid());

    // Same length, same path in another letter case: skipped.
    processor().impulseFilePath = "/impulses/ROOM.WAV";
    auto other = silence (1, 48000);
    display.updateWaveform (other, 48000.0f, false);
    // The path comparison ignores letter case, and with the same length the very same image object
    // stays, which Image's == compares.
    EXPECT_TRUE (display.waveformImage.getImage() == first);

    // A different length is drawn again.
    auto longer = silence (1, 48001);
    // One more sample makes it a new impulse even though the path is unchanged.
    display.updateWaveform (longer, 48000.0f, false);
    EXPECT_FALSE (display.waveformImage.getImage() == first);

    // Bright bars show where the burst is: left normally, right when mirrored.
    const auto brightness = [this] (bool mirrored)
    {
        // Mirroring is applied in the layout, so resized() runs before the new picture is drawn.
        display.imageMirrored = mirrored;
        display.resized();
        // A new path on each call keeps the update from being skipped as a repeat.
        processor().impulseFilePath = mirrored ? "/impulses/mirrored.wav" : "/impulses/plain.wav";
        auto burst = silence (1, 48000);
        for (int i = 0; i < 4000; ++i)
            burst.setSample (0, i, 0.9f);

        display.updateWaveform (burst, 48000.0f, false);
        const auto image = display_test::opaqueSnapshot (display);
        // The bars of a positive burst stand in the upper half.
        const int y = display.imageBounds.getY() + display.imageBounds.getHeight() / 4;
        // Mean brightness over x = 20 to 69 at each edge; 943 − x mirrors x across the 944 px
        // width.
        float left = 0.0f, right = 0.0f;

        for (int x = 20; x < 70; ++x)
        {
            left += image.getPixelAt (x, y).getBrightness();
            right += image.getPixelAt (943 - x, y).getBrightness();
        }

        return std::make_pair (left / 50.0f, right / 50.0f);
    };

    const auto plain = brightness (false);
    // Plain, the left side must be brighter than the right by more than 0.1; mirrored, the
    // reverse, with the image area holding a negative width.
    EXPECT_GT (plain.first, plain.second + 0.1f);
    const auto mirrored = brightness (true);
    EXPECT_GT (mirrored.second, mirrored.first + 0.1f);
    EXPECT_LT (display.imageArea.getWidth(), 0.0f);
}

TEST_F (WaveformDisplayTest, MessageFollowsTheImpulseAndTheFileState)
{
    // messages[0] is the hint shown when nothing is loaded; it also ends the missing-file message.
    const auto& hint = display.messages[0];

    // At construction nothing is loaded: the hint shows, the pictures and the animation don't.
    EXPECT_TRUE (display.messageShown);
    EXPECT_TRUE (display.messageLabel.isVisible());
    EXPECT_EQ (display.messageLabel.getText(), hint);
    EXPECT_FALSE (display.animation.isVisible());
    EXPECT_FALSE (display.waveformImage.isVisible());

    // An empty buffer counts as nothing loaded, so the hint stays.
    juce::AudioBuffer<float> none;
    display.updateWaveform (none, 48000.0f, false);
    EXPECT_TRUE (display.messageLabel.isVisible());
    EXPECT_EQ (display.messageLabel.getText(), hint);

    // An empty path with "missing" set means that nothing is loaded, not a missing file.
    display.setFileName ({}, true);
    display.updateWaveform (none, 48000.0f, true);
    EXPECT_FALSE (display.fileMissing);
    EXPECT_TRUE (display.messageLabel.isVisible());
    EXPECT_EQ (display.messageLabel.getText(), hint);

    // A loaded impulse hides the message; the display mode picks the picture.
    const auto file = writeImpulse ("present.wav");
    auto present = file;
    processor().loadImpulseFile (present, true);
    display.setFileName ("present", false);
    // The display is updated from the buffer and rate the processor loaded.
    display.updateWaveform (processor().impulseBuffer, processor().preparedSampleRate, false);
    EXPECT_FALSE (display.messageLabel.isVisible());
    EXPECT_TRUE (display.animation.isVisible());
    EXPECT_TRUE (display.waveformImage.isVisible());
    // switchDisplayMode (true) shows the spectrum picture in place of the waveform; false switches
    // back for the steps below.
    display.switchDisplayMode (true);
    EXPECT_TRUE (display.spectrumImage.isVisible());
    EXPECT_FALSE (display.waveformImage.isVisible());
    display.switchDisplayMode (false);

    // A missing file shows its path over the impulse that is still loaded.
    auto missing = folder.getFile().getChildFile ("gone.wav");
    processor().loadImpulseFile (missing, false);
    display.setFileName ("gone", true);
    display.updateWaveform (processor().impulseBuffer, processor().preparedSampleRate, true);
    EXPECT_TRUE (display.fileMissing);
    EXPECT_TRUE (display.messageLabel.isVisible());
    EXPECT_FALSE (display.waveformImage.isVisible());
    EXPECT_FALSE (display.animation.isVisible());
    // The message is a fixed line, the missing file's full path, then the hint after two CR LF
    // pairs.
    EXPECT_EQ (display.messageLabel.getText(),
               "Could not locate impulse file:\n" + missing.getFullPathName() + "\r\n\r\n" + hint);
    // The name label keeps showing the missing file's name in upper case.
    EXPECT_EQ (display.nameLabel.getText(), "GONE");
}

// Nothing is drawn on the first call; the second draws two columns at once, shifts the old texture
// right by two pixels, resets the accumulator to 0 and lowers the phase by one phaseStep.
TEST (WaveAnimation, ScrollsTwoColumnsEverySecondCallInTheLevelsColour)
{
    WaveAnimation animation;
    animation.setSize (300, 152);
    const float phase = animation.phase;

    struct Case
    {
        float level;
        juce::Colour colour;
        int alpha;
    };

    // Level 0 gives the quiet colour at alpha 171, level 1 the loud colour fully opaque.
    const Case cases[] = {{0.0f, animation.quietColour, 171}, {1.0f, animation.loudColour, 255}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        // texture() gives the picture in display order; it is taken before each pair of calls to
        // compare against.
        const auto before = animation.texture();
        const auto previous = animation.lastColumnColour;
        const auto phaseBefore = animation.phase;
        animation.setLevel (c.level); // one column due: nothing happens
        EXPECT_EQ (animation.phase, phaseBefore);
        EXPECT_TRUE (sameArgb (animation.texture().getPixelAt (0, 76), before.getPixelAt (0, 76), 0));

        animation.setLevel (c.level); // two columns due
        const auto after = animation.texture();
        EXPECT_EQ (animation.accumulator, 0.0f);
        EXPECT_FLOAT_EQ (animation.phase, phaseBefore - animation.phaseStep);
        const auto newColour = c.colour.withAlpha ((juce::uint8)c.alpha);
        EXPECT_TRUE (sameArgb (animation.lastColumnColour, newColour, 0));

        // The old picture moved two pixels to the right.
        for (const int x : {0, 50, 297})
            for (const int y : {0, 76, 151})
                ASSERT_TRUE (sameArgb (after.getPixelAt (x + 2, y), before.getPixelAt (x, y), 0));

        // The strip fades from the previous newest colour (x = 1) into the new one (x = 0),
        // brightest in the middle rows and a quarter as opaque at the edges.
        const auto newest = after.getPixelAt (0, 76);
        EXPECT_TRUE (sameRgb (newest, newColour.interpolatedWith (previous, 0.5f), 6));
        EXPECT_TRUE (sameRgb (after.getPixelAt (1, 76), previous, 6));
        EXPECT_GT (newest.getAlpha(), after.getPixelAt (0, 0).getAlpha() * 3);
    }

    // One draw per case lowered the phase by two steps in all.
    EXPECT_FLOAT_EQ (animation.phase, phase - 2.0f * animation.phaseStep);

    // Painted, the texture shows in display order wherever its columns are stored: as the same texture stored
    // from its first column.
    animation.speed = 37.0f;

    // Seven calls at speed 37 draw 259 columns on a 300 px texture, so the ring's first stored
    // column is no longer at 0.
    for (int i = 0; i < 7; ++i)
        animation.setLevel ((float)i / 7.0f);

    ASSERT_NE (animation.ringStart, 0);
    // A second animation gets the unrolled texture and the same phase; painted, the two must match
    // pixel for pixel on every third row.
    WaveAnimation unrolled;
    unrolled.setSize (animation.getWidth(), animation.getHeight());
    unrolled.animationImage = animation.texture();
    unrolled.phase = animation.phase;
    // paintEntireComponent draws into a fresh ARGB image cleared to transparent.
    const auto painted = [] (WaveAnimation& a)
    {
        juce::Image image (juce::Image::ARGB, a.getWidth(), a.getHeight(), true);
        juce::Graphics g (image);
        a.paintEntireComponent (g, true);
        return image;
    };
    const auto shown = painted (animation), expected = painted (unrolled);

    for (int y = 0; y < shown.getHeight(); y += 3)
        for (int x = 0; x < shown.getWidth(); ++x)
            ASSERT_EQ (shown.getPixelAt (x, y).getARGB(), expected.getPixelAt (x, y).getARGB()) << x << ", " << y;
}

TEST (WaveAnimation, WorkIsBoundedAndAnEmptySizeKeepsTheTexture)
{
    WaveAnimation animation;
    animation.setSize (400, 150);
    animation.speed = 5.0f;

    for (int i = 0; i < 30; ++i)
        animation.setLevel ((float)i / 30.0f);

    const auto before = animation.texture();
    // A zero size keeps the 400 × 150 texture, so returning to the old size shows the same pixels.
    animation.setSize (0, 0);
    EXPECT_EQ (animation.imageWidth, 400);
    EXPECT_EQ (animation.imageHeight, 150);
    animation.setSize (400, 150);
    const auto kept = animation.texture();

    for (int x = 0; x < 400; x += 7)
        for (int y = 0; y < 150; y += 5)
            ASSERT_TRUE (sameArgb (kept.getPixelAt (x, y), before.getPixelAt (x, y), 0));

    // A huge speed draws one full-width strip and keeps only the fraction.
    animation.speed = 1.0e6f + 0.5f;
    // One call at this speed must draw at most one full-width strip and keep only a remainder
    // below one column in the accumulator.
    animation.setLevel (1.0f);
    EXPECT_LT (animation.accumulator, 1.0f);
    EXPECT_GE (animation.accumulator, 0.0f);

    const auto strip = animation.texture();

    // Every sampled column of the middle row shows the loud colour after level 1.
    for (int x = 0; x < 400; x += 3)
        ASSERT_TRUE (sameRgb (strip.getPixelAt (x, 75), animation.loudColour, 20)) << x;

    // Odd values from a caller never reach the pixels as NaN.
    animation.speed = std::numeric_limits<float>::infinity();
    // An infinite speed and a NaN level must leave the last column at the quiet colour with alpha
    // 171, as for level 0.
    animation.setLevel (std::numeric_limits<float>::quiet_NaN());
    animation.speed = 3.0f;
    animation.setLevel (std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (sameArgb (animation.lastColumnColour, animation.quietColour.withAlpha ((juce::uint8)171), 0));
}

TEST (WaveformDisplayLifetime, DestroyedMidDragOrWhileAnimatingLeavesNothingBehind)
{
    sorvtest::ProcessorHarness harness;
    // The request is read before any display exists, so the check below compares with whatever the
    // harness left.
    const bool renderRequested = harness.processor->reprocessImpulse.load();

    {
        auto display = std::make_unique<WaveformDisplay> (*harness.processor);
        display->setSize (944, 178);
        // x = 7 lies in the start flag's column from 0 to 15, so the display is destroyed while
        // holding the start flag.
        display->mouseDown (mouseAt (*display, 7.0f, 100.0f));
        display->mouseDrag (mouseAt (*display, 300.0f, 100.0f));
        EXPECT_EQ (display->grabbedFlag, 0);
    }

    // The unreleased drag towards 300 / 944 stores nothing: start reads 0 and the render request
    // is as it was.
    EXPECT_EQ (harness.processor->convolutionSettings.start.load(), 0.0f);
    EXPECT_EQ (harness.processor->reprocessImpulse.load(), renderRequested);

    {
        // Added to a parent and made visible, the display animates as on screen; running the
        // dispatch loop after reset lets anything it left pending run after its destruction.
        juce::Component window;
        window.setSize (944, 178);
        auto display = std::make_unique<WaveformDisplay> (*harness.processor);
        display->setSize (944, 178);
        window.addAndMakeVisible (*display);

        for (int i = 0; i < 20; ++i)
        {
            display->animation.setLevel (0.5f);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        display.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}

// The reference display has cached images turned off; each step below is applied to both displays
// and builds on the state the previous steps left.
TEST_F (WaveformDisplayTest, CachedLayersFollowNewPicturesSizesAndMirroring)
{
    // The reference draws the background and the pictures straight through their transforms.
    WaveformDisplay direct (processor());
    direct.setSize (944, 178);

    // setCachedComponentImage (nullptr) removes a component's cached image, so these layers are
    // painted afresh on every snapshot.
    for (juce::Component* layer : {(juce::Component*)direct.background.get(), (juce::Component*)&direct.waveformImage,
                                   (juce::Component*)&direct.spectrumImage})
        layer->setCachedComponentImage (nullptr);

    // A 6000-sample burst alternating 0.9 and −0.5, from sample from of a one-second buffer.
    const auto burstAt = [] (int from)
    {
        auto buffer = silence (1, 48000);
        for (int i = from; i < from + 6000; ++i)
            buffer.setSample (0, i, i % 2 == 0 ? 0.9f : -0.5f);
        return buffer;
    };

    // 300 × 90 diagonal gradients with translucent ends, so blending of the spectrum layer shows
    // in the comparison.
    const auto gradientPicture = [] (juce::Colour from, juce::Colour to)
    {
        juce::Image picture (juce::Image::ARGB, 300, 90, true);
        juce::Graphics g (picture);
        g.setGradientFill (juce::ColourGradient (from, 0.0f, 0.0f, to, 300.0f, 90.0f, false));
        g.fillAll();
        return picture;
    };

    const auto spectrumA = gradientPicture (juce::Colours::orange, juce::Colours::blue.withAlpha (0.3f));
    const auto spectrumB = gradientPicture (juce::Colours::green.withAlpha (0.5f), juce::Colours::white);

    // The steps go through a new impulse, smaller and larger sizes, mirroring, and a spectrum
    // replaced while shown.
    const std::pair<const char*, std::function<void (WaveformDisplay&)>> steps[] = {
        {"first impulse",
         [&] (WaveformDisplay& d)
         {
             processor().impulseFilePath = "/impulses/early.wav";
             auto impulse = burstAt (0);
             d.updateWaveform (impulse, 48000.0f, false);
         }},
        {"another impulse",
         [&] (WaveformDisplay& d)
         {
             processor().impulseFilePath = "/impulses/late.wav";
             auto impulse = burstAt (40000);
             d.updateWaveform (impulse, 48000.0f, false);
         }},
        {"smaller", [] (WaveformDisplay& d) { d.setSize (701, 133); }},
        {"mirrored",
         [] (WaveformDisplay& d)
         {
             d.imageMirrored = true;
             d.resized();
         }},
        {"spectrum",
         [&] (WaveformDisplay& d)
         {
             d.spectrumImage.setImage (spectrumA);
             // setBoundingBox lays the spectrum over the current image area, mirrored or not.
             d.spectrumImage.setBoundingBox (d.imageArea);
             d.switchDisplayMode (true);
         }},
        {"new spectrum", [&] (WaveformDisplay& d) { d.spectrumImage.setImage (spectrumB); }},
        {"larger", [] (WaveformDisplay& d) { d.setSize (1888, 356); }},
        {"plain again",
         [] (WaveformDisplay& d)
         {
             d.imageMirrored = false;
             d.resized();
             d.switchDisplayMode (false);
         }},
    };

    for (const auto& [name, apply] : steps)
    {
        SCOPED_TRACE (name);
        int worst = 0;
        juce::Image images[2];
        int index = 0;

        // The cached display is snapshotted first into images[0], the reference into images[1].
        for (auto* d : {&display, &direct})
        {
            apply (*d);
            // The animation's texture is random; it is not what is compared here.
            d->animation.setVisible (false);
            images[index++] = display_test::opaqueSnapshot (*d);
        }

        ASSERT_EQ (images[0].getBounds(), images[1].getBounds());

        // worst is the largest difference in any colour channel over all pixels.
        for (int y = 0; y < images[0].getHeight(); ++y)
            for (int x = 0; x < images[0].getWidth(); ++x)
            {
                const auto a = images[0].getPixelAt (x, y), b = images[1].getPixelAt (x, y);
                worst = std::max ({worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                   std::abs (a.getBlue() - b.getBlue())});
            }

        // Rounding of the transform may move a channel by a step or two, never more.
        EXPECT_LE (worst, 2);
    }
}

// Silence scrolls in until every column shows it; then the picture rests and nothing is repainted, until
// sound returns.
TEST (WaveAnimation, RestsOnceTheWholePictureIsSilent)
{
    WaveAnimation animation;
    animation.setSize (200, 60);
    animation.speed = 7.0f;

    // Ten loud calls at speed 7 fill 70 of the 200 columns with sound.
    for (int i = 0; i < 10; ++i)
        animation.setLevel (0.8f);

    int calls = 0;

    // Silent calls continue until silentColumns counts all 200; the cap of 1000 calls ends the
    // loop if that never happens.
    while (animation.silentColumns < 200 && ++calls < 1000)
        animation.setLevel (0.0f);

    ASSERT_LT (calls, 1000);
    const auto rested = animation.texture();
    const auto phase = animation.phase;

    // Fifty more silent calls must change neither phase nor texture.
    for (int i = 0; i < 50; ++i)
        animation.setLevel (0.0f);

    EXPECT_EQ (animation.phase, phase);
    const auto still = animation.texture();

    for (int x = 0; x < 200; x += 3)
        for (int y = 0; y < 60; y += 4)
            ASSERT_EQ (still.getPixelAt (x, y).getARGB(), rested.getPixelAt (x, y).getARGB());

    // Two calls with sound restart scrolling and clear the silent count.
    animation.setLevel (0.5f);
    animation.setLevel (0.5f);
    EXPECT_NE (animation.phase, phase);
    EXPECT_EQ (animation.silentColumns, 0);
}

// Given what lies beneath it, the animation paints one composed frame; each pixel equals the layers blended in
// the window as before (beneath, texture, row shading, the picture above), at an odd width, on every phase it
// passes, with and without a picture.
TEST (WaveAnimation, ComposedFrameEqualsTheBlendedLayers)
{
    // Needed to paint and render images outside an application.
    juce::ScopedJuceInitialiser_GUI gui;
    WaveAnimation animation;
    animation.setSize (203, 61);
    animation.speed = 3.0f;

    // Opaque backdrop with random red, green rising with x + y and blue falling with x, so any
    // misplaced pixel shows.
    juce::Image beneath (juce::Image::RGB, 203, 61, false);
    // The picture above is larger than the animation and lies 5 px left of and 2 px above it.
    juce::Image picture (juce::Image::ARGB, 230, 70, true);
    const juce::Point<int> origin (-5, -2);
    juce::Random random (4);

    for (int y = 0; y < beneath.getHeight(); ++y)
        for (int x = 0; x < beneath.getWidth(); ++x)
            beneath.setPixelAt (x, y,
                                juce::Colour ((juce::uint8)random.nextInt (256), (juce::uint8) (x + y),
                                              (juce::uint8) (255 - x), (juce::uint8)255));

    // x advances by 1 + x % 3, leaving transparent gaps between random translucent pixels.
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); x += 1 + x % 3)
            picture.setPixelAt (
                x, y, juce::Colour ((juce::uint32)random.nextInt()).withAlpha ((juce::uint8)random.nextInt (256)));

    for (const bool withPicture : {false, true})
    {
        // Each pass starts with the overlay cleared, so the first pass has no picture at all.
        animation.overlay = nullptr;

        if (withPicture)
            animation.overlay = [&] { return std::make_pair (picture, origin); };

        // Layered draws backdrop, animation and picture one after another; otherwise the animation
        // alone, with the backdrop handed over through setBackdrop, must give the same pixels.
        const auto render = [&] (bool layered)
        {
            juce::Image image (juce::Image::ARGB, animation.getWidth(), animation.getHeight(), true);
            juce::Graphics g (image);

            if (layered)
                g.drawImageAt (beneath, 0, 0);

            animation.paintEntireComponent (g, true);

            if (layered && withPicture)
                g.drawImageAt (picture, origin.x, origin.y);

            return image;
        };

        for (int step = 0; step < 40; ++step)
        {
            // Level 0 on every seventh step, otherwise 0, 0.25, 0.5, 0.75 or 1, so silent and loud
            // columns mix.
            animation.setLevel (step % 7 == 0 ? 0.0f : (float)(step % 5) / 4.0f);
            // Without a backdrop the animation is not opaque; with one it is, and paints the whole
            // frame itself.
            animation.setBackdrop ({});
            EXPECT_FALSE (animation.isOpaque());
            const auto layered = render (true);
            animation.setBackdrop (beneath);
            ASSERT_TRUE (animation.isOpaque());
            const auto composed = render (false);
            // overlayComposed reports whether the picture was composed into the frame.
            EXPECT_EQ (animation.overlayComposed, withPicture);

            for (int y = 0; y < layered.getHeight(); ++y)
                for (int x = 0; x < layered.getWidth(); ++x)
                    ASSERT_EQ (composed.getPixelAt (x, y).getARGB(), layered.getPixelAt (x, y).getARGB())
                        << "step " << step << " at " << x << ", " << y << (withPicture ? " with picture" : "");
        }
    }
}

// Through the window's renderer the animation writes its composed frame straight into the window's pixels. The
// picture equals what the plain renderer gives (which copies a composed frame), pixel for pixel, in four- and
// three-byte windows, over clips of a few rectangles (one across the ring's seam) and with an origin; where the
// state forbids writing pixels directly (a curved clip, a translucent layer, a scale) it falls back to the
// same picture. Nothing outside the clip is touched.
TEST (WaveAnimation, WindowRendererGivesThePlainRenderersPixels)
{
    juce::ScopedJuceInitialiser_GUI gui;
    WaveAnimation animation;
    animation.setSize (203, 61);
    animation.speed = 7.0f;

    juce::Image beneath (juce::Image::RGB, 203, 61, false);
    juce::Image picture (juce::Image::ARGB, 230, 70, true);
    juce::Random random (6);

    for (int y = 0; y < beneath.getHeight(); ++y)
        for (int x = 0; x < beneath.getWidth(); ++x)
            beneath.setPixelAt (x, y,
                                juce::Colour ((juce::uint8)random.nextInt (256), (juce::uint8) (2 * x + y),
                                              (juce::uint8) (255 - y), (juce::uint8)255));

    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); x += 1 + x % 4)
            picture.setPixelAt (
                x, y, juce::Colour ((juce::uint32)random.nextInt()).withAlpha ((juce::uint8)random.nextInt (256)));

    // Backdrop and overlay are set once, so every render below composes full frames.
    animation.setBackdrop (beneath);
    animation.overlay = [&] { return std::make_pair (picture, juce::Point<int> (-5, -2)); };

    for (int i = 0; i < 9; ++i)
        animation.setLevel ((float)(i % 4) / 3.0f);

    ASSERT_TRUE (animation.isOpaque());
    // The x in the painted frame where the ring's stored columns wrap; it must lie at least 10 px
    // from both edges so a clip can cross it.
    const int seam = animation.getWidth() - animation.ringStart % animation.getWidth();
    ASSERT_GT (seam, 10);
    ASSERT_LT (seam, animation.getWidth() - 10);

    struct State
    {
        const char* name;
        std::function<void (juce::Graphics&)> apply;
    };

    // Plain and moved still allow pixels to be written directly; the curved clip, the transparency
    // layer and the scale are the states named above that need the fallback; the half opaque
    // colour changes only the current colour.
    const State states[] = {
        {"plain", [] (juce::Graphics&) {}},
        {"moved",
         [] (juce::Graphics& g) {
             g.setOrigin ({7, 3});
         }},
        {"curved clip",
         [] (juce::Graphics& g)
         {
             juce::Path ellipse;
             ellipse.addEllipse (10.0f, 5.0f, 150.0f, 50.0f);
             g.reduceClipRegion (ellipse);
         }},
        {"translucent", [] (juce::Graphics& g) { g.beginTransparencyLayer (0.5f); }},
        {"half opaque colour", [] (juce::Graphics& g) { g.setColour (juce::Colours::black.withAlpha (0.5f)); }},
        {"scaled", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (1.5f)); }},
    };

    // Clips in image coordinates: the whole 240 × 80 image, three rectangles with the first across
    // the seam, and a small rectangle at the lower right corner.
    const juce::RectangleList<int> clips[] = {
        juce::RectangleList<int> ({0, 0, 240, 80}),
        [seam]
        {
            // 13 px wide around the seam, wide enough to cover it after the 4 px origin shift.
            juce::RectangleList<int> list ({seam - 6, 4, 13, 40});
            list.add ({2, 50, 100, 9});
            list.add ({150, 0, 90, 3});
            return list;
        }(),
        juce::RectangleList<int> ({210, 65, 20, 10}),
    };

    for (const auto format : {juce::Image::ARGB, juce::Image::RGB})
        for (const auto& state : states)
            for (size_t c = 0; c < std::size (clips); ++c)
            {
                SCOPED_TRACE (juce::String (state.name) + ", clip " + juce::String ((int)c) +
                              (format == juce::Image::RGB ? ", RGB" : ", ARGB"));

                const auto render = [&] (bool window)
                {
                    // Magenta marks every pixel that nothing painted.
                    juce::Image image (format, 240, 80, false);
                    image.clear (image.getBounds(), juce::Colours::magenta);
                    std::unique_ptr<juce::LowLevelGraphicsContext> context;

                    // Same format, origin (4, 6) and clip for both renderers, so only the renderer
                    // differs.
                    if (window)
                        context = std::make_unique<WindowPixelsRenderer> (image, juce::Point<int> (4, 6), clips[c]);
                    else
                        context = std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (
                            image, juce::Point<int> (4, 6), clips[c]);

                    {
                        // The Graphics lives in its own scope so it ends, with any transparency
                        // layer closed, before the image is returned.
                        juce::Graphics g (*context);
                        state.apply (g);
                        animation.paintEntireComponent (g, true);

                        if (std::string (state.name) == "translucent")
                            g.endTransparencyLayer();
                    }

                    return image;
                };

                const auto plain = render (false), window = render (true);

                for (int y = 0; y < plain.getHeight(); ++y)
                    for (int x = 0; x < plain.getWidth(); ++x)
                    {
                        ASSERT_EQ (window.getPixelAt (x, y).getARGB(), plain.getPixelAt (x, y).getARGB())
                            << "at " << x << ", " << y;

                        // Outside the clip the window renderer must leave the magenta untouched.
                        if (!clips[c].containsPoint ({x, y}))
                        {
                            ASSERT_EQ (window.getPixelAt (x, y), juce::Colours::magenta) << "at " << x << ", " << y;
                        }
                    }
            }
}

// The flags' triangles come from a picture made once per size; each flag looks as when its triangle was filled
// as a path every time, pixel for pixel, over a busy background, at several sizes and after a resize.
TEST (WaveFlagPicture, EqualsTheTriangleFilledAsAPath)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Image background (juce::Image::RGB, 400, 310, false);
    juce::Random random (8);

    for (int y = 0; y < background.getHeight(); ++y)
        for (int x = 0; x < background.getWidth(); ++x)
            background.setPixelAt (x, y, juce::Colour ((juce::uint32)random.nextInt()).withAlpha ((juce::uint8)255));

    // The flag as it was drawn before its triangle was cached.
    const auto reference = [] (juce::Graphics& g, const WaveFlag& flag)
    {
        // The shaded part is the flag's width beyond its marker column, 0 for a flag no wider than
        // its marker.
        const int w = flag.getWidth(), h = flag.getHeight();
        const int shaded = juce::jmax (0, w - flag.markerWidth);

        if (shaded > 0)
        {
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x54));
            g.fillRect (flag.isEndFlag ? w - shaded : 0, 0, shaded, h);
        }

        const int marker = w - shaded;
        // The start flag's line sits at the end of its shading, the end flag's at the start of it.
        const int line = flag.isEndFlag ? w - shaded : shaded;
        const auto tip = (float)(flag.isEndFlag ? line - marker : line + marker);
        juce::Path triangle;
        // The triangle runs from the line at the top to a tip marker pixels away at half the
        // marker height, and back to the line at the full marker height.
        triangle.addTriangle ((float)line, 0.0f, tip, (float)flag.markerHeight * 0.5f, (float)line,
                              (float)flag.markerHeight);
        g.setColour (mainHighlightColour);
        g.fillPath (triangle);
        // A one-pixel line over the full height, drawn left of the end flag's line position.
        g.fillRect (flag.isEndFlag ? line - 1 : line, 0, juce::jmin (1, marker), h);
    };

    for (const bool end : {false, true})
    {
        WaveFlag flag (end);

        // The sizes include a narrow 9 px flag and end with the first size again, so the picture
        // is remade after each resize, back to an earlier size too.
        for (const auto size : {juce::Point<int> (15, 152), juce::Point<int> (240, 153), juce::Point<int> (9, 77),
                                juce::Point<int> (61, 305), juce::Point<int> (15, 152)})
        {
            SCOPED_TRACE ((end ? "end " : "start ") + size.toString());
            flag.setSize (size.x, size.y);

            // Two passes per size: the second paint uses the picture made for the first.
            for (int pass = 0; pass < 2; ++pass)
            {
                // Both start from the same busy background, so any difference in blending shows.
                juce::Image cached = background.createCopy(), drawn = background.createCopy();
                {
                    juce::Graphics g (cached);
                    flag.paint (g);
                }
                {
                    juce::Graphics g (drawn);
                    reference (g, flag);
                }

                for (int y = 0; y < cached.getHeight(); ++y)
                    for (int x = 0; x < cached.getWidth(); ++x)
                        ASSERT_EQ (cached.getPixelAt (x, y), drawn.getPixelAt (x, y)) << "at " << x << ", " << y;
            }
        }
    }
}
