/*
 * Converts the list editor's (name, address) rows to ListSource records and back, checks the rows
 * before they are applied, and removes entries whose list is gone. first_bad_list_row vets the
 * whole set of rows. apply_edited_bbs_lists then builds the records, carrying over the ETag,
 * Last-Modified and update time of any list whose trimmed name and address are both unchanged.
 * retain_listed_bbs_entries always keeps built-in and manual entries, and entries the user has
 * connected to.
 */
#include "bbs/list_editor.hpp"

#include "base/utf8.hpp"
#include "bbs/list_download.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>

namespace tarnwick::bbsdir {

namespace {

bool usable_list_address(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("http://")) rest = url.substr(7);
    else if (url.starts_with("https://")) rest = url.substr(8);
    else return false;
    return !rest.empty() && rest.front() != '/' && !contains_white_space(url);
}

// A renamed list or a changed address starts without validators, so its next download is
// unconditional.
ListSource make_list_source_from_row(const ListRow& row, const std::vector<ListSource>& old) {
    ListSource list;
    list.name = std::string(base::trim_unicode(row.first));
    list.url = std::string(base::trim_unicode(row.second));
    auto same = std::find_if(old.begin(), old.end(),
                             [&](const ListSource& o) { return o.name == list.name && o.url == list.url; });
    if (same != old.end()) {
        list.etag = same->etag;
        list.lastModified = same->lastModified;
        list.updated = same->updated;
    }
    return list;
}

}  // namespace

// Uses Unicode white space, so a no-break space counts as well as ASCII blanks.
bool contains_white_space(std::string_view text) {
    bool found = false;
    base::for_each_code_point(text, [&](char32_t cp) { found = found || u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; });
    return found;
}

std::vector<ListRow> collect_bbs_list_rows(const std::vector<ListSource>& lists) {
    std::vector<ListRow> rows;
    rows.reserve(lists.size());
    for (const ListSource& list : lists) rows.emplace_back(list.name, list.url);
    return rows;
}

// Appends each default list whose exact, untrimmed name is missing from the rows.
void restore_standard_list_rows(std::vector<ListRow>& rows) {
    for (const ListSource& standard : default_list_sources())
        if (std::none_of(rows.begin(), rows.end(), [&](const ListRow& r) { return r.first == standard.name; }))
            rows.emplace_back(standard.name, standard.url);
}

// Returns the 1-based number of the first bad row. A row is bad for an empty name, a reserved
// source name, a name repeated case-insensitively, a repeated cache file or an unusable address.
// "Foo" followed by " foo " gives 2.
std::optional<std::size_t> first_bad_list_row(const std::vector<ListRow>& rows) {
    std::set<std::string, std::less<>> names;
    // Two names that differ only in characters a file name cannot hold would share one cache file.
    std::set<std::string, std::less<>> files;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string name = lower_trimmed(rows[i].first);
        const std::string file = sanitize_list_file_name(base::trim_unicode(rows[i].first));
        const bool bad = name.empty() || name == kManualSource || name == kBuiltinSource || names.contains(name) ||
                         files.contains(file) || !usable_list_address(base::trim_unicode(rows[i].second));
        if (bad) return i + 1;
        names.insert(name);
        files.insert(file);
    }
    return std::nullopt;
}

std::string bad_list_row_message(std::size_t row_number) {
    return fmt::format("Row {}: each list needs its own name and an http:// or https:// address.", row_number);
}

std::vector<ListSource> apply_edited_bbs_lists(const std::vector<ListRow>& rows, const std::vector<ListSource>& old) {
    std::vector<ListSource> lists;
    lists.reserve(rows.size());
    for (const ListRow& row : rows) lists.push_back(make_list_source_from_row(row, old));
    return lists;
}

// An entry from a removed list survives if it was ever connected to, so the Recent group keeps it.
void retain_listed_bbs_entries(std::vector<BbsEntry>& entries, const std::set<std::string, std::less<>>& list_names) {
    std::erase_if(entries, [&](const BbsEntry& e) {
        const bool keep = e.source == kBuiltinSource || e.source == kManualSource || list_names.contains(e.source) ||
                          !e.lastConnected.empty();
        return !keep;
    });
}

}  // namespace tarnwick::bbsdir
