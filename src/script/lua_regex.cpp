// Byte-wise regular expressions for scripts: a backtracking engine with bounded steps, depth and
// memory, so that a pattern such as (a+)+$ raises an error instead of hanging the script.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "script/lua_natives.hpp"

#include "base/utf8.hpp"

#include <pcre2.h>

#include <memory>
#include <unordered_map>

namespace tarnwick::script {

namespace {

constexpr std::uint32_t kStepLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKib = 64 * 1024;
constexpr std::size_t kCacheEntries = 512;

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct ContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

std::string engine_message(int code) {
    PCRE2_UCHAR buffer[256];
    const int size = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (size < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), std::size_t(size));
}

// Compiled patterns by their bytes, for this thread. Without UTF every byte is one character,
// so CP437 text and UTF-8 text are searched alike. No JIT: it would ignore the depth limit.
thread_local std::unordered_map<std::string, std::unique_ptr<pcre2_code, CodeFree>> regex_cache;

pcre2_match_context* limits() {
    thread_local std::unique_ptr<pcre2_match_context, ContextFree> context = [] {
        std::unique_ptr<pcre2_match_context, ContextFree> made(pcre2_match_context_create(nullptr));
        if (made) {
            pcre2_set_match_limit(made.get(), kStepLimit);
            pcre2_set_depth_limit(made.get(), kStepLimit);
            pcre2_set_heap_limit(made.get(), kHeapLimitKib);
        }
        return made;
    }();
    return context.get();
}

}  // namespace

std::expected<std::optional<RegexMatch>, std::string> regex_find(std::string_view subject, std::string_view pattern,
                                                                 std::size_t start) {
    auto cached = regex_cache.find(std::string(pattern));
    if (cached == regex_cache.end()) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                                                 pattern.size(), 0, &error, &offset, nullptr));
        if (!code) return std::unexpected("bad regex " + base::decode_utf8_lossy(pattern) + ": " + engine_message(error));
        if (regex_cache.size() > kCacheEntries) regex_cache.clear();
        cached = regex_cache.emplace(std::string(pattern), std::move(code)).first;
    }
    const pcre2_code* code = cached->second.get();
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data) return std::unexpected("regex error: " + engine_message(PCRE2_ERROR_NOMEMORY));
    const int found = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                                  data.get(), limits());
    if (found == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>();
    if (found < 0) return std::unexpected("regex error: " + engine_message(found));

    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    RegexMatch match;
    match.start = vector[0];
    // \K can put the reported start after the end; the match is then empty at its end.
    match.end = std::max(vector[0], vector[1]);
    for (std::uint32_t i = 1; i <= groups; ++i) {
        if (int(i) >= found || vector[2 * i] == PCRE2_UNSET) match.groups.emplace_back();
        else match.groups.emplace_back(std::string(subject.substr(vector[2 * i], vector[2 * i + 1] - vector[2 * i])));
    }
    return match;
}

}  // namespace tarnwick::script
