// One line of a session's keyword list turned into a compiled expression and its colour. The
// session check compiles with the same engine and options as the highlighting does, so what
// passes the check is what gets painted.
#pragma once

#include "config/colour.hpp"

#include <re2/re2.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::config {

// The TAB-separated fields of a keyword line: pattern, colour, regular-expression flag; empty
// fields count, nothing is trimmed.
std::vector<std::string_view> keyword_fields(std::string_view line);

// The expression a keyword line asks for: its first field escaped unless the third field is
// "1", wrapped in word boundaries when `whole` is set; and the colour of its second field.
// None for fewer than two fields or a second field that is no colour.
struct KeywordPattern {
    std::string pattern;
    Colour colour;
    std::size_t added_groups = 0;  // the group `whole` wraps the user's pattern in
};
std::optional<KeywordPattern> keyword_pattern(std::string_view line, bool whole);

// The limits every keyword expression is held to, by the page, the profile check and the tab
// alike: the compiled program's size and the depth of nested groups.
inline constexpr std::size_t kMaxKeywordProgramBytes = 10485760;
inline constexpr std::size_t kMaxKeywordNesting = 250;

// How deep the pattern's groups nest; escaped brackets, those in a class and \Q…\E text do
// not count.
std::size_t group_nesting_depth(std::string_view pattern);

// Compiles an expression for matching remote text: UTF-8, linear time, case ignored unless
// `case_sensitive`; the engine's error text when it does not compile, and our own for a
// program over the size limit or groups nested too deep. `added_groups` are the levels our own
// wrapping added, which the user's limit does not count.
std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_keyword_regex(std::string_view pattern,
                                                                                   bool case_sensitive,
                                                                                   std::size_t added_groups = 0);

}  // namespace tarnwick::config
