#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <optional>

// The impulse list cache: one "ITEM" per factory impulse file below bank folders, written as
// "IR_FILE_DATA" / "DATA" / "ITEM" with the attributes Name, Type, Bank, Length and File.
namespace impulse_list
{
// Attribute names, in the order they are written.
inline const juce::StringArray itemAttributes{"Name", "Type", "Bank", "Length", "File"};

// Seconds with exactly two decimals, rounded half up: 2.346 gives "2.35", 12 gives "12.00".
juce::String formatLength (double seconds);

// Scans the bank folders directly inside impulseFolder and every regular file below them at any
// depth (folder links are not followed), in name order. Files with a .wav, .aif or .aiff extension
// whose header passes the loader's checks become items; "File" is the path relative to impulseFolder.
std::unique_ptr<juce::XmlElement> scanFolder (juce::AudioFormatManager& formats, const juce::File& impulseFolder);

// The "DATA" child of root (tag compared ignoring case), or null.
juce::XmlElement* findDataList (juce::XmlElement* root);

// Larger caches are not read (and so are rebuilt).
constexpr juce::int64 maxCacheBytes = 16 * 1024 * 1024;

// The parsed cache, or null when the file is missing, no regular file (a folder, a FIFO), larger than
// maxCacheBytes, not XML or XML that is unsafe to parse (see xmlguard).
std::unique_ptr<juce::XmlElement> readCacheFile (const juce::File& metadataFile);

// Writes a scanned list in the framework's default XML text format under a lock shared with every process
// (the settings file's kind); creates missing parent folders first. A list another instance wrote meanwhile
// is merged as writeFavourites does, so the marks made there stay. Returns false when nothing could be
// written (the lock can't be taken, a read-only folder).
bool writeCacheFile (juce::XmlElement& root, const juce::File& metadataFile);

// Favourite marks by the items' "File".
using FavouriteMarks = std::map<juce::String, bool>;

// Writes favourite marks into the cache as it stands in the file now, under the lock: root first takes the
// marks the file holds for each of its items (another instance may have written them), then the given marks;
// the file gets root's items in root's order and, after them, the items only the file lists. False when
// the lock can't be taken or the write fails: the marks are in root, and the caller keeps them for its
// next write.
bool writeFavourites (juce::XmlElement& root, const FavouriteMarks& marks, const juce::File& metadataFile);

// The file an item's "File" points at, or none when the path is absolute or leaves impulseFolder.
// An empty path gives impulseFolder itself.
std::optional<juce::File> resolveItemFile (const juce::File& impulseFolder, const juce::String& relativePath);
} // namespace impulse_list
