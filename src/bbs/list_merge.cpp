/*
 * Folds downloaded dialing lists into the directory and applies finished list downloads to the
 * window. merge_bbs_lists parses a body, indexes its items by lower-cased trimmed name and
 * rebuilds directory.entries: entries of other sources pass through, this list's entries are
 * refreshed, flagged, kept or dropped, and unmatched items are appended unless their address is
 * already present. apply_bbs_list_downloads drains the download receiver, merges each report that
 * still names a configured list, keeps cache and validators in step, and saves once the running
 * count reaches zero.
 */
#include "bbs/list_merge.hpp"

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "bbs/dialing_list.hpp"
#include "bbs/list_download.hpp"
#include "bbs/window_state.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

namespace tarnwick::bbsdir {

namespace {

// Moves only the listed fields into a fresh entry; id, source, use history, newer and override
// stay default, and the merge fills id and source only when the entry is really added.
BbsEntry incoming_entry(ListedBbs&& item) {
    BbsEntry entry;
    entry.name = std::move(item.name);
    entry.protocol = std::move(item.protocol);
    entry.host = std::move(item.host);
    entry.port = item.port;
    entry.username = std::move(item.username);
    entry.description = std::move(item.description);
    return entry;
}

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

std::string merge_bbs_lists(BbsDirectory& directory, std::string_view list_name, std::string_view body) {
    // An empty parse returns before directory.entries is touched, so an empty or unreadable
    // download never deletes the list's entries.
    std::vector<ListedBbs> items = read_dialing_list(base::decode_utf8_lossy(body));
    if (items.empty()) return fmt::format("{}: no BBS entries found in the download; the old list was kept.", list_name);

    std::unordered_map<std::string, BbsEntry> incoming;
    std::vector<std::string> order;
    incoming.reserve(items.size());
    order.reserve(items.size());
    for (ListedBbs& item : items) {
        std::string key = lower_trimmed(item.name);
        // The first item with a given name wins; nameless items and later items whose lower-cased
        // trimmed name repeats it are skipped, so "Foo BBS" and " foo bbs" count once.
        if (key.empty() || incoming.contains(key)) continue;
        incoming.emplace(key, incoming_entry(std::move(item)));
        order.push_back(std::move(key));
    }

    std::size_t added = 0, changed = 0, removed = 0, duplicates = 0, kept = 0;
    std::vector<BbsEntry> result;
    result.reserve(directory.entries.size() + order.size());
    std::unordered_set<std::string> matched;
    for (BbsEntry& entry : directory.entries) {
        if (entry.source != list_name) {
            result.push_back(std::move(entry));
            continue;
        }
        std::string key = lower_trimmed(entry.name);
        auto found = incoming.find(key);
        if (found != incoming.end()) {
            const BbsEntry& item = found->second;
            matched.insert(std::move(key));
            // An entry never connected to is overwritten from the list, and changed counts it only
            // when a field really differs from the copy taken before.
            if (entry.lastConnected.empty()) {
                const BbsEntry before = entry;
                entry.name = item.name;
                entry.protocol = item.protocol;
                entry.host = item.host;
                entry.port = item.port;
                entry.username = item.username;
                entry.description = item.description;
                if (!(entry == before)) ++changed;
            } else if (bbs_address_key(item) == bbs_address_key(entry)) {
                entry.newer.reset();
            } else {
                entry.newer = Address{item.protocol, item.host, item.port};
            }
            result.push_back(std::move(entry));
        } else if (entry.lastConnected.empty()) {
            ++removed;
        } else {
            entry.newer.reset();
            result.push_back(std::move(entry));
            ++kept;
        }
    }

    // The set holds the address key of every surviving entry of any source and grows with each
    // addition, so an incoming BBS whose address matches one already present, or an earlier new
    // one, is counted as a duplicate and skipped.
    std::unordered_set<std::string> addresses;
    addresses.reserve(result.size() + order.size());
    for (const BbsEntry& entry : result) addresses.insert(bbs_address_key(entry));
    for (const std::string& key : order) {
        if (matched.contains(key)) continue;
        BbsEntry& entry = incoming.find(key)->second;
        if (!addresses.insert(bbs_address_key(entry)).second) {
            ++duplicates;
            continue;
        }
        entry.id = new_entry_id(entry.name);
        entry.source = std::string(list_name);
        result.push_back(std::move(entry));
        ++added;
    }
    directory.entries = std::move(result);

    // Counts this list's entries after the merge, including used ones kept though no longer
    // listed, so it can exceed the number of items in the download.
    const auto total = std::count_if(directory.entries.begin(), directory.entries.end(),
                                     [&](const BbsEntry& e) { return e.source == list_name; });
    std::string summary =
        fmt::format("{}: {} BBS systems ({} new, {} changed, {} removed)", list_name, total, added, changed, removed);
    if (duplicates > 0) summary += fmt::format(", {} already listed elsewhere", duplicates);
    if (kept > 0) summary += fmt::format(", {} no longer listed but kept because you have used them", kept);
    summary += ".";
    return summary;
}

void apply_bbs_list_downloads(BbsDirectoryWindow& window) {
    BbsListDownloads& downloads = window.downloads;
    if (!downloads.receiver) return;
    BbsDirectory& directory = window.directory;
    while (auto report = downloads.receiver.try_recv()) {
        // A list renamed or readdressed while it downloaded is not the list that was fetched.
        auto list = std::find_if(directory.lists.begin(), directory.lists.end(), [&](const ListSource& l) {
            return l.name == report->name && l.url == report->url;
        });
        std::string line;
        if (list == directory.lists.end()) {
            line = report->name + ": skipped.";
        } else {
            const std::size_t index = static_cast<std::size_t>(list - directory.lists.begin());
            // A list whose cache file is an earlier list's keeps no cache of its own.
            const bool own_cache = !shares_cache_with_earlier_list(directory.lists, index, directory);
            const std::filesystem::path cache = build_bbs_list_path(directory, list->name);
            line = std::visit(
                Overloaded{
                    [&](NotModified&) {
                        // A not-modified answer still re-merges the body read back from this
                        // list's own cache file, when it reads; that merge's summary is discarded
                        // for the fixed line.
                        if (own_cache)
                            if (auto bytes = base::read_file(cache, kListBodyLimit))
                                merge_bbs_lists(directory, list->name, *bytes);
                        return list->name + ": not changed since the last update.";
                    },
                    [&](Failed& failed) {
                        return fmt::format("{}: download failed ({}); the old list was kept.", list->name,
                                           failed.message);
                    },
                    [&](Downloaded& downloaded) {
                        std::string summary = merge_bbs_lists(directory, list->name, downloaded.body);
                        // directory.lists is untouched by the merge, so `list` still points at it.
                        if (own_cache && write_file_atomically(cache, downloaded.body)) {
                            list->etag = std::move(downloaded.etag);
                            list->lastModified = std::move(downloaded.last_modified);
                        } else {
                            list->etag.clear();
                            list->lastModified.clear();
                        }
                        list->updated = utc_timestamp_now();
                        return summary;
                    },
                },
                report->outcome);
        }
        downloads.summary.push_back(std::move(line));
        window.regroup = true;
        // Each report, matched or skipped, counts running down; at zero the receiver is closed,
        // the directory saved once, a failed save adds its error text, and the lines joined by
        // line breaks become the notice.
        if (downloads.running > 0) --downloads.running;
        if (downloads.running == 0) {
            downloads.receiver.close();
            if (!save_bbs_directory(directory)) downloads.summary.push_back(directory.error_text);
            std::string notice;
            for (const std::string& summary_line : downloads.summary) {
                if (!notice.empty()) notice += '\n';
                notice += summary_line;
            }
            window.notice = std::move(notice);
            break;
        }
    }
}

}  // namespace tarnwick::bbsdir
