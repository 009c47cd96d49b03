#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fw/context.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A small window makes the decoder's ring buffer small too.
Bytes brotli(const std::string& text) {
    Bytes out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, 16, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Many times the 64 KiB window, so the file comes out in many pieces.
std::string big_text() {
    std::string text;
    std::uint32_t x = 1;
    while (text.size() < 1'000'000) {
        x = x * 1103515245 + 12345;
        text += char('a' + (x >> 16) % 26);
    }
    return text;
}

struct AssetTableTest : testing::Test {
    std::string big = big_text();
    Bytes index = brotli("<!DOCTYPE html><body></body>"), empty = brotli(""), large = brotli(big);
    Bytes cut = Bytes(large.begin(), large.begin() + large.size() / 2);
    fw::EmbeddedAsset entries[4] = {
        {"/index.html", index}, {"/empty.txt", empty}, {"/large.bin", large}, {"/cut.bin", cut}};
    fw::AssetTable table{entries};
};

TEST_F(AssetTableTest, FindsOnlyTheExactKey) {
    EXPECT_EQ(table.get("/index.html"), bytes("<!DOCTYPE html><body></body>"));
    for (const char* key : {"index.html", "/index", "/index.html/", "/INDEX.HTML", "/index.html?x", "", "/"})
        EXPECT_EQ(table.get(key), std::nullopt) << key;
}

TEST_F(AssetTableTest, DecompressesWholeFilesIntoFreshBuffers) {
    EXPECT_EQ(table.get("/empty.txt"), Bytes{});
    auto first = table.get("/large.bin");
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first == bytes(big)) << first->size() << " bytes";
    first->assign(first->size(), 0);
    EXPECT_TRUE(table.get("/large.bin") == bytes(big));
}

TEST_F(AssetTableTest, CutStreamYieldsNothingRatherThanPartOfTheFile) {
    EXPECT_EQ(table.get("/cut.bin"), std::nullopt);
}

}  // namespace
