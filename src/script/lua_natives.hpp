// The functions behind the Lua runner's native table, usable without a Lua state: text search
// in UTF-16 positions, escape-sequence removal, byte-wise regular expressions and whole-file
// writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace tarnwick::script {

// Where `pattern` first occurs in `text`, counted in UTF-16 units as the API's stream positions
// are; `before` holds the text ahead of the match. Nothing for an empty pattern or no match.
struct TextMatch {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string before;
};
std::optional<TextMatch> find_text(std::string_view text, std::string_view pattern, bool ignore_case);

// The text (made valid UTF-8) without CSI and OSC sequences. An OSC ends at its first BEL or
// ESC \, so a link or a title never swallows the text after it.
std::string strip_escape_sequences(std::string_view text);

// One regular-expression search over bytes (every byte one character). `start` is the byte
// offset to search from. Groups that took no part are empty optionals.
struct RegexMatch {
    std::size_t start = 0;  // byte offset of the first byte
    std::size_t end = 0;    // byte offset just past the match
    std::vector<std::optional<std::string>> groups;
};
// The failure texts: "bad regex PATTERN: why" for a pattern that does not compile, "regex error:
// why" for a search the engine gave up on (its step or memory limits).
std::expected<std::optional<RegexMatch>, std::string> regex_find(std::string_view subject, std::string_view pattern,
                                                                 std::size_t start);

// Replaces a file's contents at once: through a symbolic link onto the file it names, keeping the
// target's permission bits (a new file gets 0666 less the umask). The system's error text.
std::expected<void, std::string> replace_file_contents(const std::string& path, std::string_view bytes);

// Builds the native table on top of the stack; `now` measures from the moment it is built.
void push_native_table(lua_State* L);

}  // namespace tarnwick::script
