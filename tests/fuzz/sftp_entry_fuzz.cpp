// Any attribute record a server sends becomes no entry, or an entry whose name is one safe
// component of valid UTF-8 and whose time is a valid time.
#include "base/utf8.hpp"
#include "sftp/listing.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::sftp;
    RemoteAttributes record, target;
    // Sums a byte count for each field taken below before the name, 35 in all; shorter inputs are
    // skipped.
    const std::size_t fixed = 4 + 1 + 8 + 4 + 4 + 8 + 4 + 1 + 1;
    if (size < fixed) return 0;
    // Copies the field's raw bytes from the front of the input and advances past them, so whatever
    // is left afterwards becomes the name.
    auto take = [&](auto& field) {
        std::memcpy(&field, data, sizeof field);
        data += sizeof field;
        size -= sizeof field;
    };
    take(record.flags);
    take(record.type);
    take(record.size);
    take(record.permissions);
    take(record.mtime);
    take(record.mtime64);
    take(record.mtime_nseconds);
    std::uint8_t target_type = 0, has_name = 0;
    take(target_type);
    take(has_name);
    // The link target carries only a permissions flag and the input's type byte; bit 1 of has_name
    // decides whether it is passed.
    target.flags = kAttrPermissions;
    target.type = target_type;
    // The name is the raw rest of the input, so it can hold NULs, slashes or invalid UTF-8.
    if (has_name & 1) record.name = std::string(reinterpret_cast<const char*>(data), size);
    auto entry = entry_from_record(record, (has_name & 2) ? std::optional(target) : std::nullopt);
    if (!entry) return 0;
    const std::string& name = entry->name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || !tarnwick::base::is_valid_utf8(name))
        std::abort();
    // A directory, link or mode may only come from a record that flags permissions.
    if ((entry->is_dir || entry->is_symlink || entry->mode) && !(record.flags & kAttrPermissions)) std::abort();
    if (entry->modified && entry->modified->nanoseconds >= 1'000'000'000u) std::abort();
    // When the record flags a modify time, the time produced must not be negative.
    if (entry->modified && entry->modified->seconds < 0 && (record.flags & kAttrModifyTime)) std::abort();
    return 0;
}
