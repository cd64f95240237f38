// "bbs-directory.json" on any bytes through the pure part of loading: a file that loads holds
// the built-in entry once, every id is unique and not empty, and saving then loading again gives
// the same directory.
#include "bbs/directory.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::bbsdir;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    BbsDirectory directory;
    if (!adopt_bbs_file_text(directory, bytes)) return 0;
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
