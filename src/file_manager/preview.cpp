#include "file_manager/preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <glib.h>

#include "common/file_io.hpp"
#include "common/lower_case.hpp"
#include "common/utf8.hpp"
#include "file_manager/paths.hpp"
#include "fw/handles.hpp"

namespace kolva::file_manager {
namespace {

struct Media {
    std::string_view ext, mime;
};
constexpr Media kMedia[] = {
    {"png", "image/png"},   {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
    {"webp", "image/webp"}, {"avif", "image/avif"},      {"bmp", "image/bmp"},       {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"}, {"pdf", "application/pdf"}, {"mp3", "audio/mpeg"},      {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},   {"mp4", "video/mp4"},        {"webm", "video/webm"},
};

}  // namespace

std::optional<std::string_view> media_type(std::string_view ext) {
    for (const auto& m : kMedia)
        if (m.ext == ext) return m.mime;
    return std::nullopt;
}

fw::Result<FilePreview> preview(const std::string& path) {
    // Non-blocking, so that opening a FIFO never waits for a writer.
    fw::Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fw::fail(fw::os_error(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return fw::fail(fw::os_error(errno));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fw::fail("not a regular file");
    const std::uint64_t size = std::uint64_t(st.st_size);

    FilePreview out;
    const std::string name = lossy_utf8(last_component(path).value_or(""));
    const auto ext = extension(name);
    if (auto mime = ext ? media_type(lower_case(*ext)) : std::nullopt) {
        if (size > kMediaLimit) {
            out.kind = FilePreview::Kind::Big;
            return out;
        }
        if (S_ISDIR(st.st_mode)) return fw::fail(fw::os_error(EISDIR));
        std::string bytes(std::size_t(std::max<std::uint64_t>(size, 1)) + 1, '\0');
        std::size_t got = 0;
        for (;;) {
            if (got == bytes.size()) {
                if (got > kMediaLimit) break;
                bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMediaLimit + 1));
            }
            ssize_t n = read_once(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n < 0) return fw::fail(fw::os_error(errno));
            if (n == 0) break;
            got += std::size_t(n);
        }
        if (got > kMediaLimit) {
            out.kind = FilePreview::Kind::Big;
            return out;
        }
        bytes.resize(got);
        out.kind = FilePreview::Kind::Media;
        out.mime = std::string(*mime);
        out.data = std::move(bytes);
        return out;
    }

    if (S_ISDIR(st.st_mode)) return fw::fail(fw::os_error(EISDIR));
    std::string bytes(std::size_t(std::min(size, kTextLimit)), '\0');
    ssize_t n = read_once(fd.get(), bytes.data(), bytes.size());
    if (n < 0) return fw::fail(fw::os_error(errno));
    bytes.resize(std::size_t(n));
    if (std::memchr(bytes.data(), 0, std::min(bytes.size(), kBinaryProbe))) {
        out.kind = FilePreview::Kind::Binary;
        return out;
    }
    out.text = lossy_utf8(bytes);
    out.truncated = std::uint64_t(n) < size;
    return out;
}

fw::Json preview_json(FilePreview preview) {
    fw::Json out = fw::Json::object();
    switch (preview.kind) {
        case FilePreview::Kind::Media: {
            out["kind"] = "media";
            out["mime"] = std::move(preview.mime);
            fw::GFreePtr<> encoded(g_base64_encode(reinterpret_cast<const guchar*>(preview.data.data()),
                                                   preview.data.size()));
            preview.data = {};
            out["data"] = std::string(encoded.get());
            break;
        }
        case FilePreview::Kind::Big: out["kind"] = "big"; break;
        case FilePreview::Kind::Binary: out["kind"] = "binary"; break;
        case FilePreview::Kind::Text:
            out["kind"] = "text";
            out["text"] = std::move(preview.text);
            out["truncated"] = preview.truncated;
            break;
    }
    return out;
}

fw::Result<fw::Json> preview_json(const std::string& path) {
    FW_TRY(made, preview(path));
    return preview_json(std::move(made));
}

}  // namespace kolva::file_manager
