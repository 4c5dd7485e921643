#pragma once

#include "TemporaryHome.h"

#include <cstdlib>
#include <filesystem>
#include <string>

// A temporary HOME with its XDG folders for a program that opens the editor: settings, the factory folder and
// the user presets stay out of the user's own folders. Removed again when it goes.
class ScratchHome
{
public:
    ScratchHome() : root (useTemporaryHome ("sorv-scratch-home")) {}

    ~ScratchHome()
    {
        std::error_code ignored;

        if (!root.empty())
            std::filesystem::remove_all (root, ignored);
    }

    bool ok() const { return !root.empty(); }

    // Where the factory library belongs inside this home.
    std::string factoryRoot() const { return root + "/.local/share/Kallowen/Sorv"; }

    std::string root;

    ScratchHome (const ScratchHome&) = delete;
    ScratchHome& operator= (const ScratchHome&) = delete;
};
