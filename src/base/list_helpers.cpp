/*
 * Lists a local folder through one open descriptor, examining each entry with fstatat: the link
 * target first, then the entry itself. It also holds small list transforms: leading version
 * numbers split at separators, code points narrowed to bytes, and bulleted lines.
 */
#include "base/list_helpers.hpp"

#include "base/process.hpp"
#include "base/utf8.hpp"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::base {

FolderEntry next_local_folder_entry(int dir_fd, std::string_view raw_name, unsigned char d_type) {
    FolderEntry entry;
    entry.name = decode_utf8_lossy(raw_name);
    // raw_name is set only when decoding changed the bytes, which is what local_name relies on to
    // choose the on-disk name.
    if (entry.name != raw_name) entry.raw_name = raw_name;
    std::string name(raw_name);
    struct stat own {};
    bool have_own = false;
    // A reported d_type saves a call; only DT_UNKNOWN needs the no-follow stat to tell whether the
    // entry is a link.
    if (d_type != DT_UNKNOWN) {
        entry.is_symlink = d_type == DT_LNK;
    } else if (fstatat(dir_fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0) {
        have_own = true;
        entry.is_symlink = S_ISLNK(own.st_mode);
    }
    struct stat st {};
    bool have = fstatat(dir_fd, name.c_str(), &st, 0) == 0;
    if (!have) {
        // A link whose target is missing: the details of the link itself.
        have = have_own || fstatat(dir_fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0;
        st = own;
    }
    if (!have) return entry;
    entry.mode = static_cast<uint32_t>(st.st_mode);
    // A nanosecond field outside 0 to 999999999 leaves `modified` unset rather than storing an
    // invalid time.
    if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000)
        entry.modified = FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.is_dir = S_ISDIR(st.st_mode);
    return entry;
}

std::expected<std::vector<FolderEntry>, std::string> collect_local_folder_entries(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // On success the DIR stream owns fd and closedir closes it; on failure fd must be closed here.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return std::unexpected(os_error_text(err));
    }
    std::vector<FolderEntry> entries;
    // readdir reports an error only by ending the listing early.
    while (const dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back(next_local_folder_entry(dirfd(dir), name, e->d_type));
    }
    closedir(dir);
    return entries;
}

std::vector<uint64_t> collect_version_numbers(std::string_view version) {
    std::vector<uint64_t> numbers;
    while (true) {
        size_t cut = version.find_first_of(".-+");
        std::string_view piece = version.substr(0, cut);
        uint64_t value = 0;
        // Example: "1.20-rc3" gives 1 and 20 and stops at "rc3"; "1..2" gives 1 and stops at the
        // empty piece; a piece above 2^64−1 makes from_chars fail, which also stops.
        bool digits_only = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digits_only) break;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || end != piece.data() + piece.size()) break;
        numbers.push_back(value);
        if (cut == std::string_view::npos) break;
        // Skips past the separator; a trailing separator leaves an empty piece, which ends the
        // loop.
        version.remove_prefix(cut + 1);
    }
    return numbers;
}

std::string narrow_chars_to_bytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    // Code points above 255 keep only their low byte; for example U+0141 becomes 0x41.
    for_each_code_point(text, [&](char32_t cp) { bytes.push_back(static_cast<char>(cp & 0xFF)); });
    return bytes;
}

std::vector<std::string> format_bullet_lines(const std::vector<std::string>& items, std::size_t limit) {
    std::vector<std::string> lines;
    // Only the first `limit` items produce lines; the rest are not returned.
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) lines.push_back("\u2022 " + items[i]);
    return lines;
}

}  // namespace tarnwick::base
