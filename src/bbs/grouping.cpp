#include "bbs/grouping.hpp"

#include "base/utf8.hpp"
#include "bbs/window_state.hpp"
#include "config/ordering.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tarnwick::bbsdir {

namespace {

using EntryList = std::vector<const BbsEntry*>;

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool lowered_contains(std::string_view haystack, std::string_view needle) {
    // An ASCII text lowers byte by byte; any other may change length (U+0130) or turn into ASCII
    // (the Kelvin sign), so it goes through the full mapping.
    if (is_ascii(haystack)) {
        auto hit = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                               [](char h, char n) { return ascii_lower(h) == n; });
        return hit != haystack.end();
    }
    return base::to_lower_full(haystack).find(needle) != std::string::npos;
}

// Stable by folded name; each name is folded once.
void sort_by_folded_name(EntryList& entries) {
    if (entries.size() < 2) return;
    std::vector<std::pair<std::string, const BbsEntry*>> keyed;
    keyed.reserve(entries.size());
    for (const BbsEntry* e : entries) keyed.emplace_back(config::fold_text(e->name), e);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = keyed[i].second;
}

void append_group(std::vector<GroupedBbsRow>& rows, std::string_view label, const EntryList& entries) {
    for (const BbsEntry* e : entries) rows.push_back({std::string(label), e});
}

}  // namespace

std::vector<GroupedBbsRow> group_bbs_entries(const BbsDirectory& directory) {
    const BbsEntry* builtin = nullptr;
    EntryList recent, own;
    std::unordered_map<std::string_view, EntryList> groups;
    for (const BbsEntry& e : directory.entries) {
        if (e.source == kBuiltinSource) builtin = &e;
        else if (!e.lastConnected.empty()) recent.push_back(&e);
        else if (e.source == kManualSource) own.push_back(&e);
        else groups[e.source].push_back(&e);
    }
    // Newest first; the time texts have fixed-width fields, so byte order is time order.
    std::stable_sort(recent.begin(), recent.end(),
                     [](const BbsEntry* a, const BbsEntry* b) { return a->lastConnected > b->lastConnected; });
    sort_by_folded_name(own);

    std::vector<std::string_view> names;
    names.reserve(directory.lists.size() + groups.size());
    for (const ListSource& list : directory.lists) names.push_back(list.name);
    std::vector<std::string_view> unlisted;
    for (const auto& [key, entries] : groups)
        if (std::none_of(directory.lists.begin(), directory.lists.end(),
                         [&](const ListSource& list) { return list.name == key; }))
            unlisted.push_back(key);
    std::sort(unlisted.begin(), unlisted.end());
    names.insert(names.end(), unlisted.begin(), unlisted.end());

    std::vector<GroupedBbsRow> rows;
    rows.reserve(directory.entries.size());
    if (builtin) rows.push_back({std::string(kRecentLabel), builtin});
    append_group(rows, kRecentLabel, recent);
    append_group(rows, kOwnLabel, own);
    for (std::string_view name : names) {
        auto found = groups.find(name);
        if (found == groups.end()) continue;  // no entries left, or a name met before
        EntryList entries = std::move(found->second);
        groups.erase(found);
        sort_by_folded_name(entries);
        append_group(rows, name, entries);
    }
    return rows;
}

bool bbs_entry_matches(const BbsEntry& entry, std::string_view needle) {
    if (needle.empty()) return true;
    return lowered_contains(entry.name, needle) || lowered_contains(entry.host, needle) ||
           lowered_contains(entry.description, needle);
}

void rebuild_bbs_rows(BbsDirectoryWindow& window) {
    // The override changes protocol, port and user name only, none of the searched fields, so
    // the filter reads the stored entry as it is.
    const std::string needle = lower_trimmed(window.search);
    std::vector<BbsRow> rows;
    std::unordered_map<std::string, std::size_t> index;
    const BbsEntry* first = window.directory.entries.data();
    std::optional<std::size_t> header;  // index of the current header in `rows`
    for (const GroupedBbsRow& row : group_bbs_entries(window.directory)) {
        if (!bbs_entry_matches(*row.entry, needle)) continue;
        if (!header || std::get<BbsHeaderRow>(rows[*header]).label != row.label) {
            header = rows.size();
            rows.emplace_back(BbsHeaderRow{row.label, 0});
        }
        ++std::get<BbsHeaderRow>(rows[*header]).count;
        rows.emplace_back(BbsEntryRow{row.entry->id});
        index.emplace(row.entry->id, static_cast<std::size_t>(row.entry - first));
    }
    window.table_rows = std::move(rows);
    window.entry_index = std::move(index);
    window.regroup = false;
}

}  // namespace tarnwick::bbsdir
