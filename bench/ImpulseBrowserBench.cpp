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
const juce::StringArray types{"Rooms", "Halls", "Plates", "Springs", "Large", "Immense", "Rhythmic", "Textures"};

double millisecondsSince (std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - begin).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

void writeCache (const juce::File& metadataFile, int rows)
{
    juce::XmlElement root ("IR_FILE_DATA");
    auto* data = root.createNewChildElement ("DATA");
    juce::Random random (3);

    for (int i = 0; i < rows; ++i)
    {
        auto* item = data->createNewChildElement ("ITEM");
        const auto type = types[i % types.size()];
        const auto name = "Impulse " + juce::String (random.nextInt (100000));
        item->setAttribute ("Name", name);
        item->setAttribute ("Type", type);
        item->setAttribute ("Bank", "Bank " + juce::String (i % 5));
        item->setAttribute ("Length", impulse_list::formatLength (random.nextDouble() * 20.0));
        item->setAttribute ("File", "Bank " + juce::String (i % 5) + "/" + type + "/" + name + ".wav");

        if (i % 3 != 0)
            item->setAttribute ("Favourite", i % 3 == 1 ? 0 : 1);
    }

    metadataFile.getParentDirectory().createDirectory();
    root.writeTo (metadataFile);
}

void writeShortFiles (const juce::File& folder, int count)
{
    juce::AudioBuffer<float> audio (1, 480);
    audio.clear();
    audio.setSample (0, 0, 0.5f);
    juce::WavAudioFormat wav;

    for (int i = 0; i < count; ++i)
    {
        const auto file = folder.getChildFile ("Bank " + juce::String (i % 10))
                              .getChildFile (types[i % types.size()])
                              .getChildFile ("Short " + juce::String (i) + ".wav");
        file.getParentDirectory().createDirectory();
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
        metadataFile.deleteFile();
        const auto begin = std::chrono::steady_clock::now();
        PresetTable table (impulseFolder, metadataFile);
        times.push_back (millisecondsSince (begin));
        rows = table.numRows;
    }

    std::printf ("%-34s %6d rows   median %8.2f ms   worst %8.2f ms\n", label, rows, median (times),
                 *std::max_element (times.begin(), times.end()));
}
} // namespace

// The largest menu window that opening menu (or any of its sub-menus) lays out, in rows.
int largestMenu (const juce::PopupMenu& menu)
{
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
    writeCache (metadataFile, 136000);
    std::printf ("\nLargest collections\n%-34s %.1f MB\n", "cache of 136000 items",
                 (double)metadataFile.getSize() / (1024.0 * 1024.0));

    for (int run = 0; run < 3; ++run)
    {
        const auto begin = std::chrono::steady_clock::now();
        ImpulseFileBrowser browser (base.getChildFile ("Empty"), metadataFile);
        browser.setBounds (0, 0, 900, 500);
        const double build = millisecondsSince (begin);
        const auto sortBegin = std::chrono::steady_clock::now();
        browser.table.sortOrderChanged (PresetTable::nameColumn, true);
        std::printf ("%-34s %8.1f ms   sort by name %8.1f ms\n", "build browser from that cache", build,
                     millisecondsSince (sortBegin));
    }

    const auto presets = paths::userPresetFolder().getChildFile ("Many");
    presets.createDirectory();

    for (int i = 0; i < 50000; ++i)
        presets.getChildFile ("Preset " + juce::String ((i * 7919) % 50000) + ".kwfx").replaceWithText ("x");

    AmbrelAudioProcessor processor;

    for (int run = 0; run < 3; ++run)
    {
        const auto begin = std::chrono::steady_clock::now();
        PresetControls bar (processor);
        const double build = millisecondsSince (begin);
        const auto menuBegin = std::chrono::steady_clock::now();
        const auto menu = bar.createPresetMenu();
        const double menuTime = millisecondsSince (menuBegin);
        std::printf ("%-34s %8.1f ms   menu build %8.1f ms   largest menu window %d rows\n",
                     "preset bar, 50000 user presets", build, menuTime, largestMenu (menu));
    }
}

int main (int argc, char** argv)
{
    // Settings and documents in a folder of the benchmark's own.
    const auto home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sorv-bench-home", "");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI juce;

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
    const auto summary = factorylibrary::generate (library);

    if (!summary.ok)
        std::printf ("factory library not generated: %s\n", summary.error.toRawUTF8());
    else
        reportScan ("scan generated factory library", library.getChildFile ("Impulse Responses"), metadataFile);

    const auto shortFiles = base.getChildFile ("Short");
    writeShortFiles (shortFiles, 1000);
    reportScan ("scan 1000 short files", shortFiles, metadataFile);

    base.deleteRecursively();
    reportLargest (home);
    home.deleteRecursively();
    return 0;
}
