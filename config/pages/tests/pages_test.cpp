#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "kolva/config.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

Bytes page(std::string_view key) {
    auto bytes = kolva::config::asset_table().get(key);
    EXPECT_TRUE(bytes) << key;
    return bytes.value_or(Bytes{});
}

std::uint32_t big_endian(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

TEST(LocalPages, KeysInTableOrder) {
    std::vector<std::string_view> keys;
    for (const auto& entry : kolva::config::asset_table().entries()) keys.push_back(entry.key);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"/index.html", "/icon.png", "/vazirmatn.woff2", "/splash.html"}));
}

TEST(LocalPages, EachEntryIsItsSourceFileByteForByte) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"/index.html", KOLVA_PAGES_DIR "/index.html"},
        {"/icon.png", KOLVA_ICON_PNG},
        {"/vazirmatn.woff2", KOLVA_FONT_FILE},
        {"/splash.html", KOLVA_PAGES_DIR "/splash.html"},
    };
    for (const auto& [key, path] : cases) {
        Bytes stored = page(key), source = read_file(path);
        EXPECT_FALSE(source.empty()) << path;
        EXPECT_TRUE(stored == source) << key << ": " << stored.size() << " bytes, source " << source.size();
    }
}

TEST(LocalPages, IconIsRgbaPngWithBackgroundChunk) {
    Bytes png = page("/icon.png");
    ASSERT_GE(png.size(), 8u);
    ASSERT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");

    std::vector<std::string> types;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::uint32_t length = big_endian(&png[at]);
        ASSERT_LE(at + 12 + length, png.size());
        types.emplace_back(png.begin() + at + 4, png.begin() + at + 8);
        at += 12 + length;
    }
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    auto bkgd = std::ranges::find(types, "bKGD");
    ASSERT_NE(bkgd, types.end());
    EXPECT_LT(bkgd - types.begin(), std::ranges::find(types, "IDAT") - types.begin());

    // IHDR: width, height, bit depth, colour type (6 is RGBA).
    EXPECT_EQ(big_endian(&png[16]), 256u);
    EXPECT_EQ(big_endian(&png[20]), 256u);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
}

TEST(WindowIcon, StraightAlphaWithTransparentCorners) {
    auto rgba = kolva::config::window_icon_rgba();
    ASSERT_EQ(rgba.size(), 4096u);
    auto alpha = [&](int x, int y) { return rgba[(y * 32 + x) * 4 + 3]; };
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}}) EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
    EXPECT_EQ(alpha(14, 10), 255);  // the cube's top face

    // Premultiplied pixels never have a channel above their alpha; the
    // anti-aliased edges of straight-alpha pixels do.
    bool straight = false;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        if (rgba[i + 3] > 0 && rgba[i + 3] < 255 && std::max({rgba[i], rgba[i + 1], rgba[i + 2]}) > rgba[i + 3])
            straight = true;
    EXPECT_TRUE(straight);
}

}  // namespace
