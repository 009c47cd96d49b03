// Glob patterns over whole texts: "*" any run (none included, "/" included),
// "?" any one character, "[...]" a set or range, "[!...]" its complement.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace fw {

class Glob {
public:
    static std::expected<Glob, std::string> compile(std::string_view pattern);
    bool matches(std::string_view text) const;  // case-sensitive, whole text
    const std::string& source() const { return source_; }

private:
    std::string source_;
    // Compiled form: code points, and above the Unicode range the operators
    // that glob.cpp defines ("*", "?", and sets with their ranges).
    std::u32string program_;
};

}  // namespace fw
