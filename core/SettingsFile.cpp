#include "SettingsFile.h"

#include "FileLock.h"
#include "WholeFile.h"
#include "XmlGuard.h"

#include <filesystem>

namespace
{
bool isKnownKey (const juce::String& key)
{
    for (const auto* known : SettingsFile::knownKeys)
        if (key.equalsIgnoreCase (known))
            return true;

    return false;
}

// True when the framework's settings reader takes the whole file (nothing of it would be left out before
// a parse of ours) and each value it parses as a document of its own is safe: the audio set-up's text,
// unless the set-up is written as an element.
bool frameworkReadsSafely (const juce::File& file, juce::int64 maxFileBytes)
{
    const auto bytes = xmlguard::readRegularFile (file, maxFileBytes);
    const auto text = bytes ? xmlguard::documentText (bytes->getData(), bytes->getSize()) : std::nullopt;

    if (!text)
        return false;

    const auto kept = xmlguard::keepBoundedNames (text->toRawUTF8(), {});

    if (!kept || kept->size() != text->getNumBytesAsUTF8())
        return false;

    const auto xml = juce::parseXML (*text);

    if (xml == nullptr || !xml->hasTagName ("PROPERTIES"))
        return false;

    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        const auto setup = value->getStringAttribute ("val");

        // Text without markup parses to nothing.
        if (value->getStringAttribute ("name").equalsIgnoreCase ("audioSetup") &&
            value->getFirstChildElement() == nullptr && setup.containsChar ('<') &&
            !xmlguard::isSafeText (setup.toRawUTF8()))
            return false;
    }

    return true;
}

// Renames the file (a link itself, not what it points at) to a new name beside it.
bool moveAside (const juce::File& file)
{
    std::error_code error;
    const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable").getNonexistentSibling (false);
    std::filesystem::rename (file.getFullPathName().toStdString(), aside.getFullPathName().toStdString(), error);
    return !error;
}

bool isRegularFile (const juce::File& file)
{
    std::error_code error;
    return std::filesystem::is_regular_file (
        std::filesystem::symlink_status (file.getFullPathName().toStdString(), error));
}
} // namespace

SettingsFile::SettingsFile (const juce::File& fileToUse) : file (fileToUse) { reload(); }

SettingsFile::~SettingsFile()
{
    if (pending.size() > 0)
        writePending();
}

void SettingsFile::reload()
{
    const auto read = readFile();
    usable = read.has_value();
    values = read.value_or (juce::StringPairArray (true));
    values.addArray (pending);
}

bool SettingsFile::getBoolValue (juce::StringRef key, bool fallback) const
{
    const auto text = getValue (key);
    return text.isEmpty() ? fallback : (text.getIntValue() != 0 || text.trim().equalsIgnoreCase ("true"));
}

juce::String SettingsFile::getValue (juce::StringRef key, const juce::String& fallback) const
{
    return values.containsKey (key) ? values[key] : fallback;
}

void SettingsFile::setValue (juce::StringRef key, const juce::var& value)
{
    jassert (isKnownKey (key));
    const auto text = value.isBool() ? juce::String ((bool)value ? "1" : "0") : value.toString();
    values.set (key, text);
    pending.set (key, text);
    writePending();
}

void SettingsFile::writePending()
{
    if (file == juce::File() || !file.getParentDirectory().createDirectory().wasOk())
        return;

    const FileLock lock (file);

    if (!lock.isHeld())
        return;

    auto current = readFile();

    // A file that can't be read (empty, cut, refused) is set aside and rebuilt; anything else in its place (a
    // folder, a FIFO, a link) is left as it stands.
    if (!current && isRegularFile (file) && moveAside (file))
        current = juce::StringPairArray (true);

    usable = current.has_value();

    if (!usable)
        return;

    auto merged = *current;
    merged.addArray (pending);

    if (writeFile (merged))
    {
        values = merged;
        pending.clear();
    }
}

bool SettingsFile::setAsideIfUnusable (const juce::File& file, juce::int64 maxFileBytes)
{
    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());

    if (!std::filesystem::exists (std::filesystem::symlink_status (path, error)))
        return false;

    if (frameworkReadsSafely (file, maxFileBytes))
        return false;

    return moveAside (file);
}

std::optional<juce::StringPairArray> SettingsFile::readFile() const
{
    juce::StringPairArray read (true);

    if (file == juce::File())
        return {};

    if (!file.exists())
        return read;

    const auto xml = xmlguard::parseFile (file, maxBytes);

    if (xml == nullptr || !xml->hasTagName ("PROPERTIES"))
        return {};

    // The last value of a key counts, as the framework's own reader takes it.
    for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = e->getStringAttribute ("name");

        if (isKnownKey (name))
            read.set (name, e->getStringAttribute ("val").substring (0, 64));
    }

    return read;
}

bool SettingsFile::writeFile (const juce::StringPairArray& toWrite) const
{
    juce::XmlElement root ("PROPERTIES");

    for (int i = 0; i < toWrite.size(); ++i)
    {
        auto* e = root.createNewChildElement ("VALUE");
        e->setAttribute ("name", toWrite.getAllKeys()[i]);
        e->setAttribute ("val", toWrite.getAllValues()[i]);
    }

    return wholefile::writeXml (root, file);
}
