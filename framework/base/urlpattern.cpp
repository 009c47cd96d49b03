/*
 * Compiles URL patterns into one part list per URL component and tests parsed URLs against them. A
 * constructor string is first cut into component patterns by ConstructorParser, while compile()
 * takes such patterns directly. Each pattern is tokenized, turned by PatternParser into fixed text
 * and wildcard parts, and has its literal text canonicalised by the encoder of its component, so
 * that it compares with the parts of a parsed URL. Matcher then walks the parts over a text with
 * sets of offsets instead of a regular expression. Errors travel as PatternError and leave the
 * public functions as the error string of std::expected.
 */
#include "fw/urlpattern.hpp"

#include <functional>
#include <algorithm>
#include <vector>

namespace fw {

namespace {

// Thrown inside this file only; the public functions turn it into their error.
struct PatternError {
    std::string text;
};

// ---- tokens of pattern strings ----

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
    TokenType type;
    std::size_t index;  // where the token starts in the input
    std::string value;
};

// PatternParser reads tokens under Strict and ConstructorParser under Lenient. The components cut
// out by the latter are tokenized again under Strict when they are compiled, so a lenient pass
// accepts nothing for good.
enum class Policy { Strict, Lenient };

// Each byte from 0x80 up counts as a letter, so a UTF-8 name passes through whole without being
// decoded. Digits are left out here and allowed by name_part, which is why ":8080" does not start
// a group name.
bool name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
bool name_part(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// Gives the sequence length from the lead byte alone: 0xC3 gives 2, 0xE2 gives 3. A continuation
// byte (0x80 to 0xBF) counts as 1, and the bytes that follow are not checked.
std::size_t utf8_length(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

std::vector<Token> tokenize(std::string_view in, Policy policy) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    // Records the token at the current i and only then moves i to next, so index is the start of
    // the token even where value begins later, as after ":" or a backslash.
    auto add = [&](TokenType type, std::size_t next, std::size_t value_pos, std::size_t value_len) {
        tokens.push_back({type, i, std::string(in.substr(value_pos, value_len))});
        i = next;
    };
    // Strict patterns stop at the first fault; lenient ones (constructor
    // strings) keep the offending text as an invalid-char token.
    auto fault = [&](std::size_t next, std::size_t value_pos, const char* why) {
        if (policy == Policy::Strict) throw PatternError{std::string(why) + " in pattern \"" + std::string(in) + "\""};
        add(TokenType::InvalidChar, next, value_pos, next - value_pos);
    };

    while (i < in.size()) {
        const char c = in[i];
        if (c == '*') {
            add(TokenType::Asterisk, i + 1, i, 1);
        } else if (c == '+' || c == '?') {
            add(TokenType::OtherModifier, i + 1, i, 1);
        } else if (c == '\\') {
            if (i + 1 == in.size()) {
                fault(i + 1, i, "trailing backslash");
                continue;
            }
            // An escaped multi-byte character stays in one token. The minimum keeps the length
            // inside the input when the sequence is cut short at its end.
            std::size_t len = std::min(utf8_length(in[i + 1]), in.size() - i - 1);
            add(TokenType::EscapedChar, i + 1 + len, i + 1, len);
        } else if (c == '{') {
            add(TokenType::Open, i + 1, i, 1);
        } else if (c == '}') {
            add(TokenType::Close, i + 1, i, 1);
        } else if (c == ':') {
            // The first byte must pass name_start and later ones name_part, so ":id-x" gives the
            // name "id" followed by the characters "-" and "x". If nothing was taken, end is still
            // i + 1 and the colon is a fault.
            std::size_t end = i + 1;
            while (end < in.size() && (end == i + 1 ? name_start(in[end]) : name_part(in[end]))) ++end;
            if (end == i + 1)
                fault(i + 1, i, "missing group name");
            else
                add(TokenType::Name, end, i + 1, end - i - 1);
        } else if (c == '(') {
            // Scans to the matching ")" and keeps the body as one token; whether that body can be
            // used is decided later in add_part. Under the lenient policy a fault covers just the
            // "(", and scanning resumes right behind it.
            const std::size_t start = i + 1;
            std::size_t pos = start;
            int depth = 1;
            const char* error = nullptr;
            while (pos < in.size()) {
                auto rc = static_cast<unsigned char>(in[pos]);
                if (rc >= 0x80) error = "non-ASCII regular expression";
                else if (pos == start && rc == '?') error = "regular expression starts with \"?\"";
                else if (rc == '\\') {
                    // An escape takes two bytes at once, so "\)" and "\(" do not change the depth.
                    // The continue skips the single step at the loop end, which would otherwise
                    // jump over a third byte.
                    if (pos + 1 == in.size() || static_cast<unsigned char>(in[pos + 1]) >= 0x80)
                        error = "bad escape in regular expression";
                    else
                        pos += 2;
                    if (!error) continue;
                } else if (rc == ')') {
                    // On the closing parenthesis pos ends one past it, so the body length is pos -
                    // start - 1. For "(.*)" at offset 0, start is 1 and pos is 4, which gives 2.
                    if (--depth == 0) {
                        ++pos;
                        break;
                    }
                } else if (rc == '(') {
                    ++depth;
                    // Nested parentheses must open with "(?", so "(a(?:b))" is accepted as a token
                    // and "(a(b))" is a fault.
                    if (pos + 1 == in.size() || in[pos + 1] != '?') error = "capturing group inside a regular expression";
                }
                if (error) break;
                ++pos;
            }
            // This test has to come before the emptiness test: with depth back at 0, pos is at
            // least start + 1 and the unsigned subtraction below cannot wrap.
            if (!error && depth != 0) error = "unbalanced regular expression";
            if (!error && pos - start - 1 == 0) error = "empty regular expression";
            if (error)
                fault(start, i, error);
            else
                add(TokenType::Regexp, pos, start, pos - start - 1);
        } else {
            add(TokenType::Char, i + 1, i, 1);
        }
    }
    // The end token closes the list even for empty input. Its index is the input size, so
    // component_text() can slice up to it, and safe_token() falls back on it.
    tokens.push_back({TokenType::End, in.size(), ""});
    return tokens;
}

// ---- pattern strings to regular expressions ----

using Encoder = std::function<std::string(std::string_view)>;

// With both fields empty a segment wildcard has no character to stop at, and a character in front
// of a group is plain fixed text. With "/" in both, as for special-scheme paths, the "/" before a
// group belongs to that group.
struct Options {
    std::string delimiter;  // one character or empty
    std::string prefix;     // one character or empty
};

enum class PartType { FixedText, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

// Fixed text uses value and modifier. Wildcards leave value empty and use prefix and suffix, both
// already encoded; their name serves to detect duplicates and plays no part in matching.
struct Part {
    PartType type;
    std::string value;
    Modifier modifier = Modifier::None;
    std::string name, prefix, suffix;
};

// The regular expressions that the standard writes for its two wildcards;
// a regular-expression group spelling one of them is that wildcard.
std::string segment_wildcard_text(const Options& options) {
    // The text must be spelled exactly as a pattern would write it, since add_part compares
    // strings: for "/" it is "[^\/]+?", and for an empty delimiter "[^]+?".
    std::string delimiter = options.delimiter;
    if (delimiter == "." || delimiter == "/") delimiter.insert(0, "\\");
    return "[^" + delimiter + "]+?";
}
constexpr std::string_view kFullWildcardText = ".*";

class PatternParser {
public:
    PatternParser(std::string_view input, Encoder encode, const Options& options)
        : tokens_(tokenize(input, Policy::Strict)), encode_(std::move(encode)), options_(options),
          segment_wildcard_(segment_wildcard_text(options)) {}

    // Each round consumes one construct: a group with an optional leading character, one literal
    // character, a braced group, or the end. Literal characters gather in pending_ so that the
    // encoder sees a run such as "/foo" as a whole. The parts are moved out at the end, so a
    // parser is good for one call.
    std::vector<Part> parse() {
        while (index_ < tokens_.size()) {
            // The character is taken before it is known whether a group follows. If none does, the
            // same token is used as literal text further down.
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || wildcard) {
                std::string prefix = char_token ? char_token->value : "";
                // In the path "/foo/:id?" the second "/" equals the option prefix and becomes part
                // of the group, so the modifier makes "/" and id optional together. In a hostname
                // the option prefix is empty, so the "." in "a.:b" joins the pending text instead.
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_ += prefix;
                    prefix.clear();
                }
                flush_pending();
                add_part(prefix, name_token, wildcard, "", try_consume_modifier());
                continue;
            }
            const Token* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
            if (fixed) {
                pending_ += fixed->value;
                continue;
            }
            if (try_consume(TokenType::Open)) {
                std::string prefix = consume_text();
                name_token = try_consume(TokenType::Name);
                wildcard = try_consume_regexp_or_wildcard(name_token);
                std::string suffix = consume_text();
                consume_required(TokenType::Close);
                add_part(prefix, name_token, wildcard, suffix, try_consume_modifier());
                continue;
            }
            // Nothing else fits, so only the end token may stand here; a stray "}" or modifier
            // raises the error. Consuming the end token moves index_ past the list and ends the
            // loop.
            flush_pending();
            consume_required(TokenType::End);
        }
        return std::move(parts_);
    }

private:
    // Returns a pointer into tokens_ and advances only on a match. The pointers stay valid because
    // tokens_ is not changed after construction.
    const Token* try_consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
        return &tokens_[index_++];
    }

    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::Regexp);
        // After a name, "*" is left for try_consume_modifier(), so ":id*" is a repeated group and
        // not a name followed by a wildcard.
        if (!t && !name_token) t = try_consume(TokenType::Asterisk);
        return t;
    }

    const Token* try_consume_modifier() {
        const Token* t = try_consume(TokenType::OtherModifier);
        // An asterisk is tried here too, because the tokenizer does not tell a wildcard from a
        // modifier: in "**" the first is the wildcard and the second repeats it.
        return t ? t : try_consume(TokenType::Asterisk);
    }

    void consume_required(TokenType type) {
        if (!try_consume(type)) throw PatternError{"unexpected text in pattern"};
    }

    std::string consume_text() {
        std::string out;
        for (;;) {
            const Token* t = try_consume(TokenType::Char);
            if (!t) t = try_consume(TokenType::EscapedChar);
            if (!t) return out;
            out += t->value;
        }
    }

    void flush_pending() {
        if (pending_.empty()) return;
        // Encoding happens per piece, so in "http{s}?" the encoder gets "http" and "s" separately
        // and must accept each of them alone.
        parts_.push_back({PartType::FixedText, encode_(pending_)});
        pending_.clear();
    }

    void add_part(const std::string& prefix, const Token* name_token, const Token* wildcard, const std::string& suffix,
                  const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token)
            modifier = modifier_token->value == "?"   ? Modifier::Optional
                       : modifier_token->value == "*" ? Modifier::ZeroOrMore
                                                      : Modifier::OneOrMore;
        // Braces without a group or modifier have no effect of their own: "a{b}c" gathers as "abc"
        // and is encoded in one go. The suffix is empty here, since consume_text() has already put
        // all the text into prefix.
        if (!name_token && !wildcard && modifier == Modifier::None) {
            pending_ += prefix;
            return;
        }
        // Earlier literal text has to become a part before this one is appended, or the parts
        // would be matched in the wrong order.
        flush_pending();
        if (!name_token && !wildcard) {
            if (prefix.empty()) return;
            parts_.push_back({PartType::FixedText, encode_(prefix), modifier});
            return;
        }
        // A name alone is a segment wildcard. A custom body counts only if it spells one of the
        // two wildcards, so ":rest(.*)" becomes a full wildcard and ":id([0-9]+)" is an error.
        PartType type = PartType::SegmentWildcard;
        if (wildcard && (wildcard->type == TokenType::Asterisk || wildcard->value == kFullWildcardText))
            type = PartType::FullWildcard;
        else if (wildcard && wildcard->value != segment_wildcard_)
            throw PatternError{"regular-expression groups are not supported: (" + wildcard->value + ")"};
        // Unnamed groups are numbered from "0" in order of appearance. They cannot clash with
        // written names, because a name token cannot start with a digit.
        std::string name = name_token ? name_token->value : std::to_string(next_numeric_name_++);
        for (const Part& p : parts_)
            if (p.type != PartType::FixedText && p.name == name) throw PatternError{"duplicate group name " + name};
        parts_.push_back({type, "", modifier, name, encode_(prefix), encode_(suffix)});
    }

    std::vector<Token> tokens_;
    Encoder encode_;
    // Held by reference, so the options must outlive the parser; compile_component() uses the
    // parser as a temporary within one expression.
    const Options& options_;
    std::string segment_wildcard_;
    std::size_t index_ = 0;
    std::string pending_;
    int next_numeric_name_ = 0;
    std::vector<Part> parts_;
};

// ---- matching ----

// Whole-text matching over the part list without regular expressions: each
// part maps the set of offsets where it may start to the set where it may
// end, so nothing recurses and the cost stays polynomial in the text.
class Matcher {
public:
    using Offsets = std::vector<char>;  // one flag per offset 0..size

    Matcher(std::string_view text, const std::string& delimiter) : text_(text), delimiter_(delimiter) {}

    // Only offset 0 is set at first, and the text matches if its end offset is set after the last
    // part. An empty part list therefore matches empty text only.
    bool run(const std::vector<Part>& parts) const {
        Offsets at(text_.size() + 1, 0);
        at[0] = 1;
        for (const Part& part : parts) at = step(part, at);
        return at.back() != 0;
    }

private:
    // Picks the stepping by part type and modifier. A repeated group with a prefix or suffix needs
    // its own form: "/:p+" on "/a/b" goes from offset 0 to 1 over "/", to 2 over "a", then over
    // the next "/" and "b" to 4. The body thus reaches {2, 4}, and 4 is the end of the text.
    Offsets step(const Part& part, const Offsets& from) const {
        if (part.type == PartType::FixedText)
            return repeat(from, part.modifier, [&](const Offsets& o) { return fixed(o, part.value); });
        auto group = [&](const Offsets& o) { return wildcard(o, part.type); };
        if (part.prefix.empty() && part.suffix.empty()) return repeat(from, part.modifier, group);
        if (part.modifier == Modifier::None || part.modifier == Modifier::Optional)
            return repeat(from, part.modifier,
                          [&](const Offsets& o) { return fixed(group(fixed(o, part.prefix)), part.suffix); });
        // prefix group (suffix prefix group)* suffix, as a whole optional for "*"
        Offsets body = repeat(group(fixed(from, part.prefix)), Modifier::ZeroOrMore,
                              [&](const Offsets& o) { return group(fixed(o, part.suffix + part.prefix)); });
        Offsets out = fixed(body, part.suffix);
        // Zero repetitions consume nothing, prefix and suffix included, so the starting offsets
        // are added after the suffix step.
        if (part.modifier == Modifier::ZeroOrMore) merge(out, from);
        return out;
    }

    template <typename Step>
    static Offsets repeat(const Offsets& from, Modifier modifier, const Step& once) {
        if (modifier == Modifier::None) return once(from);
        Offsets out = once(from);
        if (modifier == Modifier::Optional) {
            merge(out, from);
            return out;
        }
        // Repetition: keep stepping from offsets reached for the first time.
        Offsets fresh = out;
        // The starting offsets join out only after fresh was copied, because once(from) has
        // already stepped from them.
        if (modifier == Modifier::ZeroOrMore) merge(out, from);
        // The loop ends because each round steps only from offsets that were new to out, and there
        // are finitely many. This also covers a full wildcard, which can take nothing and land
        // where it began. The search for 1 relies on flags being exactly 0 or 1.
        while (std::ranges::find(fresh, 1) != fresh.end()) {
            Offsets next = once(fresh);
            for (std::size_t i = 0; i < next.size(); ++i) {
                // fresh must be set before out is updated; the other way round each offset would
                // look already reached and the repetition would stop too early.
                fresh[i] = next[i] && !out[i];
                out[i] = out[i] || next[i];
            }
        }
        return out;
    }

    static void merge(Offsets& into, const Offsets& from) {
        for (std::size_t i = 0; i < into.size(); ++i) into[i] = into[i] || from[i];
    }

    Offsets fixed(const Offsets& from, std::string_view value) const {
        Offsets out(from.size(), 0);
        // The bound keeps i + value.size() at or below the text size. An empty value copies the
        // set unchanged, so an absent prefix or suffix needs no special case.
        for (std::size_t i = 0; i + value.size() < from.size(); ++i)
            if (from[i] && text_.substr(i, value.size()) == value) out[i + value.size()] = 1;
        return out;
    }

    // The full wildcard takes any run; the segment wildcard one or more
    // characters other than the delimiter.
    Offsets wildcard(const Offsets& from, PartType type) const {
        Offsets out(from.size(), 0);
        bool open = false;
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (type == PartType::FullWildcard) {
                // Once a start offset has been seen, that offset and all later ones are possible
                // ends, which includes the empty run.
                open = open || from[i];
                out[i] = open;
                continue;
            }
            // The end flag is set from the state before this offset's own start is taken in, so at
            // least one character is consumed. On "ab/c" from offset 0 with delimiter "/", the
            // ends are 1 and 2; the "/" closes the run.
            if (i > 0 && open) out[i] = 1;
            if (i == text_.size()) break;
            open = (open || from[i]) && (delimiter_.empty() || text_[i] != delimiter_[0]);
        }
        return out;
    }

    std::string_view text_;
    const std::string& delimiter_;
};

// Keeps its own copy of the delimiter, since the Options used for compiling may be gone by the
// time of matching. A default-made component has no parts and matches empty text only.
struct Component {
    std::vector<Part> parts;
    std::string delimiter;

    bool matches(std::string_view text) const { return Matcher(text, delimiter).run(parts); }
};

Component compile_component(std::string_view pattern, const Encoder& encode, const Options& options) {
    return {PatternParser(pattern, encode, options).parse(), options.delimiter};
}

// ---- canonicalisation of the literal text in each component ----

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string canonical_protocol(std::string_view value) {
    if (value.empty()) return "";
    auto url = parse_url(std::string(value) + "://dummy.invalid");
    // The parsed scheme must equal the whole lowered text. This rejects text where the parser
    // ended the scheme early, as in "a:b", where it stops at the first colon.
    if (!url || url->scheme != lower(value)) throw PatternError{"invalid protocol \"" + std::string(value) + "\""};
    return url->scheme;
}

std::string canonical_userinfo(std::string_view value) { return percent_encode(value, EncodeSet::Userinfo); }

std::string canonical_hostname(std::string_view value) {
    if (value.empty()) return "";
    auto host = domain_to_ascii(value);
    if (!host) throw PatternError{"invalid hostname \"" + std::string(value) + "\""};
    return *host;
}

std::string canonical_port(std::string_view value) {
    if (value.empty()) return "";
    std::uint32_t port = 0;
    for (char c : value) {
        if (c >= '0' && c <= '9') port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // The range is tested after each digit, so port is at most 65535 before the next
        // multiplication and cannot overflow 32 bits. Leading zeros vanish: "0080" becomes "80".
        if (c < '0' || c > '9' || port > 65535) throw PatternError{"invalid port \"" + std::string(value) + "\""};
    }
    return std::to_string(port);
}

// A path piece goes through the URL parser (dot segments, encoding); a piece
// without a leading "/" gets a stand-in segment that is cut off again.
std::string canonical_pathname(std::string_view value) {
    if (value.empty()) return "";
    const bool leading_slash = value.front() == '/';
    std::string text = leading_slash ? "" : "/-";
    // An unescaped "?" or "#" would end the path inside the URL parser, and the rest of the piece
    // would be lost from pathname().
    for (char c : value) text += c == '?' ? "%3F" : c == '#' ? "%23" : c == ' ' ? "%20" : std::string(1, c);
    auto url = parse_url("https://dummy.invalid" + text);
    if (!url) throw PatternError{"invalid pathname \"" + std::string(value) + "\""};
    std::string path = url->pathname();
    return leading_slash ? path : path.substr(2);
}

std::string canonical_opaque_pathname(std::string_view value) { return percent_encode(value, EncodeSet::C0Control); }
std::string canonical_search(std::string_view value) { return percent_encode(value, EncodeSet::SpecialQuery); }
std::string canonical_hash(std::string_view value) { return percent_encode(value, EncodeSet::Fragment); }

// True if the pattern can match at least one of these schemes, so "http{s}?" and "*" both count as
// special.
bool matches_special_scheme(const Component& protocol) {
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"})
        if (protocol.matches(scheme)) return true;
    return false;
}

// ---- constructor strings ----

class ConstructorParser {
public:
    explicit ConstructorParser(std::string_view input) : input_(input), tokens_(tokenize(input, Policy::Lenient)) {}

    UrlPatternInit parse() {
        while (index_ < tokens_.size()) {
            increment_ = 1;
            if (tokens_[index_].type == TokenType::End) {
                // No protocol colon was found, so the text is relative. The rewind must come
                // first, because the prefix tests look at the token at index_.
                if (state_ == State::Init) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    else if (is_search_prefix())
                        change_state(State::Search, 1);
                    else
                        change_state(State::Pathname, 0);
                    index_ += increment_;
                    continue;
                }
                // No "@" and no path, search or hash followed, so what was scanned is the
                // hostname; it is read again in that state so that a port is still split off.
                if (state_ == State::Authority) {
                    rewind();
                    state_ = State::Hostname;
                    index_ += increment_;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            if (tokens_[index_].type == TokenType::Open) {
                ++group_depth_;
                index_ += increment_;
                continue;
            }
            // Tokens inside braces are skipped, so a delimiter there does not end a component: the
            // "/" in "{/foo}?" stays within the component that holds the group.
            if (group_depth_ > 0) {
                if (tokens_[index_].type != TokenType::Close) {
                    index_ += increment_;
                    continue;
                }
                --group_depth_;
            }
            step();
            index_ += increment_;
        }
        // A hostname given without a port means an empty port, not the "*" that compile() would
        // put in for a missing field.
        if (result_.hostname && !result_.port) result_.port = "";
        return result_;
    }

private:
    // The order follows the order of components in a URL, and change_state() compares these values
    // with <= and >=, so it must be kept.
    enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

    void step() {
        switch (state_) {
            case State::Init:
                if (is_char(index_, ":")) {
                    rewind();
                    state_ = State::Protocol;
                }
                break;
            case State::Protocol:
                if (is_char(index_, ":")) {
                    Options none;
                    // The protocol is compiled early because the next state depends on it: without
                    // "//", a special scheme still goes on to an authority, any other straight to
                    // the pathname. An invalid protocol pattern throws from here.
                    special_ = matches_special_scheme(compile_component(component_text(), canonical_protocol, none));
                    if (is_char(index_ + 1, "/") && is_char(index_ + 2, "/"))
                        change_state(State::Authority, 3);
                    else
                        change_state(special_ ? State::Authority : State::Pathname, 1);
                }
                break;
            case State::Authority:
                // Whether there is userinfo is known only once "@" or the end of the authority is
                // seen, so both cases go back to its start and read it again as username or
                // hostname.
                if (is_char(index_, "@")) {
                    rewind();
                    state_ = State::Username;
                } else if (is_char(index_, "/") || is_search_prefix() || is_hash_prefix()) {
                    rewind();
                    state_ = State::Hostname;
                }
                break;
            case State::Username:
                if (is_char(index_, ":"))
                    change_state(State::Password, 1);
                else if (is_char(index_, "@"))
                    change_state(State::Hostname, 1);
                break;
            case State::Password:
                if (is_char(index_, "@")) change_state(State::Hostname, 1);
                break;
            case State::Hostname:
                // Colons between brackets belong to an IPv6 address, so in "[::1]:80" only the
                // last one starts the port.
                if (is_char(index_, "["))
                    ++ipv6_depth_;
                else if (is_char(index_, "]"))
                    --ipv6_depth_;
                else if (is_char(index_, ":") && ipv6_depth_ == 0)
                    change_state(State::Port, 1);
                else
                    after_host();
                break;
            case State::Port:
                after_host();
                break;
            case State::Pathname:
                if (is_search_prefix())
                    change_state(State::Search, 1);
                else if (is_hash_prefix())
                    change_state(State::Hash, 1);
                break;
            case State::Search:
                if (is_hash_prefix()) change_state(State::Hash, 1);
                break;
            case State::Hash:
            case State::Done:
                break;
        }
    }

    void after_host() {
        if (is_char(index_, "/"))
            change_state(State::Pathname, 0);
        else if (is_search_prefix())
            change_state(State::Search, 1);
        else if (is_hash_prefix())
            change_state(State::Hash, 1);
    }

    const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }

    // A character that is not pattern syntax here.
    bool is_char(std::size_t i, std::string_view value) const {
        const Token& t = safe_token(i);
        return t.value == value &&
               (t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar);
    }

    // "?" starts the search unless it is the modifier of what precedes it.
    bool is_search_prefix() const {
        if (is_char(index_, "?")) return true;
        if (tokens_[index_].value != "?") return false;
        if (index_ == 0) return true;
        TokenType prev = safe_token(index_ - 1).type;
        // After one of these tokens "?" is a modifier: "/:id?" has no search part, while "/foo?q"
        // has one because a plain character precedes it. An escaped "\?" has already been accepted
        // above.
        return prev != TokenType::Name && prev != TokenType::Regexp && prev != TokenType::Close &&
               prev != TokenType::Asterisk;
    }

    bool is_hash_prefix() const { return is_char(index_, "#"); }

    void rewind() {
        index_ = component_start_;
        increment_ = 0;
    }

    std::string component_text() const {
        std::size_t start = safe_token(component_start_).index;
        // Slices the original input rather than joining token values, so braces, escapes and group
        // syntax survive for the later strict parse.
        return std::string(input_.substr(start, tokens_[index_].index - start));
    }

    std::optional<std::string>* field(State s) {
        switch (s) {
            case State::Protocol: return &result_.protocol;
            case State::Username: return &result_.username;
            case State::Password: return &result_.password;
            case State::Hostname: return &result_.hostname;
            case State::Port: return &result_.port;
            case State::Pathname: return &result_.pathname;
            case State::Search: return &result_.search;
            case State::Hash: return &result_.hash;
            default: return nullptr;
        }
    }

    void change_state(State next, std::size_t skip) {
        // The component must be stored before index_ and component_start_ move, since
        // component_text() reads both. Init and Authority have no field and store nothing.
        if (auto* f = field(state_)) *f = component_text();
        if (state_ != State::Init && next != State::Done) {
            // Components skipped over on the way are present but empty.
            auto before = [&](State s) { return state_ <= s; };
            auto from_to = [&](State last_from, State first_to) { return before(last_from) && next >= first_to; };
            if (from_to(State::Password, State::Port) && !result_.hostname) result_.hostname = "";
            if (from_to(State::Port, State::Search) && !result_.pathname) result_.pathname = special_ ? "/" : "";
            if (from_to(State::Pathname, State::Hash) && !result_.search) result_.search = "";
        }
        state_ = next;
        index_ += skip;
        component_start_ = index_;
        increment_ = 0;
    }

    // A view of the caller's text, which must stay alive while the parser is in use.
    std::string_view input_;
    std::vector<Token> tokens_;
    UrlPatternInit result_;
    State state_ = State::Init;
    std::size_t index_ = 0, component_start_ = 0, increment_ = 1;
    int group_depth_ = 0, ipv6_depth_ = 0;
    bool special_ = false;
};

std::string strip_prefix(std::string s, char c) { return !s.empty() && s.front() == c ? s.substr(1) : s; }
std::string strip_suffix(std::string s, char c) { return !s.empty() && s.back() == c ? s.substr(0, s.size() - 1) : s; }

}  // namespace

std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view text) {
    // Lenient tokenizing does not throw, but compiling the protocol inside the parser can, so the
    // call stays within the try block.
    try {
        UrlPatternInit init = ConstructorParser(text).parse();
        if (!init.protocol) return std::unexpected("URL pattern \"" + std::string(text) + "\" is relative");
        return init;
    } catch (const PatternError& e) {
        return std::unexpected(e.text);
    }
}

struct UrlPattern::Impl {
    Component protocol, username, password, hostname, port, pathname, search, hash;
};

UrlPattern::UrlPattern() : impl_(std::make_unique<Impl>()) {}
// Moving hands over impl_ and leaves the source without one, so a moved-from pattern must not be
// used for test(). The special members are defined here, where Impl is a complete type.
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

std::expected<UrlPattern, std::string> UrlPattern::compile(const UrlPatternInit& init) {
    // A missing component matches anything, while one that is present but empty matches only empty
    // text.
    auto get = [](const std::optional<std::string>& v) { return v.value_or("*"); };
    std::string protocol = strip_suffix(get(init.protocol), ':');
    std::string port = get(init.port);
    // Protocol "https" with port "443" is compiled with an empty port pattern. The protocol is
    // looked up as plain text, after the optional ":" at its end has been removed.
    if (auto def = default_port(protocol); def && port == std::to_string(*def)) port = "";

    const Options none, host_options{".", ""}, path_options{"/", "/"};
    try {
        UrlPattern pattern;
        Impl& c = *pattern.impl_;
        c.protocol = compile_component(protocol, canonical_protocol, none);
        c.username = compile_component(get(init.username), canonical_userinfo, none);
        c.password = compile_component(get(init.password), canonical_userinfo, none);
        c.hostname = compile_component(get(init.hostname), canonical_hostname, host_options);
        c.port = compile_component(port, canonical_port, none);
        // Needs c.protocol compiled already. For other schemes the path is opaque text: it has no
        // segments, so ":id" may run across "/".
        c.pathname = matches_special_scheme(c.protocol)
                         ? compile_component(get(init.pathname), canonical_pathname, path_options)
                         : compile_component(get(init.pathname), canonical_opaque_pathname, none);
        c.search = compile_component(strip_prefix(get(init.search), '?'), canonical_search, none);
        c.hash = compile_component(strip_prefix(get(init.hash), '#'), canonical_hash, none);
        return pattern;
    } catch (const PatternError& e) {
        return std::unexpected(e.text);
    }
}

bool UrlPattern::test(const Url& url) const {
    const Impl& c = *impl_;
    // All eight components must match their whole text. A missing query or fragment is tested as
    // empty text, so it cannot be told from one that is present but empty.
    return c.protocol.matches(url.scheme) && c.username.matches(url.username) && c.password.matches(url.password) &&
           c.hostname.matches(url.hostname()) && c.port.matches(url.port_text()) &&
           c.pathname.matches(url.pathname()) && c.search.matches(url.query.value_or("")) &&
           c.hash.matches(url.fragment.value_or(""));
}

}  // namespace fw
