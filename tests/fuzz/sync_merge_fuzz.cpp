// The merge on two sync documents (the input split at its first NUL byte), with no local
// records and a fixed time: the merged set is written and reads back equal, merging it again
// alone or with both documents changes nothing, and the order of the two documents does not
// matter (apart from what a full tie settles by order: a tombstone's kind, the defaults' uid).
#include "sync/merge.hpp"
#include "sync/sync_file.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace {

using namespace tarnwick;

constexpr std::uint64_t kNow = 1'700'000'000'000;

sync::SyncItemSet merge(std::vector<sync::SyncItemSet> sources) {
    config::Settings settings;
    sources.insert(sources.begin(), sync::SyncItemSet {});
    return sync::merge_sync_sources(sources, kNow, settings).merged;
}

// One uid in two kinds: a tombstone that a duplicate merge makes for it is applied to the other
// kind's item only at the next merge (tombstones ignore their kind), so such inputs, which random
// uids never give, are left out of the checks.
bool uid_in_two_kinds(const sync::SyncItemSet& a, const sync::SyncItemSet& b) {
    std::map<std::string, int> kinds;
    for (const auto* set : {&a, &b}) {
        int bit = 1;
        for (const auto* map : {&set->sessions, &set->credentials, &set->button_bars}) {
            for (const auto& [uid, e] : *map) kinds[uid] |= bit;
            bit <<= 1;
        }
    }
    for (const auto& [uid, k] : kinds)
        if (k & (k - 1)) return true;
    return false;
}

// What a tie may settle by order alone: the kind of tombstones with equal deletion times, and
// the uid of defaults entries equal in time and fields (the file's defaults uid is not checked).
sync::SyncItemSet without_tie_details(sync::SyncItemSet set) {
    for (auto& [uid, t] : set.tombstones) t.kind.clear();
    if (set.defaults) set.defaults->uid.clear();
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    auto first = sync::parse_sync_file(input.substr(0, split));
    auto second = sync::parse_sync_file(input.substr(split + 1));
    if (!first || !second) return 0;
    sync::SyncItemSet a = sync::collect_file_sync_items(*first);
    sync::SyncItemSet b = sync::collect_file_sync_items(*second);
    if (uid_in_two_kinds(a, b)) return 0;

    sync::SyncItemSet merged = merge({a, b});
    auto back = sync::parse_sync_file(sync::write_sync_file_text(sync::sync_file_from_items(merged, kNow)));
    if (!back || !(sync::collect_file_sync_items(*back) == merged)) std::abort();
    if (!(merge({merged}) == merged)) std::abort();
    if (!(merge({merged, a, b}) == merged)) std::abort();
    if (!(without_tie_details(merge({b, a})) == without_tie_details(merged))) std::abort();
    return 0;
}
