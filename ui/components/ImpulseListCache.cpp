/*
 * Builds, reads and writes the impulse list cache. scanFolder walks the bank folders and their
 * files in name order and makes one ITEM for each file whose extension and header pass the
 * loader's checks. readCacheFile parses a size-capped file and copies only the known attributes
 * into a fresh tree. writeFavourites takes the file lock and rereads the file. It then merges each
 * stored item's Favourite into root by File, applies the caller's marks and writes root followed
 * by the stored items root lacks. writeCacheFile is the same call with no marks. Lists are
 * collected in vectors and then prepended in reverse.
 */
#include "ImpulseListCache.h"

#include "../../core/FileLock.h"
#include "../../core/FileNames.h"
#include "../../core/WholeFile.h"
#include "../../core/XmlGuard.h"
#include "../../dsp/ImpulseLoading.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <vector>

namespace impulse_list
{
namespace
{
namespace fs = std::filesystem;

// A path that is not UTF-8 names no file the loader can open; it is never copied as raw bytes.
juce::String toJuceString (const fs::path& path) { return filenames::fromBytes (path.native()); }

// A folder or file name without everything from its last dot on.
juce::String nameWithoutExtension (const fs::path& path)
{
    // The leading "/" makes the name a path's last part, so only the text from its last dot is
    // cut: "Big.Hall.wav" gives "Big.Hall".
    return juce::File::createFileWithoutCheckingPath ("/" + toJuceString (path.filename()))
        .getFileNameWithoutExtension();
}

// Directory order is arbitrary on Linux; name order keeps the cache the same on every machine.
void sortByName (std::vector<fs::path>& paths)
{
    // The comparison is natural and ignores case, so "ir2" sorts before "IR10".
    std::sort (paths.begin(), paths.end(),
               [] (const fs::path& a, const fs::path& b)
               { return toJuceString (a).compareNatural (toJuceString (b), false) < 0; });
}

// Real folders directly inside folder; links to folders are left out.
std::vector<fs::path> bankFolders (const fs::path& folder)
{
    std::vector<fs::path> banks;
    std::error_code error;

    // An error ends the walk; unreadable entries are skipped. Each entry gets its own statusError,
    // so one entry that can't be examined is left out without ending the walk.
    for (fs::directory_iterator it (folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment (error))
    {
        std::error_code statusError;

        if (!it->is_symlink (statusError) && it->is_directory (statusError))
            banks.push_back (it->path());
    }

    sortByName (banks);
    return banks;
}

// Regular files at any depth below bank, without descending into linked folders.
std::vector<fs::path> filesBelow (const fs::path& bank)
{
    std::vector<fs::path> files;
    std::error_code error;

    // This iterator does not follow folder links unless asked to.
    for (fs::recursive_directory_iterator it (bank, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment (error))
    {
        std::error_code statusError;

        // The check follows links, so a link to a regular file is listed.
        if (it->is_regular_file (statusError))
            files.push_back (it->path());
    }

    sortByName (files);
    return files;
}

std::unique_ptr<juce::XmlElement> makeItem (const fs::path& impulseFolder, const fs::path& bank, const fs::path& file,
                                            const juce::AudioFormatReader& reader)
{
    auto item = std::make_unique<juce::XmlElement> ("ITEM");
    item->setAttribute ("Name", nameWithoutExtension (file));
    // Type is the file's own folder name, so a file lying directly in its bank has Type equal to
    // Bank.
    item->setAttribute ("Type", nameWithoutExtension (file.parent_path()));
    item->setAttribute ("Bank", nameWithoutExtension (bank));
    // 96000 samples at 48000 Hz give "2.00".
    item->setAttribute ("Length", formatLength ((double)reader.lengthInSamples / reader.sampleRate));
    // Generic form uses forward slashes, e.g. "Halls/Big/x.wav", so the same file gets the same
    // text on every platform.
    item->setAttribute ("File", toJuceString (file.lexically_relative (impulseFolder).generic_string()));
    return item;
}
// Adding at the end walks the list; at the front it does not.
void prependAll (juce::XmlElement& list, std::vector<std::unique_ptr<juce::XmlElement>>& items)
{
    // Prepending from the last element leaves the list in the vector's order.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        list.prependChildElement (it->release());
}
} // namespace

juce::String formatLength (double seconds)
{
    // Adding 0.5 and truncating rounds halves up for non-negative input: 0.045 s gives 5
    // hundredths, so "0" + "." + "05".
    const auto hundredths = (juce::int64) (100.0 * seconds + 0.5);
    return juce::String (hundredths / 100) + "." + juce::String (hundredths % 100).paddedLeft ('0', 2);
}

std::unique_ptr<juce::XmlElement> scanFolder (juce::AudioFormatManager& formats, const juce::File& impulseFolder)
{
    auto root = std::make_unique<juce::XmlElement> ("IR_FILE_DATA");
    auto* data = root->createNewChildElement ("DATA");
    const fs::path folder (impulseFolder.getFullPathName().toStdString());
    std::vector<std::unique_ptr<juce::XmlElement>> items;

    for (const auto& bank : bankFolders (folder))
    {
        for (const auto& path : filesBelow (bank))
        {
            const juce::File file (toJuceString (path));

            // The cheap extension test runs before a reader is opened.
            if (!impulse_loading::hasImpulseExtension (file))
                continue;

            const auto reader = impulse_loading::openCheckedReader (formats, file);

            // Headers whose length the file can't hold are damaged or crafted.
            if (reader == nullptr ||
                reader->lengthInSamples > impulse_loading::framesFileCanHold (*reader, file.getSize()))
                continue;

            items.push_back (makeItem (folder, bank, path, *reader));
        }
    }

    prependAll (*data, items);
    return root;
}

juce::XmlElement* findDataList (juce::XmlElement* root)
{
    if (root == nullptr)
        return nullptr;

    for (auto* child : root->getChildIterator())
        if (child->getTagName().equalsIgnoreCase ("DATA"))
            return child;

    return nullptr;
}

std::unique_ptr<juce::XmlElement> readCacheFile (const juce::File& metadataFile)
{
    // An oversized, missing or unparsable file yields null here, and so an empty result below.
    const auto read = xmlguard::parseFile (metadataFile, maxCacheBytes);
    const auto* readList = findDataList (read.get());

    if (readList == nullptr)
        return {};

    // Only the items' own attributes are kept, so a save writes no more than a scan would.
    auto root = std::make_unique<juce::XmlElement> ("IR_FILE_DATA");
    auto* data = root->createNewChildElement ("DATA");

    std::vector<std::unique_ptr<juce::XmlElement>> items;

    for (auto* readItem : readList->getChildIterator())
    {
        // Every element child becomes an ITEM, whatever its tag; only text nodes are skipped.
        if (readItem->isTextElement())
            continue;

        auto& item = items.emplace_back (std::make_unique<juce::XmlElement> ("ITEM"));

        // Attributes missing from the read item stay absent; Favourite is copied so stored marks
        // survive.
        for (const auto* name : {"Name", "Type", "Bank", "Length", "File", "Favourite"})
            if (readItem->hasAttribute (name))
                item->setAttribute (name, readItem->getStringAttribute (name));
    }

    prependAll (*data, items);
    return root;
}

namespace
{
bool canWrite (const juce::File& metadataFile)
{
    return !metadataFile.isDirectory() && metadataFile.getParentDirectory().createDirectory().wasOk();
}

void copyFavourite (const juce::XmlElement& from, juce::XmlElement& to)
{
    // A stored item without a mark clears root's, so the file's state is the base before the
    // caller's marks apply.
    if (from.hasAttribute ("Favourite"))
        to.setAttribute ("Favourite", from.getStringAttribute ("Favourite"));
    else
        to.removeAttribute ("Favourite");
}
} // namespace

bool writeCacheFile (juce::XmlElement& root, const juce::File& metadataFile)
{
    return writeFavourites (root, {}, metadataFile);
}

bool writeFavourites (juce::XmlElement& root, const FavouriteMarks& marks, const juce::File& metadataFile)
{
    auto* list = findDataList (&root);

    if (list == nullptr || !canWrite (metadataFile))
        return false;

    // The lock spans the reread, merge and write, so no other process holding it can write between
    // them.
    const FileLock lock (metadataFile);

    if (!lock.isHeld())
        return false;

    // The items the file lists now, by "File" (the first of each).
    const auto stored = readCacheFile (metadataFile);
    // emplace keeps the first stored item for each File; later duplicates are not entered.
    std::unordered_map<juce::String, const juce::XmlElement*> storedItems;

    if (const auto* storedList = findDataList (stored.get()))
        for (const auto* item : storedList->getChildIterator())
            storedItems.emplace (item->getStringAttribute ("File"), item);

    for (auto* item : list->getChildIterator())
    {
        const auto file = item->getStringAttribute ("File");

        if (const auto found = storedItems.find (file); found != storedItems.end())
        {
            copyFavourite (*found->second, *item);
            // Matched entries are erased, so the map ends holding only items root lacks. A second
            // root item with the same File then finds nothing and keeps its own mark.
            storedItems.erase (found);
        }

        // The caller's marks win: a stored mark of 1 with marks[file] false becomes 0.
        if (const auto mark = marks.find (file); mark != marks.end())
            item->setAttribute ("Favourite", mark->second ? 1 : 0);
    }

    if (storedItems.empty())
        return wholefile::writeXml (root, metadataFile);

    // Items another instance listed that this one doesn't know stay in the file, after these.
    juce::XmlElement written ("IR_FILE_DATA");
    std::vector<std::unique_ptr<juce::XmlElement>> items;

    // Copies, so root keeps its own children.
    for (const auto* item : list->getChildIterator())
        items.push_back (std::make_unique<juce::XmlElement> (*item));

    // The pointer test keeps only the first stored item for each leftover File, so each is written
    // once, in the file's order.
    for (const auto* item : findDataList (stored.get())->getChildIterator())
        if (const auto found = storedItems.find (item->getStringAttribute ("File"));
            found != storedItems.end() && found->second == item)
            items.push_back (std::make_unique<juce::XmlElement> (*item));

    prependAll (*written.createNewChildElement ("DATA"), items);
    return wholefile::writeXml (written, metadataFile);
}

std::optional<juce::File> resolveItemFile (const juce::File& impulseFolder, const juce::String& relativePath)
{
    if (relativePath.isEmpty())
        return impulseFolder;

    // Absolute and home-relative paths are refused outright.
    if (juce::File::isAbsolutePath (relativePath) || relativePath.startsWithChar ('~'))
        return std::nullopt;

    const auto file = impulseFolder.getChildFile (relativePath);

    // A path such as "../x.wav" resolves outside impulseFolder and is refused.
    if (!file.isAChildOf (impulseFolder))
        return std::nullopt;

    return file;
}
} // namespace impulse_list
