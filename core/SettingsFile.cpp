#include "SettingsFile.h"

#include "XmlGuard.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace
{
// An exclusive lock on a file beside the settings, shared with every process (and every object of
// this one). Waits a bounded time: a process that never lets go delays a change, never blocks it.
class SettingsLock
{
public:
    explicit SettingsLock (const juce::File& settings)
    {
        const auto path = settings.getSiblingFile (settings.getFileName() + ".lock").getFullPathName();
        fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);

        for (int attempt = 0; fd >= 0 && attempt < 200; ++attempt)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    ~SettingsLock()
    {
        if (locked)
            ::flock (fd, LOCK_UN);

        if (fd >= 0)
            ::close (fd);
    }

private:
    int fd = -1;
    bool locked = false;
};

bool isKnownKey (const juce::String& key)
{
    for (const auto* known : SettingsFile::knownKeys)
        if (key.equalsIgnoreCase (known))
            return true;

    return false;
}
} // namespace

SettingsFile::SettingsFile (const juce::File& fileToUse) : file (fileToUse) { reload(); }

void SettingsFile::reload()
{
    const auto read = readFile();
    usable = read.has_value();
    values = read.value_or (juce::StringPairArray (true));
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

    if (file == juce::File() || !file.getParentDirectory().createDirectory().wasOk())
        return;

    const SettingsLock lock (file);
    const auto current = readFile();
    usable = current.has_value();

    // A file that can't be read is left as it stands.
    if (!usable)
        return;

    auto merged = *current;
    merged.set (key, text);

    if (writeFile (merged))
        values = merged;
}

bool SettingsFile::setAsideIfUnusable (const juce::File& file, juce::int64 maxFileBytes)
{
    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());

    if (!std::filesystem::exists (std::filesystem::symlink_status (path, error)))
        return false;

    // The framework's reader parses all of it: a file of which anything would be left out is set aside too.
    const auto bytes = xmlguard::readRegularFile (file, maxFileBytes);
    const auto kept =
        bytes ? xmlguard::keepBoundedNames ({static_cast<const char*> (bytes->getData()), bytes->getSize()}, {})
              : std::nullopt;

    if (const auto xml = xmlguard::parseFile (file, maxFileBytes);
        xml != nullptr && xml->hasTagName ("PROPERTIES") && kept && kept->size() == bytes->getSize())
        return false;

    const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable").getNonexistentSibling (false);
    std::filesystem::rename (path, aside.getFullPathName().toStdString(), error);
    return !error;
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

    // Written beside the file and moved over it.
    return root.writeTo (file);
}
