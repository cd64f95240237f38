// Replacing a file so that readers see the old text or the new, never half of one.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tarnwick::base {

// Writes `contents` to a new temporary file beside `path` (created exclusively, mode 0600, links
// not followed), flushes it to disk, renames it over `path` and flushes the folder. On any
// failure the old file is untouched, the temporary file is removed, and the error is the
// operating system's message followed by " (os error N)".
// The temporary file is `temp_name` when given (an existing file of that name fails the write),
// else ".<name>.<pid>.tmp", where a regular file of ours left by an earlier crash is replaced
// (a link or someone else's file is not). Saves within one process run one at a time.
// `final_mode` gives the file its permission bits before it takes the final name (else 0600),
// so its bytes never sit in a file more open than the one they replace.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                                                   std::string_view temp_name = {},
                                                   std::optional<mode_t> final_mode = std::nullopt);

// Writes every byte to the descriptor, going on after short writes and interruptions; false on
// an error (errno tells which).
bool write_all(int fd, std::string_view data);

// What `read_file` reads at most unless told otherwise: far above any settings, key or list file,
// far below what would hurt if a file were swapped for something huge.
inline constexpr std::size_t kReadFileLimit = std::size_t {64} << 20;

// Reads a whole regular file of at most `limit` bytes. Anything else fails at once instead of
// blocking or growing without end: a folder with "Is a directory (os error 21)", a FIFO, socket
// or device with "Not a regular file", a larger file (or one growing past the limit while it is
// read) with "File too large (os error 27)". Other errors are the operating system's message,
// as above.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::size_t limit = kReadFileLimit);

}  // namespace tarnwick::base
