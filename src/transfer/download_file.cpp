#include "transfer/download_file.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tarnwick::transfer {

namespace fs = std::filesystem;

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : part_path(std::move(other.part_path)),
      final_path(std::move(other.final_path)),
      name(std::move(other.name)),
      written(other.written),
      handle(std::exchange(other.handle, -1)),
      overwrite(other.overwrite),
      skip(other.skip),
      cleaned_name(std::move(other.cleaned_name)) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
    if (this != &other) {
        close_handle();
        part_path = std::move(other.part_path);
        final_path = std::move(other.final_path);
        name = std::move(other.name);
        written = other.written;
        handle = std::exchange(other.handle, -1);
        overwrite = other.overwrite;
        skip = other.skip;
        cleaned_name = std::move(other.cleaned_name);
    }
    return *this;
}

DownloadFile::~DownloadFile() { close_handle(); }

void DownloadFile::close_handle() {
    if (handle >= 0) ::close(handle);
    handle = -1;
}

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

// Something the name resolves to: a dangling symbolic link is nothing.
bool target_exists(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Any directory entry at all, a dangling symbolic link included.
bool entry_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Stem and extension text (with its dot). No dot, or a dot only in front, means no extension.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// The longest prefix of valid UTF-8 text that fits in `limit` bytes and ends between characters.
std::string_view utf8_prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string bound_name(std::string name) {
    if (name.size() <= kMaxCleanedNameBytes) return name;
    auto [stem, ext] = split_extension(name);
    // A sane extension survives the cut; an absurdly long one is cut like the rest.
    if (!ext.empty() && ext.size() <= kMaxCleanedNameBytes / 2)
        return std::string(utf8_prefix(stem, kMaxCleanedNameBytes - ext.size())) + std::string(ext);
    return std::string(utf8_prefix(name, kMaxCleanedNameBytes));
}

fs::path numbered_path(const fs::path& folder, std::string_view cleaned, uint64_t n) {
    auto [stem, ext] = split_extension(cleaned);
    return folder / fmt::format("{} ({}){}", stem, n, ext);
}

// Moves `from` to `to` unless something is at `to` (errno EEXIST then). File systems without
// RENAME_NOREPLACE get a hard link and the removal of the old name, which fails the same way.
int move_without_replacing(const std::string& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    base::for_each_code_point(text, [&](char32_t cp) {
        if (cp < 32 || (cp >= 127 && cp <= 159)) return;
        switch (cp) {
        case '<': case '>': case ':': case '"': case '|': case '?': case '*': return;
        default: base::append_utf8(out, cp);
        }
    });
    return out;
}

std::string clean_download_name(std::string_view offered) {
    std::string name(offered);
    for (char& c : name)
        if (c == '\\') c = '/';
    if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    name = sanitize_file_name(base::trim_unicode(base::decode_utf8_lossy(name)));
    if (name.empty() || name == "." || name == "..") return "download";
    return bound_name(std::move(name));
}

DownloadOutcome prepare_download_file(std::string_view folder_text, std::string_view offered,
                                      std::string_view policy) {
    std::string cleaned = clean_download_name(offered);

    std::string shown_folder = folder_text.empty() ? std::string(".") : std::string(folder_text);
    fs::path folder(shown_folder);
    if (!is_folder(folder)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!is_folder(folder))
            return {DownloadOutcome::Failed {fmt::format(
                "The download folder {} does not exist and cannot be created.", shown_folder)}};
    }

    fs::path final_path = folder / cleaned;
    bool overwrite = false;
    if (target_exists(final_path)) {
        if (policy == "Skip") return {DownloadOutcome::Skipped {cleaned}};
        if (policy == "Overwrite") {
            overwrite = true;
        } else {
            for (uint64_t n = 1;; ++n) {
                final_path = numbered_path(folder, cleaned, n);
                if (!target_exists(final_path)) break;
            }
        }
    }

    DownloadFile file;
    file.final_path = final_path;
    file.name = base::decode_utf8_lossy(final_path.filename().string());
    file.part_path = final_path.string() + ".part";
    for (uint64_t k = 1; entry_exists(file.part_path); ++k)
        file.part_path = fmt::format("{}.{}.part", final_path.string(), k);

    // O_EXCL with O_NOFOLLOW: the data never pass through a link or into an existing file.
    file.handle = ::open(file.part_path.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.handle < 0)
        return {DownloadOutcome::Failed {
            fmt::format("Could not create {}: {}", file.part_path, errno_text(errno))}};
    file.overwrite = overwrite;
    file.skip = policy == "Skip";
    file.cleaned_name = cleaned;
    return {DownloadOutcome::Ready {std::move(file)}};
}

std::expected<void, std::string> write_download_file(DownloadFile& file, std::string_view chunk) {
    if (chunk.empty()) return {};
    if (file.handle < 0) return std::unexpected(std::string("file closed"));
    size_t done = 0;
    while (done < chunk.size()) {
        ssize_t n = ::write(file.handle, chunk.data() + done, chunk.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n == 0 ? EIO : errno;
            return std::unexpected(fmt::format("Could not write {}: {}", file.part_path, errno_text(err)));
        }
        done += static_cast<size_t>(n);
    }
    file.written += chunk.size();
    return {};
}

std::string finish_download_file(DownloadFile file) {
    // The data reach the disk before the name does, so a crash never leaves a short file
    // under the final name.
    if (file.handle >= 0) ::fdatasync(file.handle);
    file.close_handle();
    if (file.overwrite) {
        // rename(2) replaces a file (or a link, never its target) in one step; only an empty
        // folder in the way has to go first.
        struct stat st;
        if (::lstat(file.final_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            ::rmdir(file.final_path.c_str());
    }
    if (file.overwrite) {
        if (::rename(file.part_path.c_str(), file.final_path.c_str()) != 0) return file.part_path;
        return file.final_path.string();
    }
    // The name was free when the download started; whatever took it since stays as it is.
    fs::path target = file.final_path;
    for (uint64_t n = 1;; ++n) {
        if (move_without_replacing(file.part_path, target) == 0) return target.string();
        if (errno != EEXIST) return file.part_path;
        // A dangling symbolic link counts as nothing, as it did when the name was chosen:
        // rename(2) replaces the link itself and never follows it.
        if (entry_exists(target.string()) && !target_exists(target)) {
            if (::rename(file.part_path.c_str(), target.c_str()) != 0) return file.part_path;
            return target.string();
        }
        if (file.skip) {
            ::unlink(file.part_path.c_str());
            return fmt::format("{} exists, skipped", target.string());
        }
        target = numbered_path(file.final_path.parent_path(), file.cleaned_name, n);
    }
}

void discard_download_file(DownloadFile file) {
    file.close_handle();
    ::unlink(file.part_path.c_str());
}

}  // namespace tarnwick::transfer
