// Previews: pictures, PDF documents, sound and video whole as base64 with
// their MIME type; anything else as the text of its beginning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace kolva::file_manager {

inline constexpr std::uint64_t kMediaLimit = 12'582'912;  // 12 MiB
inline constexpr std::uint64_t kTextLimit = 262'144;      // 256 KiB
inline constexpr std::size_t kBinaryProbe = 8000;         // bytes searched for a zero byte

struct FilePreview {
    enum class Kind { Media, Big, Binary, Text } kind = Kind::Text;
    std::string mime;  // Media
    std::string data;  // Media: the file's bytes
    std::string text;  // Text: UTF-8, invalid sequences replaced
    bool truncated = false;
};

// The MIME type of a media extension (lower-cased), none for the rest.
std::optional<std::string_view> media_type(std::string_view ext);

// Opens the file without waiting on it and judges what was opened: a device,
// a FIFO or a socket is never read. Media are read up to one byte past the
// limit, so a file that grew past it meanwhile is answered as big.
fw::Result<FilePreview> preview(const std::string& path);

fw::Json preview_json(FilePreview preview);
// fm_preview's answer: the file's preview as JSON.
fw::Result<fw::Json> preview_json(const std::string& path);

}  // namespace kolva::file_manager
