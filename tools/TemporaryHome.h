#pragma once

#include <cstdlib>
#include <string>

// Points HOME and the XDG folders at a new temporary folder, so that a program never touches the
// user's own folders. Returns the folder, or an empty string when it could not be made.
inline std::string useTemporaryHome (const char* prefix)
{
    std::string pattern = std::string ("/tmp/") + prefix + "-XXXXXX";
    const char* home = mkdtemp (pattern.data());

    if (home == nullptr)
        return {};

    const std::string root (home);
    setenv ("HOME", root.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
    unsetenv ("XDG_DOCUMENTS_DIR");
    return root;
}
