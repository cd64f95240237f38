// Downloaded dialling lists on any bytes, read and merged into a seeded directory: refused
// addresses and user names never get in, ports are at least 1, ids stay unique, entries the user
// used or made and the built-in entry survive, and no new entry repeats a BBS already there.
#include "bbs/dialing_list.hpp"
#include "bbs/directory.hpp"
#include "bbs/list_merge.hpp"
#include "base/utf8.hpp"
#include "config/validation.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>

using namespace tarnwick;
using namespace tarnwick::bbsdir;

namespace {

// Aborting turns a broken property into a crash, which is how the fuzzer records the failing
// input.
void check(bool condition) {
    if (!condition) std::abort();
}

// A host counts as usable only if it is not empty, does not start with '-', and has no control
// character and no white-space code point anywhere, not just at the ends.
bool usable_host(std::string_view host) {
    bool space = false;
    base::for_each_code_point(host, [&](char32_t cp) { space = space || config::is_white_space(cp); });
    return !host.empty() && host.front() != '-' && !space && !config::contains_control_char(host);
}

// An empty user name is accepted; otherwise it must not start with '-', contain '@' or hold a
// control character.
bool usable_user(std::string_view user) {
    return user.empty() ||
           (user.front() != '-' && user.find('@') == std::string_view::npos && !config::contains_control_char(user));
}

// Builds a Telnet entry on port 23; with used set it gets a connection time and one connection,
// which is what separates "used" from "unused" below.
BbsEntry seeded(std::string id, std::string name, std::string source, std::string host, bool used) {
    BbsEntry e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.protocol = "Telnet";
    e.host = std::move(host);
    e.port = 23;
    e.source = std::move(source);
    if (used) {
        e.lastConnected = "2024-01-01T00:00:00.000Z";
        e.connections = 1;
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // Each item the reader returns must already pass the host, user and port checks before any
    // merge.
    for (const ListedBbs& item : read_dialing_list(base::decode_utf8_lossy(body))) {
        check(usable_host(item.host) && usable_user(item.username) && item.port >= 1);
    }

    BbsDirectory directory;
    // "own" (manual) and "used" (list L) share alpha.example; "unused" is an untouched list-L
    // entry and "other" belongs to list K, so merging list L may touch only "unused" freely.
    directory.entries = {builtin_bbs_entry(), seeded("own", "Alpha", "manual", "alpha.example", false),
                         seeded("used", "Alpha", "L", "alpha.example", true),
                         seeded("unused", "Beta", "L", "beta.example", false),
                         seeded("other", "Gamma", "K", "gamma.example", false)};
    const std::vector<BbsEntry> before = directory.entries;
    merge_bbs_lists(directory, "L", body);

    std::set<std::string> ids;
    std::set<std::string> before_ids;
    for (const BbsEntry& e : before) before_ids.insert(e.id);
    for (const BbsEntry& e : directory.entries) {
        check(ids.insert(e.id).second);
        check(e.port >= 1);
        // "used" is skipped because its stored host was seeded before the merge and need not pass
        // the checks.
        if (e.source == "L" && e.id != "used") check(usable_host(e.host) && usable_user(e.username));
    }
    for (const BbsEntry& old : before) {
        const BbsEntry* now = get_bbs_entry(directory, old.id);
        // An unused entry of the merged list may be dropped or rewritten, so it is not compared.
        if (old.id == "unused") continue;
        check(now != nullptr);
        BbsEntry kept = *now;
        if (old.id == "used") kept.newer.reset();  // only an offered address may change
        check(kept == old);
    }
    std::multiset<std::string> keys;
    // The multiset counts every address key. If the list offers alpha.example again, a new entry
    // for it would make that key's count 2 and fail.
    for (const BbsEntry& e : directory.entries) keys.insert(bbs_address_key(e));
    for (const BbsEntry& e : directory.entries)
        if (!before_ids.contains(e.id)) check(keys.count(bbs_address_key(e)) == 1);
    return 0;
}
