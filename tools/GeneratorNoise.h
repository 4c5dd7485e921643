#pragma once

// Deterministic noise for the image generators: the same values on every run and machine.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace generatornoise
{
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
} // namespace generatornoise
