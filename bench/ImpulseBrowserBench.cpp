// Impulse browser: building it from a valid list cache, sorting its rows, and scanning impulse folders
// into a new cache. Then the largest collections: the browser from a cache of 136,000 items (16 MB, the
// cache's cap) and the preset bar and its menu with 50,000 user presets in one folder.
#include "FactoryLibrary.h"
#include "core/Paths.h"
#include "processor/PluginProcessor.h"
#include "ui/components/ImpulseFileBrowser.h"
#include "ui/components/ImpulseListCache.h"
#include "ui/editor/PresetControls.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// Eight types; rows and short files cycle through them by index modulo 8.
const juce::StringArray types{"Rooms", "Halls", "Plates", "Springs", "Large", "Immense", "Rhythmic", "Textures"};

double millisecondsSince (std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - begin).count();
}

// Takes a copy so sorting leaves the caller's vector as it was; needs at least one value, and for
// an even count it returns the upper of the two middle values.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// Written as text: building it as one element costs a walk of the list per item added.
void writeCache (const juce::File& metadataFile, int rows)
{
    juce::MemoryOutputStream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<IR_FILE_DATA>\n  <DATA>\n";
    juce::Random random (3);

    for (int i = 0; i < rows; ++i)
    {
        // Seeded random names between 0 and 99999 can repeat, so some rows share a name; banks
        // cycle over five.
        const auto type = types[i % types.size()];
        const auto name = "Impulse " + juce::String (random.nextInt (100000));
        const auto bank = "Bank " + juce::String (i % 5);
        out << "    <ITEM Name=\"" << name << "\" Type=\"" << type << "\" Bank=\"" << bank << "\" Length=\""
            << impulse_list::formatLength (random.nextDouble() * 20.0) << "\" File=\"" << bank << "/" << type << "/"
            << name << ".wav\"";

        // Rows with i % 3 == 0 have no Favourite attribute, those with 1 have 0 and those with 2
        // have 1, so all three forms appear.
        if (i % 3 != 0)
            out << " Favourite=\"" << (i % 3 == 1 ? 0 : 1) << "\"";

        out << "/>\n";
    }

    out << "  </DATA>\n</IR_FILE_DATA>\n";
    metadataFile.getParentDirectory().createDirectory();
    metadataFile.replaceWithData (out.getData(), out.getDataSize());
}

void writeShortFiles (const juce::File& folder, int count)
{
    // A mono 480-sample file at 48 kHz, 10 ms long, silent but for 0.5 at sample 0, written as
    // 16-bit WAV.
    juce::AudioBuffer<float> audio (1, 480);
    audio.clear();
    audio.setSample (0, 0, 0.5f);
    juce::WavAudioFormat wav;

    for (int i = 0; i < count; ++i)
    {
        // Files spread over ten banks and the eight type folders, named by their index so none
        // repeat.
        const auto file = folder.getChildFile ("Bank " + juce::String (i % 10))
                              .getChildFile (types[i % types.size()])
                              .getChildFile ("Short " + juce::String (i) + ".wav");
        file.getParentDirectory().createDirectory();
        // The output stream is released into the writer; a file whose writer could not be made is
        // left without audio.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), 48000.0, 1, 16, {}, 0));

        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
}

// Median and worst of repeated scans of impulseFolder, each writing a new cache file.
void reportScan (const char* label, const juce::File& impulseFolder, const juce::File& metadataFile)
{
    std::vector<double> times;
    int rows = 0;

    for (int run = 0; run < 5; ++run)
    {
        // Deleting the cache first makes each run scan the folder instead of reading the previous
        // run's cache.
        metadataFile.deleteFile();
        const auto begin = std::chrono::steady_clock::now();
        PresetTable table (impulseFolder, metadataFile);
        times.push_back (millisecondsSince (begin));
        // Rows come from the last run; every run scans the same folder.
        rows = table.numRows;
    }

    std::printf ("%-34s %6d rows   median %8.2f ms   worst %8.2f ms\n", label, rows, median (times),
                 *std::max_element (times.begin(), times.end()));
}
} // namespace

// The largest menu window that opening menu (or any of its sub-menus) lays out, in rows.
int largestMenu (const juce::PopupMenu& menu)
{
    // Counts this menu's own items and keeps the largest count found in any sub-menu: 3 items
    // holding a sub-menu of 50 return 50.
    int rows = 0, largest = 0;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        ++rows;

        if (auto* sub = it.getItem().subMenu.get())
            largest = std::max (largest, largestMenu (*sub));
    }

    return std::max (rows, largest);
}

void reportLargest (const juce::File& base)
{
    const auto metadataFile = base.getChildFile ("large/metadata.xml");
    // The most items whose cache stays under the size the browser reads.
    constexpr int items = 130000;
    writeCache (metadataFile, items);
    std::printf ("\nLargest collections\ncache of %d items %.2f MB (cap %.2f MB)\n", items,
                 (double)metadataFile.getSize() / (1024.0 * 1024.0),
                 (double)impulse_list::maxCacheBytes / (1024.0 * 1024.0));

    // Both loading modes are measured, three times each, from the same cache.
    for (const auto loading : {PresetTable::Loading::now, PresetTable::Loading::inBackground})
    {
        for (int run = 0; run < 3; ++run)
        {
            const auto begin = std::chrono::steady_clock::now();
            ImpulseFileBrowser browser (base.getChildFile ("Empty"), metadataFile, loading);
            browser.setBounds (0, 0, 900, 500);
            const double build = millisecondsSince (begin);

            // The message loop runs until the list is in; its longest turn is the longest the editor stalls.
            double longestTurn = 0.0;

            // Each turn of the message loop runs for about 1 ms and is timed, until the table
            // reports it is loaded.
            while (!browser.table.isLoaded())
            {
                const auto turn = std::chrono::steady_clock::now();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                longestTurn = std::max (longestTurn, millisecondsSince (turn));
            }

            const double loaded = millisecondsSince (begin);
            const auto sortBegin = std::chrono::steady_clock::now();
            // Sorting by name starts once the full list is in, so it covers all items.
            browser.table.sortOrderChanged (PresetTable::nameColumn, true);
            std::printf ("browser from that cache, %-10s %8.1f ms (ratio to 300 ms %.2f), %d rows after %8.1f ms, "
                         "longest message-loop turn %6.1f ms, sort by name %6.1f ms\n",
                         loading == PresetTable::Loading::now ? "read now" : "background", build, build / 300.0,
                         browser.table.getNumRows(), loaded, longestTurn, millisecondsSince (sortBegin));
        }
    }

    const auto presets = paths::userPresetFolder().getChildFile ("Many");
    presets.createDirectory();

    // 7919 shares no factor with 50000, so i * 7919 % 50000 takes every value from 0 to 49999
    // once: 50000 distinct names in scrambled order, each file holding "x".
    for (int i = 0; i < 50000; ++i)
        juce::FileOutputStream (presets.getChildFile ("Preset " + juce::String ((i * 7919) % 50000) + ".kwfx"))
            .writeText ("x", false, false, nullptr);

    // A folder at rest, as a user's is: one changed in the last seconds is listed again at every opening.
    juce::Thread::sleep (2100);
    AmbrelAudioProcessor processor;

    // Each run builds a new bar and its menu, timing them apart against 300 ms and 200 ms.
    for (int run = 0; run < 3; ++run)
    {
        const auto begin = std::chrono::steady_clock::now();
        PresetControls bar (processor);
        const double build = millisecondsSince (begin);
        const auto menuBegin = std::chrono::steady_clock::now();
        const auto menu = bar.createPresetMenu();
        const double menuTime = millisecondsSince (menuBegin);
        std::printf ("%-34s %8.1f ms (ratio to 300 ms %.2f)   menu build %8.1f ms (ratio to 200 ms %.2f)   largest "
                     "menu window %d rows\n",
                     "preset bar, 50000 user presets", build, build / 300.0, menuTime, menuTime / 200.0,
                     largestMenu (menu));
    }
}

int main (int argc, char** argv)
{
    // Settings and documents in a folder of the benchmark's own.
    const auto home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sorv-bench-home", "");
    home.createDirectory();
    // Set before the JUCE initialiser and before any path is looked up, so settings and user
    // presets land under the temporary home.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI juce;

    // "--largest" runs only the largest-collection figures.
    if (argc > 1 && juce::String (argv[1]) == "--largest")
    {
        reportLargest (home);
        home.deleteRecursively();
        return 0;
    }

    const auto base =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sorv-bench-ir", "");
    const auto metadataFile = base.getChildFile ("settings/metadata.xml");
    const auto emptyFolder = base.getChildFile ("Empty");
    emptyFolder.createDirectory();

    constexpr int rows = 1000;
    writeCache (metadataFile, rows);

    std::vector<double> buildTimes;

    // 21 builds, an odd count, so the median is the middle value.
    for (int run = 0; run < 21; ++run)
    {
        const auto begin = std::chrono::steady_clock::now();
        ImpulseFileBrowser browser (emptyFolder, metadataFile);
        browser.setBounds (0, 0, 900, 500);
        buildTimes.push_back (millisecondsSince (begin));
    }

    ImpulseFileBrowser browser (emptyFolder, metadataFile);
    browser.setBounds (0, 0, 900, 500);
    std::vector<double> sortTimes;

    // Each column from name to favourite is sorted both ways, ten times over, and every sort is
    // timed alone.
    for (int run = 0; run < 10; ++run)
        for (int column = PresetTable::nameColumn; column <= PresetTable::favouriteColumn; ++column)
            for (const bool forwards : {true, false})
            {
                const auto begin = std::chrono::steady_clock::now();
                browser.table.sortOrderChanged (column, forwards);
                sortTimes.push_back (millisecondsSince (begin));
            }

    const double build = median (buildTimes), sort = median (sortTimes);
    const double worstSort = *std::max_element (sortTimes.begin(), sortTimes.end());
    std::printf ("Impulse browser, %d rows in a valid cache\n\n", rows);
    std::printf ("%-34s median %8.2f ms   target < 50 ms   ratio %.3f\n", "build browser from cache", build,
                 build / 50.0);
    std::printf ("%-34s median %8.2f ms   target < 10 ms   ratio %.3f   (worst %.2f ms)\n\n", "sort rows (any column)",
                 sort, sort / 10.0, worstSort);

    const auto library = base.getChildFile ("Library");
    // The factory library is generated into the temporary folder; on failure its scan is skipped
    // and the error printed.
    const auto summary = factorylibrary::generate (library);

    if (!summary.ok)
        std::printf ("factory library not generated: %s\n", summary.error.toRawUTF8());
    else
        reportScan ("scan generated factory library", library.getChildFile ("Impulse Responses"), metadataFile);

    const auto shortFiles = base.getChildFile ("Short");
    writeShortFiles (shortFiles, 1000);
    reportScan ("scan 1000 short files", shortFiles, metadataFile);

    // The scan folders are removed before the largest-collection figures, which use only the
    // temporary home.
    base.deleteRecursively();
    reportLargest (home);
    home.deleteRecursively();
    return 0;
}
