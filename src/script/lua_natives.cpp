// The native table every Lua script gets: the API call, a clock, a sleep, Base64, prompt search,
// escape removal, byte-wise regular expressions and whole-file reading and writing.
#include "script/lua_natives.hpp"

#include "base/atomic_file.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "script/lua_json.hpp"
#include "script/lua_runner.hpp"

#include <lua.hpp>
#include <re2/re2.h>
#include <unicode/uchar.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

namespace tarnwick::script {

namespace {

// Read_file and write_file both return this text; it describes the limit kLuaFileLimit enforces,
// 16 << 20 bytes.
constexpr const char* kFileLimitText = "Lua file helpers are limited to 16 MB.";

// ASCII letters fold by adding 32 ('A' 0x41 becomes 'a' 0x61). Code points from 0xC0 up go through
// ICU's one-to-one lowercase mapping, and everything else (0x80 to 0xBF included) stays as it is.
// Each character therefore folds to exactly one character, so a folded pattern keeps its length.
char32_t fold_case(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0) return char32_t(u_tolower(UChar32(c)));
    return c;
}

// A decoded code point and the byte offset where its encoding begins. The offset lets a character
// match be turned back into a byte prefix of the text.
struct Character {
    char32_t code;
    std::size_t offset;  // in the decoded text
};

// Decodes by the lead byte alone and takes the continuation bytes unchecked, so the input must
// already be valid UTF-8. For example "é" (C3 A9): lead 0xC3 is below 0xE0, so the size is 2; the
// code starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9 at offset 0. One slot per byte is the
// most characters the text can hold.
std::vector<Character> characters_of(const std::string& text) {
    std::vector<Character> out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = size == 1 ? lead : size == 2 ? lead & 0x1F : size == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t i = 1; i < size; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        out.push_back({code, at});
        at += size;
    }
    return out;
}

// Counts chars[from, to) in UTF-16 code units: two for a code point at or above 0x10000 (a
// surrogate pair), one for any other. "a" followed by an emoji counts 3.
std::int64_t utf16_units(const std::vector<Character>& chars, std::size_t from, std::size_t to) {
    std::int64_t units = 0;
    for (std::size_t i = from; i < to; ++i) units += chars[i].code >= 0x10000 ? 2 : 1;
    return units;
}

}  // namespace

// Both inputs are first repaired into valid UTF-8, which characters_of relies on. The positions
// returned are counted in that repaired text.
std::optional<TextMatch> find_text(std::string_view text_bytes, std::string_view pattern_bytes, bool ignore_case) {
    const std::string text = base::decode_utf8_lossy(text_bytes);
    const std::string pattern = base::decode_utf8_lossy(pattern_bytes);
    std::vector<Character> wanted = characters_of(pattern);
    if (wanted.empty()) return std::nullopt;
    // Plain search first: without case folding the first byte match of valid UTF-8 is the
    // first character match.
    if (!ignore_case) {
        const std::size_t at = text.find(pattern);
        if (at == std::string::npos) return std::nullopt;
        // The start is the UTF-16 length of the bytes ahead of the match. The end adds the
        // pattern's own length, because an exact match holds the same characters.
        const std::vector<Character> ahead = characters_of(text.substr(0, at));
        const std::int64_t start = utf16_units(ahead, 0, ahead.size());
        return TextMatch {start, start + utf16_units(wanted, 0, wanted.size()), text.substr(0, at)};
    }
    // With case ignored, the pattern is folded once and compared code point by code point against
    // each starting character of the text. The worst case is text length times pattern length.
    for (Character& c : wanted) c.code = fold_case(c.code);
    const std::vector<Character> chars = characters_of(text);
    if (wanted.size() > chars.size()) return std::nullopt;
    std::int64_t units_before = 0;
    for (std::size_t first = 0; first + wanted.size() <= chars.size(); ++first) {
        std::size_t i = 0;
        while (i < wanted.size() && fold_case(chars[first + i].code) == wanted[i].code) ++i;
        // Every pattern character matched. The text ahead of the match is cut at the first matched
        // character's byte offset.
        if (i == wanted.size())
            return TextMatch {units_before, units_before + utf16_units(chars, first, first + i),
                              text.substr(0, chars[first].offset)};
        // The running count moves with the window, so a match's start needs no recount from the
        // beginning.
        units_before += chars[first].code >= 0x10000 ? 2 : 1;
    }
    return std::nullopt;
}

// The CSI branch takes ESC [ then parameter bytes 0x30 to 0x3F, intermediate bytes 0x20 to 0x2F
// and one final byte 0x40 to 0x7E, as in "\x1b[1;31m".
std::string strip_escape_sequences(std::string_view bytes) {
    // The OSC branch stops at the first BEL or string terminator: a greedy run would reach the
    // last terminator of the text and take links, titles and the prompts between them with it.
    static const RE2 escape_sequence_pattern(R"(\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07]*?(?:\x07|\x1b\\))");
    std::string text = base::decode_utf8_lossy(bytes);
    // Without any ESC byte there is nothing to strip, so the repaired text is returned without
    // running the regex.
    if (text.find('\x1b') == std::string::npos) return text;
    RE2::GlobalReplace(&text, escape_sequence_pattern, "");
    return text;
}

// Resolving the path first makes the write replace the file a link names, not the link itself.
// When resolution fails, as for a file that does not exist yet, the path is used as given.
std::expected<void, std::string> replace_file_contents(const std::string& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) target = path;
    mode_t mode = 0;
    struct stat st {};
    // An existing file keeps all of its mode bits, setuid, setgid and sticky included. For a new
    // file the umask can only be read by setting it, so it is set to 0 and restored at once; with
    // umask 022 the mode is 0644.
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // A name of our own choosing, created exclusively and without following links, so a link
    // planted at a guessable temporary name cannot redirect the write.
    return base::write_file_atomic(target, bytes, {}, mode);
}

namespace {

using Clock = std::chrono::steady_clock;

// Our own failures become Lua errors only after every C++ object of the native is gone; Lua's
// own errors (not std::exceptions) pass through untouched.
template <int (*Native)(lua_State*)>
int guarded(lua_State* L) {
    std::string failure;
    try {
        return Native(L);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // "%s" keeps a message that contains % signs from being read as a format.
    return luaL_error(L, "%s", failure.c_str());
}

// Expected failures come back as nil plus a message, Lua's io-library style, instead of raising.
int push_failure(lua_State* L, const std::string& text) {
    lua_pushnil(L);
    lua_pushlstring(L, text.data(), text.size());
    return 2;
}

// luaL_checklstring raises an argument error for non-strings and converts numbers in place. The
// view points into Lua's own string and stays valid while that value sits on the stack.
std::string_view string_argument(lua_State* L, int index) {
    std::size_t size = 0;
    const char* data = luaL_checklstring(L, index, &size);
    return {data, size};
}

// Paths must be text; a path that is not UTF-8 is a wrong argument, not a missing file.
std::string path_argument(lua_State* L, int index) {
    const std::string_view path = string_argument(L, index);
    if (!base::is_valid_utf8(path)) luaL_argerror(L, index, "path must be UTF-8");
    return std::string(path);
}

// A function-local static, so `now` and push_native_table share one instant.
Clock::time_point& start_instant() {
    static Clock::time_point start = Clock::now();
    return start;
}

// Argument 1 is converted from depth 0. A conversion or request failure returns nil plus its text.
// Only a JSON object goes out, so arrays and scalars are refused before any request is sent.
int native_rpc(lua_State* L) {
    auto request = lua_to_json(L, 1, 0);
    if (!request) return push_failure(L, request.error());
    if (!request->is_object()) return push_failure(L, "API request must be a table with string keys.");
    auto result = lua_api_request(std::move(*request));
    if (!result) return push_failure(L, result.error());
    json_to_lua(L, *result);
    return 1;
}

// The upper bound, 2147483647 ms, is about 24.8 days. For example 1500.5 ms gives 1,500,500,000
// ns, which adds 1 s and 500,500,000 ns; tv_nsec then carries into the seconds if it reaches a
// full second.
int native_sleep(lua_State* L) {
    const lua_Number ms = luaL_checknumber(L, 1);
    if (!std::isfinite(ms) || ms < 0 || ms > 2147483647.0)
        return push_failure(L, "Sleep requires milliseconds between 0 and 2147483647.");
    // An absolute end on the monotonic clock: a signal that interrupts the sleep costs nothing.
    timespec end {};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long long nanos = static_cast<long long>(std::llround(ms * 1e6));
    end.tv_sec += time_t(nanos / 1000000000);
    end.tv_nsec += long(nanos % 1000000000);
    if (end.tv_nsec >= 1000000000) {
        end.tv_sec += 1;
        end.tv_nsec -= 1000000000;
    }
    // clock_nanosleep returns its error number instead of setting errno. With TIMER_ABSTIME every
    // retry after EINTR waits for the same end, and the loop ends on 0 or any other error number.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
    lua_pushboolean(L, 1);
    return 1;
}

int native_now(lua_State* L) {
    // Whole seconds and the remainder are converted apart, so the fraction keeps nanosecond detail
    // as the count grows. For example 2,500,000,000 ns gives 2 + 0.5 = 2.5.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_instant()).count();
    lua_pushnumber(L, lua_Number(elapsed / 1000000000) + lua_Number(elapsed % 1000000000) / 1e9);
    return 1;
}

int native_base64(lua_State* L) {
    const std::string encoded = base::base64_encode(string_argument(L, 1));
    lua_pushlstring(L, encoded.data(), encoded.size());
    return 1;
}

// A truthy third argument ignores case. No match, or an empty pattern, still returns three values:
// -1, -1 and "".
int native_find(lua_State* L) {
    const std::string_view text = string_argument(L, 1);
    const std::string_view pattern = string_argument(L, 2);
    const std::optional<TextMatch> match = find_text(text, pattern, lua_toboolean(L, 3) != 0);
    if (!match) {
        lua_pushinteger(L, -1);
        lua_pushinteger(L, -1);
        lua_pushliteral(L, "");
        return 3;
    }
    lua_pushinteger(L, match->start);
    lua_pushinteger(L, match->end);
    lua_pushlstring(L, match->before.data(), match->before.size());
    return 3;
}

int native_strip(lua_State* L) {
    const std::string text = strip_escape_sequences(string_argument(L, 1));
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// The start follows string.find's convention: 1-based, with negatives counting from the end. For a
// 10-byte subject, -3 starts at byte offset 7; anything below -10 clamps to 0. A start past length
// + 1 returns nil without searching, and 0 searches from the end.
int native_regex_find(lua_State* L) {
    const std::string_view subject = string_argument(L, 1);
    const std::string_view pattern = string_argument(L, 2);
    const lua_Integer asked = luaL_optinteger(L, 3, 1);
    const lua_Integer length = lua_Integer(subject.size());
    std::size_t start = 0;
    if (asked >= 1) {
        if (asked > length + 1) {
            lua_pushnil(L);
            return 1;
        }
        start = std::size_t(asked - 1);
    } else if (asked == 0) {
        start = subject.size();
    } else {
        start = asked < -length ? 0 : std::size_t(length + asked);
    }
    // The failure text is kept outside the block, so the match result and the expected are
    // destroyed before lua_error leaves the function without unwinding.
    std::string failure;
    {
        auto found = regex_find(subject, pattern, start);
        // The search ran and found nothing.
        if (found && !*found) {
            lua_pushnil(L);
            return 1;
        }
        if (found) {
            const RegexMatch& match = **found;
            // Values come back as string.find gives them: a 1-based start and an inclusive end. A
            // match over byte offsets [2, 5) returns 3 and 5, then one value per capture group,
            // with false for a group that took no part. luaL_checkstack raises if the stack cannot
            // grow that far.
            luaL_checkstack(L, int(match.groups.size()) + 2, "too many regex groups");
            lua_pushinteger(L, lua_Integer(match.start) + 1);
            lua_pushinteger(L, lua_Integer(match.end));
            for (const auto& group : match.groups) {
                if (group) lua_pushlstring(L, group->data(), group->size());
                else lua_pushboolean(L, 0);
            }
            return int(match.groups.size()) + 2;
        }
        failure = std::move(found.error());
    }
    lua_pushlstring(L, failure.data(), failure.size());
    return lua_error(L);
}

int native_read_file(lua_State* L) {
    const std::string path = path_argument(L, 1);
    auto read = read_bounded_file(path, kLuaFileLimit);
    // The error number becomes the system's text for it. A file over the limit is refused whole,
    // never returned in part.
    if (!read) return push_failure(L, base::os_error_text(read.error()));
    if (read->too_large) return push_failure(L, kFileLimitText);
    lua_pushlstring(L, read->bytes.data(), read->bytes.size());
    return 1;
}

int native_write_file(lua_State* L) {
    const std::string path = path_argument(L, 1);
    const std::string_view bytes = string_argument(L, 2);
    // The size is checked before anything touches the file system.
    if (bytes.size() > kLuaFileLimit) return push_failure(L, kFileLimitText);
    auto written = replace_file_contents(path, bytes);
    if (!written) return push_failure(L, written.error());
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

// The clock's zero is reset on every build. Every native is wrapped in guarded, so a C++ exception
// becomes a Lua error. The table, presized for its nine entries, is left on top of the stack for
// the caller.
void push_native_table(lua_State* L) {
    start_instant() = Clock::now();
    static const luaL_Reg natives[] = {
        {"rpc", guarded<native_rpc>},
        {"sleep", guarded<native_sleep>},
        {"now", guarded<native_now>},
        {"base64", guarded<native_base64>},
        {"find", guarded<native_find>},
        {"strip", guarded<native_strip>},
        {"regex_find", guarded<native_regex_find>},
        {"read_file", guarded<native_read_file>},
        {"write_file", guarded<native_write_file>},
        {nullptr, nullptr},
    };
    lua_createtable(L, 0, 9);
    for (const luaL_Reg* native = natives; native->name; ++native) {
        lua_pushcfunction(L, native->func);
        lua_setfield(L, -2, native->name);
    }
}

}  // namespace tarnwick::script
