// Writes the backgrounds of the editor (994 x 735), the save-preset panel (300 x 202) and the about screen
// (1280 x 720) as PNG files into the given folder. Deterministic: the same bytes on every run and machine. Needs only
// zlib.

#include "GeneratorNoise.h"
#include "PngWriter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
struct Colour
{
    float r, g, b;
};

Colour mix (Colour a, Colour b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float clamp01 (float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

float smoothStep (float edge0, float edge1, float x)
{
    const float t = clamp01 ((x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

class Canvas
{
public:
    Canvas (int w, int h) : width (w), height (h), rgba ((size_t)w * (size_t)h * 4) {}

    void set (int x, int y, Colour c, float alpha)
    {
        auto* p = &rgba[((size_t)y * (size_t)width + (size_t)x) * 4];
        p[0] = pngwriter::toByte (c.r);
        p[1] = pngwriter::toByte (c.g);
        p[2] = pngwriter::toByte (c.b);
        p[3] = pngwriter::toByte (alpha);
    }

    const int width, height;
    std::vector<std::uint8_t> rgba;
};

// Distance from the edge of a rounded rectangle covering the canvas (negative inside).
float roundedBoxDistance (float x, float y, float w, float h, float radius)
{
    const float qx = std::abs (x - w * 0.5f) - (w * 0.5f - radius);
    const float qy = std::abs (y - h * 0.5f) - (h * 0.5f - radius);
    const float ox = qx > 0.0f ? qx : 0.0f, oy = qy > 0.0f ? qy : 0.0f;
    return std::sqrt (ox * ox + oy * oy) + std::fmin (std::fmax (qx, qy), 0.0f) - radius;
}

// A dark panel, lighter at the top, with a faint brushed grain, a title band and a light rim on rounded corners.
Canvas savePresetBackground()
{
    Canvas canvas (300, 202);
    const generatornoise::Lattice streaks (3, 90, 0x51ed270bu);
    generatornoise::Noise grain{0x7f4a7c15u};

    const Colour top{44.0f, 47.0f, 56.0f}, bottom{21.0f, 22.0f, 27.0f};
    const Colour rim{96.0f, 104.0f, 122.0f}, accent{150.0f, 187.0f, 239.0f};

    for (int y = 0; y < canvas.height; ++y)
    {
        const float v = (float)y / (float)(canvas.height - 1);

        for (int x = 0; x < canvas.width; ++x)
        {
            const float u = (float)x / (float)(canvas.width - 1);
            const float px = (float)x + 0.5f, py = (float)y + 0.5f;
            const float edge = roundedBoxDistance (px, py, (float)canvas.width, (float)canvas.height, 6.0f);

            auto colour = mix (top, bottom, smoothStep (0.0f, 1.0f, v));
            const float streak = (streaks.at (u, v) - 0.5f) * 5.0f;
            const float fine = (grain.next() - 0.5f) * 4.0f;
            colour = {colour.r + streak + fine, colour.g + streak + fine, colour.b + streak * 1.2f + fine};

            // The title band and the thin line under it.
            if (y < 30)
                colour = mix (colour, {30.0f, 32.0f, 39.0f}, 0.55f);
            else if (y == 30)
                colour = mix (colour, accent, 0.18f * (1.0f - std::abs (u - 0.5f) * 1.6f));

            // A rim of one pixel inside the rounded outline.
            const float rimAmount = 1.0f - smoothStep (0.0f, 1.5f, -edge);
            colour = mix (colour, rim, 0.6f * rimAmount);

            const float coverage = clamp01 (0.5f - edge);
            canvas.set (x, y, colour, 248.0f * coverage);
        }
    }

    return canvas;
}

// Deep blue-black with a soft glow behind the logo, a faint impulse response fading out across the middle and a
// darker rim.
Canvas aboutBackground()
{
    Canvas canvas (1280, 720);
    const generatornoise::Lattice clouds (16, 9, 0x2f6b1d33u);
    generatornoise::Noise grain{0x3c6ef372u};
    generatornoise::Noise wave{0x0badf00du};

    // The impulse's envelope, one value per column, decaying to the right.
    std::vector<float> amplitude ((size_t)canvas.width, 0.0f);
    const int onset = 300;

    for (int x = onset; x < canvas.width; ++x)
    {
        const float t = (float)(x - onset);
        const float early = (x - onset) % 37 < 2 ? 0.6f * std::exp (-t / 120.0f) : 0.0f;
        amplitude[(size_t)x] = 110.0f * std::exp (-t / 260.0f) * (0.35f + 0.65f * wave.next()) + 80.0f * early;
    }

    const Colour base{11.0f, 12.0f, 18.0f};
    const Colour glow{80.0f, 124.0f, 185.0f}, violet{120.0f, 30.0f, 110.0f};
    const Colour line{150.0f, 187.0f, 239.0f};
    const float waveCentre = 430.0f;

    for (int y = 0; y < canvas.height; ++y)
    {
        const float v = (float)y / (float)(canvas.height - 1);

        for (int x = 0; x < canvas.width; ++x)
        {
            const float u = (float)x / (float)(canvas.width - 1);
            auto colour = base;

            const float dx = ((float)x - 640.0f) / 620.0f, dy = ((float)y - 150.0f) / 360.0f;
            colour = mix (colour, glow, 0.32f * std::exp (-(dx * dx + dy * dy) * 2.2f));

            const float vx = ((float)x - 1120.0f) / 420.0f, vy = ((float)y - 640.0f) / 300.0f;
            colour = mix (colour, violet, 0.14f * std::exp (-(vx * vx + vy * vy) * 2.0f));

            const float cloud = (clouds.at (u, v) - 0.5f) * 10.0f;
            const float fine = (grain.next() - 0.5f) * 3.0f;
            colour = {colour.r + cloud * 0.6f + fine, colour.g + cloud * 0.7f + fine, colour.b + cloud + fine};

            // The impulse response: a mirrored band of columns, faintest at its edges.
            const float a = amplitude[(size_t)x];
            const float distance = std::abs ((float)y - waveCentre);

            if (a > 0.0f && distance < a)
                colour = mix (colour, line, 0.10f + 0.12f * (1.0f - distance / a));

            if (std::abs ((float)y - waveCentre) < 0.75f && x >= onset - 260)
                colour = mix (colour, line, 0.25f * smoothStep ((float)onset - 260.0f, (float)onset, (float)x));

            const float ex = (u - 0.5f) * 2.0f, ey = (v - 0.5f) * 2.0f;
            const float vignette = 1.0f - 0.45f * smoothStep (0.4f, 1.5f, std::sqrt (ex * ex * 0.8f + ey * ey));
            colour = {colour.r * vignette, colour.g * vignette, colour.b * vignette};

            canvas.set (x, y, colour, 255.0f);
        }
    }

    return canvas;
}

// The editor's dark backdrop: a vertical gradient, a soft blue glow behind the logo band, a darker footer
// strip and a fine grain.
Canvas editorBackground()
{
    constexpr int w = 994, h = 735;
    Canvas canvas (w, h);
    generatornoise::Noise grain{0x9e3779b9u};

    for (int y = 0; y < h; ++y)
    {
        const float t = (float)y / (float)(h - 1);
        const float base = 30.0f - 14.0f * t;

        for (int x = 0; x < w; ++x)
        {
            const float gx = ((float)x - (float)w * 0.5f) / 420.0f, gy = ((float)y - 70.0f) / 90.0f;
            const float glow = 18.0f * std::exp (-(gx * gx + gy * gy));
            const float g = (grain.next() - 0.5f) * 3.0f;
            Colour c{base + 0.35f * glow + g, base + 0.5f * glow + 1.0f + g, base + glow + 5.0f + g};

            if (y >= 705)
                c = {c.r - 5.0f, c.g - 5.0f, c.b - 4.0f};

            canvas.set (x, y, c, 255.0f);
        }
    }

    return canvas;
}

bool write (const std::string& folder, const char* name, const Canvas& canvas)
{
    const auto path = folder + "/" + name;
    return pngwriter::writeFile (path.c_str(), canvas.rgba, canvas.width, canvas.height);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s output-folder\n", argv[0]);
        return 2;
    }

    const std::string folder (argv[1]);
    const bool ok = write (folder, "editorBackgroundImage.png", editorBackground()) &&
                    write (folder, "savePresetBackgroundImage.png", savePresetBackground()) &&
                    write (folder, "aboutBackgroundImage.png", aboutBackground());
    return ok ? 0 : 1;
}
