#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The plug-in's own settings: a few named values in a small XML file shared by every process. A
// change is read-modify-write of that one value under a lock shared with other processes, so no
// process loses another's change; values other than the known ones are dropped when the file is read.
// A change is never written without the lock: while the lock can't be taken it stays pending, in
// effect in this process, and goes with the next write.
class SettingsFile
{
public:
    // The keys kept, letter case ignored.
    static constexpr const char* knownKeys[] = {"tipsHidden", "useGL"};
    // Files larger than this are not read.
    static constexpr juce::int64 maxBytes = 1024 * 1024;

    // Reads the file now. A file that exists but is no usable settings file (a folder, a FIFO, too
    // large, not safe XML) gives the defaults. At the next change a regular file of that kind is set aside
    // (renamed beside it) and written anew; anything else is never written over.
    explicit SettingsFile (const juce::File& file);
    // Tries once more to write a change still pending.
    ~SettingsFile();

    const juce::File& getFile() const noexcept { return file; }
    // False when the file can't be used (see above).
    bool isValidFile() const noexcept { return usable; }

    bool getBoolValue (juce::StringRef key, bool fallback) const;
    juce::String getValue (juce::StringRef key, const juce::String& fallback = {}) const;

    // Writes the value at once, together with what other processes wrote since and the changes still
    // pending here.
    void setValue (juce::StringRef key, const juce::var& value);

    // Re-reads the file; changes still pending here stay in effect.
    void reload();

    // Renames a file that exists but that the framework's own settings reader could not take safely
    // (no regular file, larger than maxFileBytes, not safe XML with a "PROPERTIES" root, or a value the
    // framework parses as a document of its own that is not safe) to a new name beside it, so the
    // defaults are used. True when it was set aside.
    static bool setAsideIfUnusable (const juce::File& file, juce::int64 maxFileBytes);

private:
    // The known values the file holds now, or nothing when it exists but can't be used.
    std::optional<juce::StringPairArray> readFile() const;
    bool writeFile (const juce::StringPairArray& values) const;
    // Merges the pending changes into the file under the lock; they stay pending when that fails.
    void writePending();

    juce::File file;
    juce::StringPairArray values{true};
    juce::StringPairArray pending{true};
    bool usable = false;
};
