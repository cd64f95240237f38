/*
 * Builds and compiles the regular expressions for keyword highlighting. A line is split into TAB
 * fields, and keyword_pattern turns its first field into pattern text, either escaped or raw,
 * optionally wrapped in word boundaries. It also records how many groups that wrapping added.
 * compile_keyword_regex first rejects patterns whose groups nest too deeply, using a quick scan of
 * the text, then compiles with RE2 under a memory cap and reports errors as text.
 */
#include "config/keyword_pattern.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>


namespace tarnwick::config {

// Always returns at least one field: "a\t\tb" gives "a", "" and "b", and a trailing tab gives a
// trailing empty field.
std::vector<std::string_view> keyword_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

std::optional<KeywordPattern> keyword_pattern(std::string_view line, bool whole) {
    const std::vector<std::string_view> fields = keyword_fields(line);
    if (fields.size() < 2) return std::nullopt;
    std::optional<Colour> colour = parse_colour(fields[1]);
    if (!colour) return std::nullopt;
    // The flag field is trimmed, so " 1 " selects a regular expression; any other value treats the
    // pattern as literal text.
    const bool regex = fields.size() >= 3 && base::trim_unicode(fields[2]) == "1";
    const re2::StringPiece first(fields[0].data(), fields[0].size());
    // Escaping makes "a.b" match only those three characters, not any character between a and b.
    std::string pattern = regex ? std::string(fields[0]) : RE2::QuoteMeta(first);
    // The non-capturing group keeps an alternation inside both boundaries: "a|b" becomes
    // \b(?:a|b)\b rather than \ba|b\b. This wrapping is the one level reported as added_groups.
    if (whole) pattern = "\\b(?:" + pattern + ")\\b";
    return KeywordPattern{std::move(pattern), *colour, whole ? 1u : 0u};
}

// "(a(b))" gives 2. A ")" with no open group is ignored, and a \Q with no \E ends the count at
// that point.
std::size_t group_nesting_depth(std::string_view pattern) {
    std::size_t depth = 0, deepest = 0;
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            // \Q starts literal text that only \E ends.
            if (i + 1 < pattern.size() && pattern[i + 1] == 'Q') {
                const std::size_t end = pattern.find("\\E", i + 2);
                if (end == std::string_view::npos) break;
                // Lands on the E of \E, and the loop's increment moves past it.
                i = end + 1;
            } else {
                // Skips the escaped character, so "\(" opens no group.
                ++i;
            }
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            continue;
        }
        if (c == '[') {
            in_class = true;
            // A "]" right after "[" or "[^" is a member, not the end.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') ++i;
            // In "[]a]" and "[^]a]" the first "]" is skipped, so the class ends at the second one.
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
        } else if (c == '(') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_keyword_regex(std::string_view pattern,
                                                                                   bool case_sensitive,
                                                                                   std::size_t added_groups) {
    // Checked before the engine parses: its own limit is four times deeper, and a pattern that
    // deep costs the parser's stack and the page a frame.
    if (group_nesting_depth(pattern) > kMaxKeywordNesting + added_groups)
        return std::unexpected(fmt::format("Groups are nested deeper than {} levels.", kMaxKeywordNesting));
    RE2::Options options;
    // The engine gives the compiled program two thirds of `max_mem`; the rest is for its
    // matching caches.
    options.set_max_mem(kMaxKeywordProgramBytes / 2 * 3);
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_case_sensitive(case_sensitive);
    options.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    // A program over the size limit gets our message naming the limit instead of the engine's
    // text.
    if (re->error_code() == RE2::ErrorPatternTooLarge)
        return std::unexpected(fmt::format("Compiled regex exceeds size limit of {} bytes.", kMaxKeywordProgramBytes));
    if (!re->ok()) return std::unexpected(re->error());
    return re;
}

}  // namespace tarnwick::config
