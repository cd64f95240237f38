// The session log: received data written to a file, either raw (the bytes as they came) or as
// text (the printed text, with optional timestamps and a line prefix), under a file name made
// from a template with % escapes, reopened under a new name when the local date changes.
#pragma once

#include "base/clock.hpp"
#include "config/session_profile.hpp"
#include "tab/clocks.hpp"
#include "tab/log_writer.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::tab {

struct LogNameContext {
    std::string session_name;
    std::string host_name;
    std::string user_name;
    std::string protocol_name;
    uint16_t port = 0;
};

struct SessionLog {
    std::string path;
    std::string template_text;
    std::string line_prefix;
    LogNameContext context;
    // The open file, written on a thread of its own; absent in a record that opened nothing.
    std::unique_ptr<LogWriter> file;
    int32_t date[3] = {1970, 1, 1};
    bool raw = false;
    bool timestamps = false;
    bool rotate = false;
    bool append = false;
    bool at_line_start = true;
    // Since when written bytes wait, gathered, for the file's thread (see `push_session_log`).
    std::optional<base::Deadline> gathered_since;
    WallClock wall_clock;
};

// Each character U+0000-U+001F, U+007F-U+009F and / \ : * ? " < > | becomes "_".
void replace_unsafe_file_name_chars(std::string_view text, std::string& out);

// With `file_name` on, the values of %S %H %U %R are made safe for a file name; a value that is
// only dots becomes "_" so that it cannot climb out of the template's folder.
std::string expand_log_file_name(std::string_view templ, const LogNameContext& context, bool file_name,
                                 int64_t unix_seconds);

// YYYY-MM-DD HH:MM:SS of the local time.
std::string format_log_timestamp(int64_t unix_seconds);

LogNameContext log_name_context(const config::SessionProfile& profile);

// Opens the log for a session: the given path or the session's template. Returns the log or
// "Choose a log file or disable automatic logging." / "Cannot open session log {}: {}". A
// symbolic link at the path is refused. The connect line is written when the session has one.
std::expected<SessionLog, std::string> open_session_log(const config::SessionProfile& profile,
                                                        std::optional<std::string_view> path,
                                                        WallClock wall_clock = system_wall_clock());

// The rotation check: a new file when the local date changed. Failures keep the current file.
void reopen_session_log(SessionLog& log);

// The writes queue the bytes for the log's file and return the notice of a failed earlier
// write: "Cannot write session log {}: {}", once for a whole run of failures.
std::optional<std::string> write_session_log(SessionLog& log, std::string_view text);
std::optional<std::string> write_raw_session_log(SessionLog& log, std::string_view bytes);

// For a text log that keeps the text as it is (a file open, no time stamps, no line prefix):
// after the rotation check, the batch to which received text may be appended in place, so that
// it is not copied once more; null for any other log. The writer then reports what it appended
// with `session_log_text_added`, which returns as `write_session_log` does.
std::string* session_log_text_batch(SessionLog& log);
std::optional<std::string> session_log_text_added(SessionLog& log, std::string_view text);
std::optional<std::string> write_log_marker(SessionLog& log, std::string_view text);

// How long written bytes may wait, gathered, before they go to the file's thread.
inline constexpr std::chrono::milliseconds kLogGatherTime{50};

// The end of a poll: hands the gathered writes to the log's thread when the host has paused
// (`quiet`) or they have waited `kLogGatherTime`, so that the file follows the session closely
// without a wake-up of the thread per received block. Returns the notice of a failed write,
// when one is waiting.
std::optional<std::string> push_session_log(SessionLog& log, base::Deadline now, bool quiet);

// When gathered bytes are due at the file's thread; none while nothing waits.
std::optional<base::Deadline> session_log_deadline(const SessionLog& log);

// Waits until everything written so far is in the file; the notice of a failure among it.
std::optional<std::string> flush_session_log(SessionLog& log);

}  // namespace tarnwick::tab
