// Writes the dark texture behind the waveform picture as a PNG with alpha.
// Deterministic: the same bytes on every run and machine. Needs only zlib.

#include "GeneratorNoise.h"
#include "PngWriter.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr int textureWidth = 927;
constexpr int textureHeight = 150;

std::vector<std::uint8_t> makePixels()
{
    const generatornoise::Lattice patches (24, 4, 0x2545f491u);
    const generatornoise::Lattice streaks (160, 1, 0x9e3779b9u);
    generatornoise::Noise grain{0x1234567u};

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
            p[0] = pngwriter::toByte (level * 0.92f);
            p[1] = pngwriter::toByte (level * 0.96f);
            p[2] = pngwriter::toByte (level * 1.12f);
            p[3] = pngwriter::toByte (232.0f + 14.0f * patch + 6.0f * fine);
        }
    }

    return rgba;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s output.png\n", argv[0]);
        return 2;
    }

    return pngwriter::writeFile (argv[1], makePixels(), textureWidth, textureHeight) ? 0 : 1;
}
