// "bbs-directory.json" on any bytes through the pure part of loading: a file that loads holds
// the built-in entry once, every id is unique and not empty, and saving then loading again gives
// the same directory. The window's rows of it, searched for the input's first bytes, show each
// entry at most once, under headers whose counts add up and of which no two in a row are alike.
#include "bbs/directory.hpp"
#include "bbs/grouping.hpp"
#include "bbs/window_state.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>

namespace {

void check_rows(const tarnwick::bbsdir::BbsDirectory& directory, std::string_view needle) {
    using namespace tarnwick::bbsdir;
    BbsDirectoryWindow window;
    window.directory = directory;
    window.search = std::string(needle);
    rebuild_bbs_rows(window);
    std::set<std::string> shown;
    const BbsHeaderRow* header = nullptr;
    std::uint64_t under = 0;
    for (const BbsRow& row : window.table_rows) {
        if (const auto* h = std::get_if<BbsHeaderRow>(&row)) {
            if (header && (header->count != under || header->label == h->label)) std::abort();
            header = h;
            under = 0;
            continue;
        }
        if (!header || !shown.insert(std::get<BbsEntryRow>(row).id).second) std::abort();
        ++under;
    }
    if (header && header->count != under) std::abort();
    if (shown.size() > directory.entries.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::bbsdir;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    BbsDirectory directory;
    if (!adopt_bbs_file_text(directory, bytes)) return 0;
    check_rows(directory, {});
    check_rows(directory, bytes.substr(0, std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(size ? data[0] % 8 : 0))));
    std::set<std::string> ids;
    int builtins = 0;
    for (const BbsEntry& e : directory.entries) {
        if (e.id.empty() || !ids.insert(e.id).second) std::abort();
        if (e.id == kBuiltinId) {
            ++builtins;
            BbsEntry fixed = builtin_bbs_entry();
            fixed.lastConnected = e.lastConnected;
            fixed.connections = e.connections;
            if (!(e == fixed)) std::abort();
        }
    }
    if (builtins != 1) std::abort();

    BbsDirectory again;
    if (!adopt_bbs_file_text(again, bbs_directory_file_text(directory))) std::abort();
    if (again.lists != directory.lists || again.entries != directory.entries) std::abort();
    return 0;
}
