/*
 * Maps a preset category and name to a file under a user preset folder, refusing any name that
 * could reach outside it, and checks name lengths and save targets. userPresetFile screens both
 * parts with isSafeNameComponent, appends the extension when absent, then confirms containment
 * with statedoc::isInsideFolder. savesInsideFolder repeats the containment test after resolving
 * links on disk.
 */
#include "Presets.h"

#include "Paths.h"
#include "StateDocument.h"

#include <filesystem>

namespace
{
bool isSafeNameComponent (const juce::String& text)
{
    // Only-dots covers "." and "..", and the trim test rejects names such as " Pad".
    if (text.isEmpty() || text != text.trim() || text.startsWithChar ('~'))
        return false;

    if (text.containsOnly ("."))
        return false;

    for (auto c : text)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;

    return true;
}
} // namespace

namespace presets
{
juce::File userPresetFile (const juce::String& category, const juce::String& name)
{
    return userPresetFile (paths::userPresetFolder(), category, name);
}

bool namesFit (const juce::String& category, const juce::String& name)
{
    auto fileName = name;

    if (!fileName.endsWithIgnoreCase (fileExtension))
        fileName += fileExtension;

    // Example: name "Pad" becomes "Pad.kwfx", 8 bytes, which fits when 8 plus the temporary suffix
    // is at most 255.
    return category.getNumBytesAsUTF8() <= maxNameBytes &&
           fileName.getNumBytesAsUTF8() + temporarySuffixBytes <= maxNameBytes;
}

juce::File userPresetFile (const juce::File& folder, const juce::String& category, const juce::String& name)
{
    // An empty category stands for the user preset folder itself.
    if ((category.isNotEmpty() && !isSafeNameComponent (category)) || !isSafeNameComponent (name))
        return {};

    auto fileName = name;

    if (!fileName.endsWithIgnoreCase (fileExtension))
        fileName += fileExtension;

    const auto file = folder.getChildFile (category).getChildFile (fileName);
    return statedoc::isInsideFolder (file, folder) ? file : juce::File();
}

bool savesInsideFolder (const juce::File& file, const juce::File& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Either canonicalisation failing gives false, and the second call is skipped when the first
    // has already failed.
    const auto holder = fs::weakly_canonical (file.getParentDirectory().getFullPathName().toStdString(), error);
    const auto root = error ? fs::path() : fs::weakly_canonical (folder.getFullPathName().toStdString(), error);

    if (error)
        return false;

    const juce::File resolvedHolder (holder.string()), resolvedRoot (root.string());
    // Equality admits a file that sits directly in folder, not only one in a subfolder.
    return resolvedHolder == resolvedRoot || statedoc::isInsideFolder (resolvedHolder, resolvedRoot);
}
} // namespace presets
