#pragma once

// Writes 8-bit RGBA pixels as a PNG file with zlib, the same bytes on every run and machine.
// Used by the image generators that run at build time; plain C++, no shared code.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace pngwriter
{
// A channel value rounded and limited to 0..255.
inline std::uint8_t toByte (float v) { return (std::uint8_t)std::clamp ((int)std::lround (v), 0, 255); }

inline void appendBigEndian (std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((std::uint8_t) (value >> shift));
}

inline void appendChunk (std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    appendBigEndian (out, (std::uint32_t)data.size());
    const size_t typeStart = out.size();
    out.insert (out.end(), type, type + 4);
    out.insert (out.end(), data.begin(), data.end());
    const auto crc = crc32 (0L, out.data() + typeStart, (uInt)(out.size() - typeStart));
    appendBigEndian (out, (std::uint32_t)crc);
}

// rgba holds width × height pixels, row by row.
inline bool encode (const std::vector<std::uint8_t>& rgba, int width, int height, std::vector<std::uint8_t>& png)
{
    if (width <= 0 || height <= 0 || rgba.size() != (size_t)width * (size_t)height * 4)
        return false;

    // Every row starts with filter type 0.
    std::vector<std::uint8_t> raw;
    raw.reserve ((size_t)height * ((size_t)width * 4 + 1));

    for (int y = 0; y < height; ++y)
    {
        raw.push_back (0);
        const auto* row = &rgba[(size_t)y * (size_t)width * 4];
        raw.insert (raw.end(), row, row + (size_t)width * 4);
    }

    uLongf compressedSize = compressBound ((uLong)raw.size());
    std::vector<std::uint8_t> compressed (compressedSize);

    if (compress2 (compressed.data(), &compressedSize, raw.data(), (uLong)raw.size(), 9) != Z_OK)
        return false;

    compressed.resize (compressedSize);

    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.assign (signature, signature + sizeof (signature));

    std::vector<std::uint8_t> header;
    appendBigEndian (header, (std::uint32_t)width);
    appendBigEndian (header, (std::uint32_t)height);
    header.insert (header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter choice, no interlace

    appendChunk (png, "IHDR", header);
    appendChunk (png, "IDAT", compressed);
    appendChunk (png, "IEND", {});
    return true;
}

inline bool writeFile (const char* path, const std::vector<std::uint8_t>& rgba, int width, int height)
{
    std::vector<std::uint8_t> png;

    if (!encode (rgba, width, height, png))
    {
        std::fprintf (stderr, "%s: encoding failed\n", path);
        return false;
    }

    FILE* file = std::fopen (path, "wb");

    if (file == nullptr)
    {
        std::perror (path);
        return false;
    }

    const bool written = std::fwrite (png.data(), 1, png.size(), file) == png.size();
    return std::fclose (file) == 0 && written;
}
} // namespace pngwriter
