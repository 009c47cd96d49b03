/*
 * Turns text into a URL record and writes the record back out, following the URL Standard. The
 * input is trimmed and run through a state machine that fills scheme, credentials, host, port,
 * path, query and fragment in turn, borrowing from an optional base URL what the text leaves out.
 * Host text takes its own route: brackets lead to IPv6, special schemes to decoding, domain to
 * ASCII and perhaps IPv4, other schemes to plain encoding. Components are stored encoded and
 * normalized, so href() only has to join them.
 */
#include "fw/url.hpp"

#include <array>
#include <algorithm>
#include <cstdint>

#include <unicode/uidna.h>

#include "fw/text.hpp"

namespace fw {

namespace {

// Lies outside 0 to 255, so no input byte, NUL included, can be confused with the end of input.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex or is_digit has accepted. Setting bit 0x20 folds the case: 'B'
// (0x42) becomes 'b' (0x62), which gives 11.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Controls, DEL and non-ASCII bytes are encoded in every set. "%" is in none of them, so escapes
// already present in the input pass through and are not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return any(" \"<>`");
        case EncodeSet::Query: return any(" \"#<>");
        case EncodeSet::SpecialQuery: return any(" \"#<>'");
        case EncodeSet::Path: return any(" \"#<>?^`{}");
        case EncodeSet::Userinfo: return any(" \"#<>?^`{}/:;=@[\\]|");
    }
    return false;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Decodes once and keeps a "%" that two hex digits do not follow: "%41%zz" gives "A%zz". The
// result is raw bytes and may be invalid UTF-8, which parse_host tests for.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// NUL is tested apart because the view of the literal stops before its terminating NUL.
bool forbidden_host_char(unsigned char c) {
    return c == 0 || std::string_view("\t\n\r #/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// ---- IPv4 ----

// One dotted part: decimal, "0x" hexadecimal or "0" octal. Values beyond
// 32 bits saturate, which every caller rejects.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // Comes before the prefix is removed: an empty part is no number, but a bare "0x" is, with the
    // value 0.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        bool ok = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : c >= '0' && c <= '7';
        if (!ok) return std::nullopt;
        // The cap of 2^40 keeps a long run of digits from overflowing, since even 2^40 * 16 + 15
        // fits in 64 bits, and it stays above the highest limit in parse_ipv4, 2^32.
        value = std::min<std::uint64_t>(value * radix + hex_value(c), std::uint64_t{1} << 40);
    }
    return value;
}

// Decides by the last part alone, ignoring one trailing dot, whether a domain has to be an IPv4
// address.
bool ends_in_number(std::string_view host) {
    auto parts = split_at(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last) all_digits = all_digits && is_digit(c);
    return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_at(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // With k parts the last one covers 5 - k bytes: a lone part must be below 2^32, the last of
    // four below 256.
    if (numbers.back() >= std::uint64_t{1} << (8 * (5 - numbers.size()))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 255) + '.' +
           std::to_string((address >> 8) & 255) + '.' + std::to_string(address & 255);
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view s) {
    // `piece` is the next slot to fill, and `compress` the slot after the one zero that "::"
    // always stands for, or -1 while no "::" was seen. The array starts as zeros, so skipped slots
    // need no writing.
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Four digits at most keep the value within 16 bits. A fifth is neither ":" nor the end,
        // so it fails below.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return std::nullopt;
            // The digits read as hexadecimal are really the first decimal octet, so they are read
            // again. The address needs two free slots, hence the limit on `piece`.
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != kEof) {
                if (seen > 0) {
                    if (at(p) != '.' || seen >= 4) return std::nullopt;
                    ++p;
                }
                if (!is_digit(at(p))) return std::nullopt;
                int v = -1;
                while (is_digit(at(p))) {
                    int n = at(p) - '0';
                    // `v` is -1 before the first digit, so 0 here means that a digit follows a
                    // leading zero, which is refused.
                    if (v == 0) return std::nullopt;
                    v = v < 0 ? n : v * 10 + n;
                    if (v > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v);
                if (++seen % 2 == 0) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single ":" must be followed by something. A closing "::" passes, because its
            // second colon is still unread here.
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // Moves the pieces written after "::" to the end, last one first. "1::2" leaves 1, 0, 2
        // with `piece` 3 and `compress` 2, so one swap exchanges slots 2 and 7 and the zeros end
        // up between.
        int swaps = piece - compress;
        for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) std::swap(address[piece], address[compress + swaps - 1]);
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        // Strictly longer, so the first of two equal runs wins. Starting from 1 leaves a lone zero
        // piece written as "0".
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // The piece before has already written its ":", so one more completes the "::"; at the
            // very start both are needed. Pieces 1, six zeros and 2 give "[1::2]".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int digit = (a[i] >> shift) & 15;
            // Skips leading zeros but keeps the last digit: 0x00a0 gives "a0", and 0 gives "0".
            if (digit || started || shift == 0) {
                out += kHex[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    return out + "]";
}

// ---- hosts ----

// The URL Standard's domain to ASCII runs UTS #46 ToASCII with
// Transitional_Processing, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength
// false and CheckBidi and CheckJoiners true. ICU (the library WebKitGTK uses
// for the same job) does the processing; one UIDNA object serves the whole
// process: it is opened once, never changes, and ICU allows concurrent use.
// It is never closed, since a host may still be parsed while the process exits.
const UIDNA* uts46() {
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
        // A failure to open is kept as null for the whole process. Names with non-ASCII characters
        // are then refused, while ASCII names still work, as they never reach ICU.
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return idna;
}

// ICU has no CheckHyphens option and always reports the hyphen rules, and it
// reports the DNS length rules (labels of 1 to 63 bytes, names of at most 253)
// that VerifyDnsLength=false leaves out; so those errors do not count. An
// empty label, a trailing full stop among them, is therefore no error; only an
// empty result is (see domain_to_ascii).
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    // The length limit keeps the buffer size computed below, twice the length plus 16, within the
    // int32_t that ICU takes.
    if (!idna || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
    // Mapping can lengthen the name (one ligature becomes 18 letters), so a
    // buffer that proves too small is grown to the size ICU reports.
    std::string out(domain.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
        // Only the first try may grow the buffer; an overflow on the second is a failure like the
        // others below.
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        // ICU reports an invalid name in `info.errors` while `status` still says success, so both
        // have to be tested.
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
        // Cuts off the padding behind the name.
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::string percent_encode(std::string_view text, EncodeSet set) {
    std::string out;
    // Works on single bytes, so a two-byte character such as U+00E9 becomes "%C3%A9".
    for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
    return out;
}

// Domain to ASCII. A name all in ASCII only needs lower case: UTS #46 maps
// nothing else there, and the web-platform-tests cases this parser follows
// ("Domain is ASCII, but a label is invalid IDNA") keep even its "xn--"
// labels unchecked. Any other name goes to ICU whole: it maps the full stops
// U+3002, U+FF0E and U+FF61 to "." and splits the labels itself. A name that
// comes out empty (a lone soft hyphen, say) is not a host.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    auto out = ascii ? std::optional<std::string>(ascii_lower(domain)) : uts46_to_ascii(domain);
    if (!out || out->empty()) return std::nullopt;
    return out;
}

namespace {

// Returns the host in its stored form, or nullopt if it is invalid. For special schemes the order
// matters: decoding and mapping come before the search for forbidden characters, so a delimiter
// written as "%2F", or one that mapping produces, is still caught. An empty host is accepted only
// for other schemes.
std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::nullopt;
        return serialize_ipv6(*v6);
    }
    if (!special) {
        for (char c : input)
            if (forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
        return percent_encode(input, EncodeSet::C0Control);
    }
    std::string domain = percent_decode(input);
    if (!valid_utf8(domain)) return std::nullopt;
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    // Decoding ran just once, so a "%" may be left: "a%2541" has become "a%41" and is refused
    // here.
    for (char c : *ascii)
        if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
    // Looks at the mapped name, so digits that mapping turned into ASCII count as well. If the
    // IPv4 parse fails, the whole host fails; it is not kept as a name.
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---- the parser ----

bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Accepts "|" in place of ":" on input; the path state rewrites it, so a stored drive has the
// normalized form.
bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }

// The drive must be a whole segment: "C:/x" and "C:" qualify, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
    return s.size() >= 2 && is_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || std::string_view("/\\?#").find(s[2]) != std::string_view::npos);
}

// Paths are stored without decoding, so the escaped spelling of a dot has to be recognized as it
// stands, in either case.
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
    // A drive letter that is the only segment of a file path stays, so ".." cannot climb above
    // "/C:".
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// Drops leading and trailing C0 controls and spaces, and every tab and newline.
std::string preprocess(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string out;
    // Tabs and newlines go even from the middle, so the state machine never meets them and a
    // scheme or host split by a line break is joined again.
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
};

// The basic URL parser's state machine, one byte at a time; every byte of
// a non-ASCII character is encoded by every encode set, so bytes suffice.
std::optional<Url> run_parser(const std::string& in, const Url* base) {
    Url url;
    State state = State::SchemeStart;
    // Holds the token being read. A state leaves it empty for the next one, except when Scheme
    // starts on its first letter or FileHost hands a drive letter to Path.
    std::string buffer;
    // `at_sign_seen` and `password_token_seen` last for the whole authority, since it may contain
    // several "@".
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(in.size());
    auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEof; };
    auto rest = [&](std::ptrdiff_t i) { return std::string_view(in).substr(static_cast<std::size_t>(std::min(i, n))); };

    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        // Taken before the switch, so it is out of date once a state sets the scheme; Scheme and
        // Relative therefore ask url.is_special() again.
        const bool special = url.is_special();
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer += lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --p;
                }
                break;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.is_special() && base && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.is_special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (at(p + 1) == '/') {
                        state = State::PathOrAuthority;
                        // Steps over the "/" already seen; a second one then decides between an
                        // authority and a path.
                        ++p;
                    } else {
                        url.opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    buffer.clear();
                    state = State::NoScheme;
                    // The text had no scheme after all, so it is read again from the first byte as
                    // a relative reference; the loop turns -1 into 0.
                    p = -1;
                }
                break;

            case State::NoScheme:
                // Relative text needs a base. An opaque path has no segments to resolve against,
                // so such a base takes nothing but a new fragment.
                if (!base || (base->opaque_path && c != '#')) return std::nullopt;
                if (base->opaque_path) {
                    url.scheme = base->scheme;
                    url.opaque_path = true;
                    url.opaque = base->opaque;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::Fragment;
                } else {
                    state = base->scheme == "file" ? State::File : State::Relative;
                    --p;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                // Two slashes after the scheme name a new authority, so nothing is taken from the
                // base.
                if (c == '/' && at(p + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::Relative:
                // Has to be set first, since whether a backslash counts as a slash depends on the
                // scheme.
                url.scheme = base->scheme;
                if (c == '/' || (url.is_special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    } else if (c != kEof) {
                        // Another byte begins a relative path: the base query goes and the last
                        // segment is replaced, so "c" against "/a/b" gives "/a/c". At the end of
                        // input nothing is dropped, and empty text yields the base without its
                        // fragment.
                        url.query.reset();
                        shorten_path(url);
                        state = State::Path;
                        --p;
                    }
                }
                break;

            case State::RelativeSlash:
                // A second slash starts a new authority. After a single one only the path is new,
                // so credentials, host and port come from the base.
                if (special && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::Path;
                    --p;
                }
                break;

            case State::SpecialAuthoritySlashes:
                // Slashes are optional after a special scheme: none, one, two or more all lead to
                // the authority, as the next state skips whatever is left of them.
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && at(p + 1) == '/')
                    ++p;
                else
                    --p;
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // An earlier "@" turns out to belong to the credentials and is put back
                    // encoded. In "a@b@host" the first "@" stores "a" as user name, and the second
                    // adds "%40b", giving "a%40b".
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first ":" separates name and password; a later one is encoded
                        // into the password as "%3A".
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                                       EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    // Credentials with no host after them are invalid.
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    // Returns to the first byte after the last "@", or to the start of the
                    // authority, so that Host reads it again. With a two-byte host starting at 7,
                    // the end is met at 9; `p` becomes 6 and the loop moves it to 7.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Host:
                // A ":" within brackets is part of an IPv6 address; only one outside them starts a
                // port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    url.host = parse_host(buffer, special);
                    if (!url.host) return std::nullopt;
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --p;
                    // Other schemes may have an empty host, which is stored as "" and is not the
                    // same as having none.
                    if (special && buffer.empty()) return std::nullopt;
                    url.host = parse_host(buffer, special);
                    if (!url.host) return std::nullopt;
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    // A ":" with no digits after it is accepted and leaves the port unset.
                    if (!buffer.empty()) {
                        unsigned long port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<unsigned long>(d - '0');
                            // Tested after each digit, so a long number cannot overflow. Leading
                            // zeros do no harm: "0080" is 80.
                            if (port > 65535) return std::nullopt;
                        }
                        // The default port is not stored, so a URL gives the same text with or
                        // without it. A scheme that has no default compares as nullopt, which
                        // equals no number.
                        if (default_port(url.scheme) == port)
                            url.port.reset();
                        else
                            url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;

            case State::File:
                url.scheme = "file";
                // Empty rather than unset, so that href() writes "//" for file URLs.
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        // Text with its own drive letter replaces the whole base path, otherwise
                        // just the last segment is replaced.
                        if (!starts_with_drive_letter(rest(p)))
                            shorten_path(url);
                        else
                            url.path.clear();
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        // After a single slash the drive of the base still applies: "/b" against
                        // "/C:/a" gives "/C:/b".
                        if (!starts_with_drive_letter(rest(p)) && !base->path.empty() &&
                            is_normalized_drive_letter(base->path[0]))
                            url.path.push_back(base->path[0]);
                    }
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    // Text such as "//C:/x" has a drive where a host would be, so the host stays
                    // as the File state set it, empty.
                    if (is_drive_letter(buffer)) {
                        // The buffer stays: the path state takes it as the drive.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::PathStart;
                    } else {
                        url.host = parse_host(buffer, true);
                        if (!url.host) return std::nullopt;
                        // Stored as the empty host, so both spellings give the same URL.
                        if (*url.host == "localhost") url.host = "";
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::PathStart:
                if (special) {
                    state = State::Path;
                    // Stepping back at the end of input makes Path run once more and add an empty
                    // segment, so a special URL has at least the path "/".
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;

            case State::Path:
                if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    if (double_dot(buffer)) {
                        shorten_path(url);
                        // With no slash after it, the dot segment is the last one, and the empty
                        // segment keeps the closing slash: "/a/b/.." gives "/a/".
                        if (!slash) url.path.emplace_back();
                    } else if (single_dot(buffer)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        // Only the first segment of a file path can be a drive, and "C|" is stored
                        // as "C:".
                        if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
                        url.path.push_back(std::move(buffer));
                    }
                    // Needed after the move as well, since a moved-from string has no specified
                    // content.
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
                }
                break;

            case State::OpaquePath:
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c == ' ') {
                    // A space right before the query or fragment would be lost on a reparse.
                    url.opaque += at(p + 1) == '?' || at(p + 1) == '#' ? "%20" : " ";
                } else if (c != kEof) {
                    append_encoded(url.opaque, static_cast<unsigned char>(c), EncodeSet::C0Control);
                }
                break;

            case State::Query:
                if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    // The two sets differ only in the single quote, which is encoded for special
                    // schemes.
                    append_encoded(*url.query, static_cast<unsigned char>(c),
                                   special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                }
                break;

            case State::Fragment:
                if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
                break;
        }
        // The end of input is a step of its own, with `c` as kEof. A state that stepped back there
        // gives the next one a turn, so the loop stops only when a state has taken the end.
        if (p >= n) break;
    }
    return url;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    // Covers "file" too, which is special but has no port of its own.
    return std::nullopt;
}

// `base` is read only during the call; the result holds copies of what it takes from it.
std::optional<Url> parse_url(std::string_view input, const Url* base) { return run_parser(preprocess(input), base); }

bool Url::is_special() const { return special_scheme(scheme); }

std::string Url::href() const {
    std::string out = scheme + ':';
    if (host) {
        out += "//";
        // A password without a user name is still written, as ":" and the password before the "@".
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ':' + password;
            out += '@';
        }
        out += host_port();
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // Keeps "//" at the start of the path from reading as an authority.
        out += "/.";
    }
    out += pathname();
    // Written even when empty, so a closing "?" or "#" survives here, while search() and hash()
    // give "" for it.
    if (query) out += '?' + *query;
    if (fragment) out += '#' + *fragment;
    return out;
}

// The text "null" stands for an origin that equals no other. A blob URL takes the origin of the
// URL in its path, but only for http and https, so the inner call cannot meet another blob.
std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse_url(pathname());
        return inner && (inner->scheme == "http" || inner->scheme == "https") ? inner->origin() : "null";
    }
    if (scheme == "file" || !is_special()) return "null";
    return scheme + "://" + host_port();
}

std::string Url::protocol() const { return scheme + ':'; }
std::string Url::hostname() const { return host.value_or(""); }

std::string Url::host_port() const {
    if (!host) return "";
    // The parser drops default ports, so a port shown here differs from the scheme's own.
    return port ? *host + ':' + std::to_string(*port) : *host;
}

std::string Url::port_text() const { return port ? std::to_string(*port) : ""; }

std::string Url::pathname() const {
    if (opaque_path) return opaque;
    std::string out;
    // Each segment brings its own "/": one empty segment reads "/", and no segments read "".
    for (const auto& segment : path) out += '/' + segment;
    return out;
}

std::string Url::search() const { return query && !query->empty() ? '?' + *query : ""; }
std::string Url::hash() const { return fragment && !fragment->empty() ? '#' + *fragment : ""; }

}  // namespace fw
