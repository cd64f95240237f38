#include "app/font_lookup.hpp"

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "base/atomic_file.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"

#include <charconv>
#include <filesystem>

namespace tarnwick::app {

namespace {

// Three lines in the order parse_fc_match_output reads them: family, file path, face index.
constexpr std::string_view kFormat = "%{family}\n%{file}\n%{index}";

// Drops a single trailing carriage return, so output with CRLF line endings parses the same as
// plain LF.
std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<std::string> read_font_file(const std::string& path) {
    std::error_code ec;
    // Empty, missing or non-regular paths give none; the error_code overloads keep filesystem
    // failures from throwing.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    auto size = std::filesystem::file_size(path, ec);
    // Checked before reading, so an empty or oversized file is never loaded.
    if (ec || size == 0 || size > kMaxFontFileBytes) return std::nullopt;
    auto bytes = base::read_file(path);
    // Checked again after reading, because the file can change between the size query and the
    // read.
    if (!bytes || bytes->size() > kMaxFontFileBytes) return std::nullopt;
    return std::move(*bytes);
}

// The matched file of a pattern, read; none when fontconfig has nothing readable.
std::optional<FontData> load_match(const FcMatchRunner& run, std::string_view pattern) {
    auto out = run(fc_match_args(pattern));
    if (!out) return std::nullopt;
    auto match = parse_fc_match_output(*out);
    if (!match) return std::nullopt;
    auto bytes = read_font_file(match->file);
    if (!bytes) return std::nullopt;
    return FontData{std::move(*bytes), match->face_index};
}

}  // namespace

std::optional<FcMatch> parse_fc_match_output(std::string_view output) {
    const size_t first = output.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    FcMatch match;
    // Family and file are decoded lossily, so bad UTF-8 still yields a match instead of none.
    match.family = base::decode_utf8_lossy(strip_cr(output.substr(0, first)));
    std::string_view rest = output.substr(first + 1);
    const size_t second = rest.find('\n');
    // With no second line break, substr(0, npos) takes the rest as the file and the face index
    // stays 0.
    match.file = base::decode_utf8_lossy(strip_cr(rest.substr(0, second)));
    if (second != std::string_view::npos) {
        std::string_view index = rest.substr(second + 1);
        index = strip_cr(index.substr(0, index.find('\n')));
        uint32_t value = 0;
        // Example: "65537" is 0x10001, so the face index becomes 1; a non-number or trailing
        // characters leave it at 0.
        auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), value);
        // fontconfig puts the named-instance number in the upper 16 bits; FreeType reads the
        // face from the lower ones.
        if (ec == std::errc() && end == index.data() + index.size()) match.face_index = value & 0xFFFF;
    }
    return match;
}

FcMatchRunner system_fc_match() {
    return [](const std::vector<std::string>& args) -> std::optional<std::string> {
        base::ProcessSpec spec;
        spec.argv.push_back("fc-match");
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        // A hung fc-match is stopped after ten seconds; a run that fails gives none.
        spec.time_limit = std::chrono::seconds(10);
        auto result = base::run_process(spec);
        if (!result) return std::nullopt;
        return std::move(result->out);
    };
}

std::vector<std::string> fc_match_args(std::string_view family) {
    return {"-f", std::string(kFormat), "--", std::string(family)};
}

std::string user_font_data_name(std::string_view family) { return "user-" + std::string(family); }

std::optional<std::string> find_font_file(AppState& state, ToolkitContext& toolkit, std::string_view requested,
                                          const FcMatchRunner& run) {
    // Trimmed first, so " Hack " and "Hack" share one cache entry and one installed family.
    const std::string name(base::trim_unicode(requested));
    if (name.empty()) return std::nullopt;
    // A cached false answers none without running fc-match again, which is why a missing family is
    // reported only once; a cached true returns the name.
    if (auto known = state.font_cache.find(name); known != state.font_cache.end()) {
        return known->second ? std::optional(name) : std::nullopt;
    }
    std::optional<FontData> data;
    if (auto out = run(fc_match_args(name))) {
        auto match = parse_fc_match_output(*out);
        // The family line must contain the requested name, compared after full lower-casing:
        // "mono" accepts "DejaVu Sans Mono", while a substitute font from an unrelated family
        // counts as not found.
        if (match && base::to_lower_full(match->family).find(base::to_lower_full(name)) != std::string::npos) {
            if (auto bytes = read_font_file(match->file)) data = FontData{std::move(*bytes), match->face_index};
        }
    }
    if (!data) {
        state.font_cache[name] = false;
        set_status(state, "Font \"" + name + "\" was not found; using the default font");
        return std::nullopt;
    }
    FontDefinitions& fonts = state.font_definitions;
    const std::string data_name = user_font_data_name(name);
    fonts.data[data_name] = std::move(*data);
    // The user's font comes first, then a copy of the current monospace fallbacks, so glyphs it
    // lacks are drawn from those.
    std::vector<std::string> list{data_name};
    if (auto mono = fonts.families.find(std::string(kMonospaceFamily)); mono != fonts.families.end())
        list.insert(list.end(), mono->second.begin(), mono->second.end());
    fonts.families[name] = std::move(list);
    // Bumping generation and requesting an immediate repaint lets the atlas pick up the new family
    // on the next frame; this call itself still returns none.
    ++fonts.generation;
    state.font_cache[name] = true;
    toolkit.request_repaint(std::chrono::milliseconds(0));
    return std::nullopt;
}

void install_default_fonts(FontDefinitions& fonts, const FcMatchRunner& run) {
    struct Pick {
        const char* data_name;
        const char* pattern;
    } picks[] = {
        {"mono-dejavu", "DejaVu Sans Mono"},
        {"mono-cjk", "monospace:lang=zh-cn"},
        {"mono-emoji", "emoji:color=true"},
    };
    // The monospace list is rebuilt from scratch; data entries stored by earlier runs stay in
    // fonts.data.
    std::vector<std::string>& mono = fonts.families[std::string(kMonospaceFamily)];
    mono.clear();
    for (const auto& pick : picks) {
        auto data = load_match(run, pick.pattern);
        if (!data) continue;
        // fontconfig may answer the CJK or emoji request with a font already in the list.
        bool same = false;
        // Compared by bytes, so a pick that resolves to a font already in the list is skipped.
        for (const auto& have : mono) same = same || fonts.data[have].bytes == data->bytes;
        if (same) continue;
        fonts.data[pick.data_name] = std::move(*data);
        mono.push_back(pick.data_name);
    }
    // Bumped even when no pick could be loaded.
    ++fonts.generation;
}

}  // namespace tarnwick::app
