#include "system_text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <memory>

#include "common/file_io.hpp"
#include "fw/handles.hpp"
#include "fw/text.hpp"

namespace kolva {
namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

fw::Fd open_at(int dir, const char* name) {
    return fw::Fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

void log_too_large(int dir, const char* name, std::size_t limit) {
    std::string path = name;
    if (dir != AT_FDCWD && !path.starts_with('/')) {
        // The open folder's own path, so that the line names the file whole.
        char folder[PATH_MAX];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), folder, sizeof folder);
        if (n > 0) path = join_path(std::string_view(folder, std::size_t(n)), name);
    }
    std::fprintf(stderr, "read: %s holds more than %zu bytes: left unread\n", path.c_str(), limit);
}

// The whole open file, or false when it holds more than `limit` bytes (one
// byte more than allowed tells a file that has more).
bool read_whole_file(int fd, int dir, const char* name, std::string& out, std::size_t limit) {
    if (!read_up_to(fd, out, limit + 1)) return false;
    if (out.size() <= limit) return true;
    out.clear();
    log_too_large(dir, name, limit);
    return false;
}

}  // namespace

bool read_file_at(int dir, const char* name, std::string& out, std::size_t max) {
    fw::Fd fd = open_at(dir, name);
    return fd && read_up_to(fd.get(), out, max);
}

std::optional<std::string> read_file(const std::string& path, std::size_t max) {
    std::string out;
    if (!read_file_at(AT_FDCWD, path.c_str(), out, max)) return std::nullopt;
    return out;
}

bool read_whole_at(int dir, const char* name, std::string& out, std::size_t limit) {
    fw::Fd fd = open_at(dir, name);
    return fd && read_whole_file(fd.get(), dir, name, out, limit);
}

std::optional<std::string> read_whole(const std::string& path, std::size_t limit) {
    std::string out;
    if (!read_whole_at(AT_FDCWD, path.c_str(), out, limit)) return std::nullopt;
    return out;
}

bool read_kept_file(const std::string& path, fw::Fd& file, std::string& out, std::size_t max) {
    out.resize(max);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!file && !(file = open_at(AT_FDCWD, path.c_str()))) break;
        ssize_t got = ::pread(file.get(), out.data(), max, 0);
        if (got >= 0) {
            out.resize(std::size_t(got));
            return true;
        }
        file.reset();
    }
    out.clear();
    return false;
}

std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit) {
    fw::Fd fd = open_at(AT_FDCWD, path.c_str());
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (std::uint64_t(st.st_size) > limit) {
        log_too_large(AT_FDCWD, path.c_str(), limit);
        return std::nullopt;
    }
    std::string out;
    if (!read_whole_file(fd.get(), AT_FDCWD, path.c_str(), out, limit)) return std::nullopt;
    return out;
}

std::optional<std::string> read_trimmed(const std::string& path) {
    auto text = read_file(path, 65536);
    if (!text) return std::nullopt;
    return std::string(trim_kernel(*text));
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> real_path(const std::string& path) {
    fw::GFreePtr<> real(::realpath(path.c_str(), nullptr));
    if (!real) return std::nullopt;
    return std::string(real.get());
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

bool for_each_entry(const std::string& folder, const std::function<void(int dir, const std::string& name)>& f) {
    fw::DirPtr dir(opendir(folder.c_str()));
    if (!dir) return false;
    int fd = dirfd(dir.get());
    std::string name;
    while (dirent* entry = readdir(dir.get())) {
        name = entry->d_name;
        if (name == "." || name == "..") continue;
        f(fd, name);
    }
    return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::vector<std::string_view> kernel_fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::string_view trim_kernel(std::string_view text) {
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    auto value = parse_u64(text);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return std::uint32_t(*value);
}

std::optional<double> parse_number(std::string_view text) {
    text = fw::trim_space(text);
    // from_chars takes a leading "-" but no "+".
    if (text.starts_with('+') && !text.starts_with("+-") && !text.starts_with("++")) text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size() || text.empty()) return std::nullopt;
    // Out of range: the infinity or zero that the number rounds to.
    if (error == std::errc::result_out_of_range) {
        bool negative = text.starts_with('-');
        bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                    text[text.find_first_of("eE") + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
        return negative ? -value : value;
    }
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::uint64_t saturating_u64(double value) {
    if (!(value > 0)) return 0;  // negative, zero and not-a-number
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(value);
}

}  // namespace kolva
