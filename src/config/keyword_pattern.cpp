#include "config/keyword_pattern.hpp"

#include "base/utf8.hpp"


namespace tarnwick::config {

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
    const bool regex = fields.size() >= 3 && base::trim_unicode(fields[2]) == "1";
    const re2::StringPiece first(fields[0].data(), fields[0].size());
    std::string pattern = regex ? std::string(fields[0]) : RE2::QuoteMeta(first);
    if (whole) pattern = "\\b(?:" + pattern + ")\\b";
    return KeywordPattern{std::move(pattern), *colour};
}

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_keyword_regex(std::string_view pattern,
                                                                                   bool case_sensitive) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_case_sensitive(case_sensitive);
    options.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!re->ok()) return std::unexpected(re->error());
    return re;
}

}  // namespace tarnwick::config
