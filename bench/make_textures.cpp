// make_textures DIR: draws the five textured skins' tiles (jade, ruby, amethyst, pastel, beach)
// into DIR as 256 x 256 PNG files. The program ships the files it made in
// src/ui/assets/skins; run this again only to change them. Each tile is smooth noise in the
// skin's palette, its edges cross-faded so that it repeats without a seam.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QStringList>

#include <cstdio>

#include "ui/look/skins.h"

namespace {

constexpr int kSize = 256;
constexpr int kBlend = 48;  // how far each edge fades into the far side's continuation

struct Texture {
    const char* name;
    std::uint64_t seed;
    double scale;
    QStringList palette;  // lowest noise first
};

// A tile that repeats seamlessly: noise of kSize + kBlend each way, the first kBlend columns
// (rows) faded into the columns (rows) just past kSize, which are where the tile's far edge
// leads on to.
QImage tile(const Texture& texture) {
    const QImage noise = skins::noise_image(kSize + kBlend, kSize + kBlend, texture.seed,
                                            texture.palette, texture.scale);
    const auto mix = [](QRgb a, QRgb b, double t) {
        return qRgb(static_cast<int>(qRed(a) * (1 - t) + qRed(b) * t + 0.5),
                    static_cast<int>(qGreen(a) * (1 - t) + qGreen(b) * t + 0.5),
                    static_cast<int>(qBlue(a) * (1 - t) + qBlue(b) * t + 0.5));
    };
    QImage across(kSize, kSize + kBlend, QImage::Format_RGB32);
    for (int y = 0; y < kSize + kBlend; ++y)
        for (int x = 0; x < kSize; ++x) {
            const QRgb here = noise.pixel(x, y);
            across.setPixel(
                x, y,
                x < kBlend ? mix(noise.pixel(x + kSize, y), here, static_cast<double>(x) / kBlend)
                           : here);
        }
    QImage out(kSize, kSize, QImage::Format_RGB32);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const QRgb here = across.pixel(x, y);
            out.setPixel(
                x, y,
                y < kBlend ? mix(across.pixel(x, y + kSize), here, static_cast<double>(y) / kBlend)
                           : here);
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_textures DIR\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const Texture textures[] = {
        {"jade", 21, 72, {"#07120d", "#0f2a1e", "#1b4a35", "#2c6e50", "#4f9a76"}},
        {"ruby", 22, 40, {"#14060a", "#3a0b17", "#651427", "#93203a", "#c94a62"}},
        {"amethyst", 23, 56, {"#0e0817", "#26143c", "#45286a", "#6f47a3", "#a47fd6"}},
        {"pastel", 24, 96, {"#e6dcf2", "#efe2f1", "#f8eef5", "#e4ebf7", "#f7f2fb"}},
        {"beach", 25, 80, {"#d9c298", "#e6d3ad", "#f0e3c6", "#d3e5dc", "#f2d6c4"}},
    };
    for (const Texture& texture : textures) {
        const QString path = dir.filePath(QString::fromLatin1(texture.name) + ".png");
        if (!tile(texture).save(path)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
