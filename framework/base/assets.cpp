#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <new>

#include "fw/context.hpp"

namespace fw {

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    auto entry = std::ranges::find(entries_, key, &EmbeddedAsset::key);
    if (entry == entries_.end()) return std::nullopt;

    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) throw std::bad_alloc();

    // The decoder writes into its own ring buffer and asks for more output
    // until every byte has been taken out of it.
    const std::uint8_t* next_in = entry->data.data();
    std::size_t avail_in = entry->data.size();
    std::vector<std::uint8_t> out;
    for (;;) {
        std::size_t avail_out = 0;
        auto result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, nullptr, nullptr);
        std::size_t size = 0;
        const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &size);
        out.insert(out.end(), chunk, chunk + size);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        // A broken or cut-off stream yields nothing rather than part of a file.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

}  // namespace fw
