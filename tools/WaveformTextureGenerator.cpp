// Writes the dark texture behind the waveform picture as a PNG with alpha.
// Deterministic: the same bytes on every run and machine. Needs only zlib.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
constexpr int textureWidth = 927;
constexpr int textureHeight = 150;

struct Noise
{
    std::uint32_t state;

    // xorshift32, mapped to 0..1
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float)(state >> 8) / 16777216.0f;
    }
};

// Smooth value noise on a coarse lattice, so the grain has some larger patches too.
class Lattice
{
public:
    Lattice (int cellsX, int cellsY, std::uint32_t seed) : nx (cellsX + 2), ny (cellsY + 2), values ((size_t)(nx * ny))
    {
        Noise noise{seed};

        for (auto& v : values)
            v = noise.next();
    }

    float at (float u, float v) const // u, v in 0..1
    {
        const float x = u * (float)(nx - 2), y = v * (float)(ny - 2);
        const int x0 = (int)x, y0 = (int)y;
        const float fx = smooth (x - (float)x0), fy = smooth (y - (float)y0);
        const float top = mix (cell (x0, y0), cell (x0 + 1, y0), fx);
        const float bottom = mix (cell (x0, y0 + 1), cell (x0 + 1, y0 + 1), fx);
        return mix (top, bottom, fy);
    }

private:
    static float smooth (float t) { return t * t * (3.0f - 2.0f * t); }
    static float mix (float a, float b, float t) { return a + (b - a) * t; }
    float cell (int x, int y) const { return values[(size_t)(y * nx + x)]; }

    int nx, ny;
    std::vector<float> values;
};

std::uint8_t toByte (float v) { return (std::uint8_t)std::clamp ((int)std::lround (v), 0, 255); }

std::vector<std::uint8_t> makePixels()
{
    const Lattice patches (24, 4, 0x2545f491u);
    const Lattice streaks (160, 1, 0x9e3779b9u);
    Noise grain{0x1234567u};

    std::vector<std::uint8_t> rgba ((size_t)(textureWidth * textureHeight * 4));

    for (int y = 0; y < textureHeight; ++y)
    {
        const float v = (float)y / (float)(textureHeight - 1);
        // A little lighter towards the middle line, darker at the top and bottom edges.
        const float centre = 1.0f - std::abs (v - 0.5f) * 2.0f;

        for (int x = 0; x < textureWidth; ++x)
        {
            const float u = (float)x / (float)(textureWidth - 1);
            const float patch = patches.at (u, v) - 0.5f;
            const float streak = streaks.at (u, 0.5f) - 0.5f;
            const float fine = grain.next() - 0.5f;
            const float level = 24.0f + 6.0f * centre + 10.0f * patch + 5.0f * streak + 9.0f * fine;

            auto* p = &rgba[(size_t)((y * textureWidth + x) * 4)];
            p[0] = toByte (level * 0.92f);
            p[1] = toByte (level * 0.96f);
            p[2] = toByte (level * 1.12f);
            p[3] = toByte (232.0f + 14.0f * patch + 6.0f * fine);
        }
    }

    return rgba;
}

void appendBigEndian (std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((std::uint8_t) (value >> shift));
}

void appendChunk (std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    appendBigEndian (out, (std::uint32_t)data.size());
    const size_t typeStart = out.size();
    out.insert (out.end(), type, type + 4);
    out.insert (out.end(), data.begin(), data.end());
    const auto crc = crc32 (0L, out.data() + typeStart, (uInt)(out.size() - typeStart));
    appendBigEndian (out, (std::uint32_t)crc);
}

bool encodePng (const std::vector<std::uint8_t>& rgba, std::vector<std::uint8_t>& png)
{
    // Every row starts with filter type 0.
    std::vector<std::uint8_t> raw;
    raw.reserve ((size_t)(textureHeight * (textureWidth * 4 + 1)));

    for (int y = 0; y < textureHeight; ++y)
    {
        raw.push_back (0);
        const auto* row = &rgba[(size_t)(y * textureWidth * 4)];
        raw.insert (raw.end(), row, row + textureWidth * 4);
    }

    uLongf compressedSize = compressBound ((uLong)raw.size());
    std::vector<std::uint8_t> compressed (compressedSize);

    if (compress2 (compressed.data(), &compressedSize, raw.data(), (uLong)raw.size(), 9) != Z_OK)
        return false;

    compressed.resize (compressedSize);

    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.assign (signature, signature + sizeof (signature));

    std::vector<std::uint8_t> header;
    appendBigEndian (header, textureWidth);
    appendBigEndian (header, textureHeight);
    header.insert (header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter choice, no interlace

    appendChunk (png, "IHDR", header);
    appendChunk (png, "IDAT", compressed);
    appendChunk (png, "IEND", {});
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s output.png\n", argv[0]);
        return 2;
    }

    std::vector<std::uint8_t> png;

    if (!encodePng (makePixels(), png))
    {
        std::fprintf (stderr, "compression failed\n");
        return 1;
    }

    FILE* file = std::fopen (argv[1], "wb");

    if (file == nullptr)
    {
        std::perror (argv[1]);
        return 1;
    }

    const bool written = std::fwrite (png.data(), 1, png.size(), file) == png.size();
    return (std::fclose (file) == 0 && written) ? 0 : 1;
}
