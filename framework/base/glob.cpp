#include "fw/glob.hpp"

#include "fw/text.hpp"

namespace fw {

namespace {

// Operators of the compiled program live above the last code point.
constexpr char32_t kStar = 0x110000;
constexpr char32_t kAny = 0x110001;
constexpr char32_t kSet = 0x110002;     // followed by the range count, then lo/hi pairs
constexpr char32_t kNotSet = 0x110003;  // the same, matching outside the ranges

// Decodes UTF-8 into code points. A byte that starts no valid sequence
// becomes U+DC00 + byte, a value no valid text decodes to, so it only ever
// matches the same stray byte.
std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        if (const std::size_t len = decode_utf8(s, i, cp)) {
            out.push_back(cp);
            i += len;
        } else {
            out.push_back(0xDC00 + static_cast<unsigned char>(s[i]));
            ++i;
        }
    }
    return out;
}

// Length of the program instruction at `pc`.
std::size_t width(const std::u32string& prog, std::size_t pc) {
    return prog[pc] == kSet || prog[pc] == kNotSet ? 2 + 2 * prog[pc + 1] : 1;
}

// Whether the single-character instruction at `pc` accepts `c`.
bool accepts(const std::u32string& prog, std::size_t pc, char32_t c) {
    char32_t op = prog[pc];
    if (op == kAny) return true;
    if (op != kSet && op != kNotSet) return op == c;
    bool in = false;
    for (std::size_t k = 0; k < prog[pc + 1]; ++k)
        in = in || (prog[pc + 2 + 2 * k] <= c && c <= prog[pc + 3 + 2 * k]);
    return in == (op == kSet);
}

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
    std::u32string p = decode(pattern);
    Glob glob;
    glob.source_ = pattern;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == U'*') {
            if (glob.program_.empty() || glob.program_.back() != kStar) glob.program_.push_back(kStar);
        } else if (p[i] == U'?') {
            glob.program_.push_back(kAny);
        } else if (p[i] == U'[') {
            std::size_t j = i + 1;
            bool negate = j < p.size() && p[j] == U'!';
            if (negate) ++j;
            std::u32string ranges;
            // A "]" right after the opening (or after "!") is a member, not the end.
            for (bool first = true; j < p.size() && (first || p[j] != U']'); first = false) {
                char32_t lo = p[j++], hi = lo;
                if (j + 1 < p.size() && p[j] == U'-' && p[j + 1] != U']') {
                    hi = p[j + 1];
                    j += 2;
                    if (hi < lo) return std::unexpected("invalid range in glob pattern: " + std::string(pattern));
                }
                ranges += lo;
                ranges += hi;
            }
            if (j >= p.size()) return std::unexpected("unclosed \"[\" in glob pattern: " + std::string(pattern));
            glob.program_.push_back(negate ? kNotSet : kSet);
            glob.program_.push_back(static_cast<char32_t>(ranges.size() / 2));
            glob.program_ += ranges;
            i = j;
        } else {
            glob.program_.push_back(p[i]);
        }
    }
    return glob;
}

bool Glob::matches(std::string_view text) const {
    std::u32string t = decode(text);
    // Greedy matching that, on a mismatch, lets the latest "*" take one more
    // character: enough, because a later "*" can absorb whatever an earlier one would.
    std::size_t pc = 0, ti = 0;
    std::size_t star_pc = std::u32string::npos, star_ti = 0;
    while (ti < t.size()) {
        if (pc < program_.size() && program_[pc] == kStar) {
            star_pc = ++pc;
            star_ti = ti;
        } else if (pc < program_.size() && accepts(program_, pc, t[ti])) {
            pc += width(program_, pc);
            ++ti;
        } else if (star_pc != std::u32string::npos) {
            pc = star_pc;
            ti = ++star_ti;
        } else {
            return false;
        }
    }
    while (pc < program_.size() && program_[pc] == kStar) ++pc;
    return pc == program_.size();
}

}  // namespace fw
