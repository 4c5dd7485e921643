#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

// File names as the file system holds them: bytes, not necessarily UTF-8. The framework's string from a
// zero-terminated UTF-8 pointer sizes its copy by decoding and then copies raw bytes, so a name that is not
// UTF-8 can overrun it; names from directory listings go through here instead.
namespace filenames
{
// The length of the well-formed UTF-8 sequence at the start of bytes, or 0.
inline size_t sequenceLength (std::string_view bytes) noexcept
{
    const auto byte = [&bytes] (size_t i) { return (unsigned char)bytes[i]; };
    const auto continuation = [&] (size_t i) { return i < bytes.size() && (byte (i) & 0xc0) == 0x80; };
    const auto lead = byte (0);

    if (lead >= 0x01 && lead < 0x80)
        return 1;

    if (lead >= 0xc2 && lead <= 0xdf)
        return continuation (1) ? 2 : 0;

    if (lead >= 0xe0 && lead <= 0xef)
    {
        if (!continuation (1) || !continuation (2))
            return 0;

        // No overlong forms, no surrogates.
        if ((lead == 0xe0 && byte (1) < 0xa0) || (lead == 0xed && byte (1) >= 0xa0))
            return 0;

        return 3;
    }

    if (lead >= 0xf0 && lead <= 0xf4)
    {
        if (!continuation (1) || !continuation (2) || !continuation (3))
            return 0;

        if ((lead == 0xf0 && byte (1) < 0x90) || (lead == 0xf4 && byte (1) >= 0x90))
            return 0;

        return 4;
    }

    return 0;
}

inline bool isValidUtf8 (std::string_view bytes) noexcept
{
    for (size_t i = 0; i < bytes.size();)
    {
        const auto n = sequenceLength (bytes.substr (i));

        if (n == 0)
            return false;

        i += n;
    }

    return true;
}

// The name with every byte that is not part of a well-formed UTF-8 sequence shown as U+FFFD.
inline juce::String fromBytes (std::string_view bytes)
{
    if (isValidUtf8 (bytes))
        return juce::String::fromUTF8 (bytes.data(), (int)bytes.size());

    juce::String result;

    for (size_t i = 0; i < bytes.size();)
    {
        const auto n = sequenceLength (bytes.substr (i));

        if (n == 0)
        {
            result << juce::String::charToString ((juce::juce_wchar)0xfffd);
            ++i;
        }
        else
        {
            result << juce::String::fromUTF8 (bytes.data() + i, (int)n);
            i += n;
        }
    }

    return result;
}
} // namespace filenames
