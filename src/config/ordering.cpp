/*
 * Orders named lists without regard to case. Each element gets a key of case-folded text, and
 * tuples compare field by field in order. The comparison functions and the sort functions share
 * the same key builders, so a list sorted here agrees with the comparators. sort_by_key builds
 * each key once and moves the elements into their sorted places.
 */
#include "config/ordering.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace tarnwick::config {

std::string fold_text(std::string_view text) {
    // Most names are ASCII, whose lower-case mapping is the ASCII one.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        return out;
    }
    // Non-ASCII text goes to the full lower-case mapping, whose result may differ in length from
    // the input.
    return base::to_lower_full(text);
}

namespace {

// std::string compares with char_traits<char>, whose order is that of unsigned bytes.
std::string_view member_text(const sync::Entry& e, const char* key) {
    // A missing or non-string field yields an empty view, which sorts before any non-empty name.
    // The view refers to the entry's own stored string.
    auto it = e.fields.find(key);
    if (it == e.fields.end() || !it->second.is_string()) return {};
    return it->second.get_ref<const std::string&>();
}

auto session_key(const SessionProfile& s) { return std::tuple{fold_text(s.folder), fold_text(s.name)}; }
auto sync_key(const sync::Entry& e) {
    // The uid comes last, so entries with the same folder and name still get a fixed order.
    return std::tuple{fold_text(member_text(e, "folder")), fold_text(member_text(e, "name")), std::string_view(e.uid)};
}
// Directories have is_dir set, so their false first element puts them ahead of files.
auto folder_key(const base::FolderEntry& e) { return std::tuple{!e.is_dir, fold_text(e.name)}; }
auto bbs_key(const bbsdir::Entry& e) { return fold_text(e.name); }

// A stable sort by keys made once per element rather than once per comparison.
template <class T, class KeyOf>
void sort_by_key(std::vector<T>& items, KeyOf key_of) {
    using Key = decltype(key_of(items.front()));
    // The decltype above is not evaluated, so front() is never called on an empty vector.
    if (items.size() < 2) return;
    std::vector<std::pair<Key, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(key_of(items[i]), i);
    // A stable sort of (key, index) pairs keeps elements with equal keys in their input order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in keys, so each element is moved out exactly once.
    for (auto& [key, index] : keys) sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}

}  // namespace

bool session_display_order(const SessionProfile& a, const SessionProfile& b) { return session_key(a) < session_key(b); }
bool sync_session_order(const sync::Entry& a, const sync::Entry& b) { return sync_key(a) < sync_key(b); }
bool folder_entry_order(const base::FolderEntry& a, const base::FolderEntry& b) { return folder_key(a) < folder_key(b); }
bool bbs_entry_name_order(const bbsdir::Entry& a, const bbsdir::Entry& b) { return bbs_key(a) < bbs_key(b); }

void sort_sessions_for_display(std::vector<SessionProfile>& sessions) { sort_by_key(sessions, session_key); }
void sort_sync_sessions(std::vector<sync::Entry>& entries) { sort_by_key(entries, sync_key); }
void sort_folder_entries(std::vector<base::FolderEntry>& entries) { sort_by_key(entries, folder_key); }
void sort_bbs_entries_by_name(std::vector<bbsdir::Entry>& entries) { sort_by_key(entries, bbs_key); }

}  // namespace tarnwick::config
