/*
 * Builds and keeps a session log. A file name is expanded from a template with % escapes, and the
 * file is opened without following a link at the path. Received text or raw bytes are appended to
 * the LogWriter's batch, and push_session_log hands that batch to the writer's thread after the
 * gather time or when the host goes quiet. Text writes carry at_line_start across calls, so the
 * time stamp and prefix come only before a line's first character, and markers always sit on a
 * line of their own. Text and raw writes first run the rotation check, which reopens under a
 * freshly expanded name when the local date differs from the stored one. A failed earlier write
 * comes back as the writer's notice from writes, pushes and flushes.
 */
#include "tab/session_log.hpp"

#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "config/enums.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick::tab {
namespace {

// Negative values print as 0. Shorter numbers are zero-padded on the left, and longer ones are
// kept whole: month 3 at width 2 gives "03", year 12345 at width 4 gives "12345".
void append_number(std::string& out, int32_t value, int width) {
    std::string digits = std::to_string(value < 0 ? 0 : value);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
    out += digits;
}

// C0 controls, DEL, C1 controls, path separators and the other characters listed are treated as
// unsafe in a name part.
bool unsafe_char(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return true;
    default: return false;
    }
}

// Only file-name expansion cleans values; markers pass file_name false and get them unchanged. A
// host "a/b" becomes "a_b", and a session named ".." becomes "_".
void append_value(std::string& out, std::string_view value, bool file_name) {
    if (!file_name) {
        out += value;
        return;
    }
    std::string safe;
    replace_unsafe_file_name_chars(value, safe);
    // "." and ".." as a name part would name the folder itself or its parent.
    if (!safe.empty() && safe.find_first_not_of('.') == std::string::npos) safe = "_";
    out += safe;
}

std::string trim(std::string_view text) { return std::string(base::trim_unicode(text)); }

// Turns an errno value into its readable message for the error strings below.
std::string system_error_text(int error) { return std::generic_category().message(error); }

// Opens without following a link at the path, never inherited by children, 0600 when new.
std::expected<connection::UniqueFd, int> open_log_file(const std::string& path, bool append) {
    // Missing parent folders are created first, and their failure returns that error code instead
    // of trying the open.
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return std::unexpected(ec.value());
    }
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. Append keeps
    // existing content, otherwise the file is truncated; 0600 applies only when the file is
    // created.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return std::unexpected(errno);
    return connection::UniqueFd(fd);
}

// The template is expanded in file-name mode, so values cannot add separators. It is then trimmed,
// and a leading ~ is expanded last.
std::string expanded_path(std::string_view templ, const LogNameContext& context, int64_t now) {
    return base::expand_tilde(trim(expand_log_file_name(templ, context, true, now)));
}

// The three fields stored here are what reopen_session_log compares to decide whether the day has
// changed.
void today(const WallClock& clock, int32_t (&date)[3]) {
    LocalTime t = split_local_time(clock());
    date[0] = t.year;
    date[1] = t.month;
    date[2] = t.day;
}

// Where a text log's writes go: the batch of the log's file, or nowhere for a record that
// opened none (its line-start state is kept all the same).
std::string& log_batch(SessionLog& log, std::string& nowhere) { return log.file ? log.file->batch() : nowhere; }

// Tells the writer that its batch grew and returns any pending failure notice. A record without a
// file reports nothing.
std::optional<std::string> batch_written(SessionLog& log) {
    if (!log.file) return std::nullopt;
    log.file->batch_grew();
    return log.file->take_notice();
}

}  // namespace

// Walks by code point, so a multi-byte unsafe character becomes a single '_' while safe ones keep
// their original bytes. It appends to out and does not clear it.
void replace_unsafe_file_name_chars(std::string_view text, std::string& out) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t c = base::next_code_point(text, pos);
        if (unsafe_char(c))
            out += '_';
        else
            out.append(text.substr(start, pos - start));
    }
}

// A '%' followed by a known letter is replaced, "%%" gives "%", an unknown escape keeps both
// characters, and a final lone '%' stays. For example, "%H_%P.log" with host "srv" and port 22
// gives "srv_22.log".
std::string expand_log_file_name(std::string_view templ, const LogNameContext& context, bool file_name,
                                 int64_t unix_seconds) {
    LocalTime t = split_local_time(unix_seconds);
    std::string out;
    for (size_t i = 0; i < templ.size(); ++i) {
        char c = templ[i];
        if (c != '%' || i + 1 == templ.size()) {
            out += c;
            continue;
        }
        char e = templ[i + 1];
        switch (e) {
        case 'S': append_value(out, context.session_name, file_name); break;
        case 'H': append_value(out, context.host_name, file_name); break;
        case 'U': append_value(out, context.user_name, file_name); break;
        case 'R': append_value(out, context.protocol_name, file_name); break;
        case 'P': out += std::to_string(context.port); break;
        case 'Y': append_number(out, t.year, 4); break;
        case 'M': append_number(out, t.month, 2); break;
        case 'D': append_number(out, t.day, 2); break;
        case 'h': append_number(out, t.hour, 2); break;
        case 'm': append_number(out, t.minute, 2); break;
        case 's': append_number(out, t.second, 2); break;
        case '%': out += '%'; break;
        default:
            out += '%';
            out += e;
            break;
        }
        // Skips the escape letter that was just consumed.
        ++i;
    }
    return out;
}

// Every field is zero-padded, so stamps from one log sort correctly as plain text.
std::string format_log_timestamp(int64_t unix_seconds) {
    LocalTime t = split_local_time(unix_seconds);
    std::string out;
    append_number(out, t.year, 4);
    out += '-';
    append_number(out, t.month, 2);
    out += '-';
    append_number(out, t.day, 2);
    out += ' ';
    append_number(out, t.hour, 2);
    out += ':';
    append_number(out, t.minute, 2);
    out += ':';
    append_number(out, t.second, 2);
    return out;
}

LogNameContext log_name_context(const config::SessionProfile& profile) {
    return {profile.name, profile.hostname, profile.username,
            std::string(config::protocol_display_name(profile.protocol)), profile.port};
}

std::expected<SessionLog, std::string> open_session_log(const config::SessionProfile& profile,
                                                        std::optional<std::string_view> path,
                                                        WallClock wall_clock) {
    // An explicit path overrides the profile template and, unlike the template, is not trimmed. On
    // a failure no partly filled log is returned.
    SessionLog log;
    log.context = log_name_context(profile);
    log.template_text = path ? std::string(*path) : trim(profile.log_path);
    if (log.template_text.empty()) return std::unexpected("Choose a log file or disable automatic logging.");
    // The name uses the clock's time at opening.
    log.path = expanded_path(log.template_text, log.context, wall_clock());
    auto file = open_log_file(log.path, profile.log_append);
    if (!file)
        return std::unexpected(fmt::format("Cannot open session log {}: {}", log.path, system_error_text(file.error())));
    log.file = std::make_unique<LogWriter>(std::move(*file), log.path, !profile.log_raw);
    log.wall_clock = std::move(wall_clock);
    // Recording the opening day makes the first rotation check compare against it.
    today(log.wall_clock, log.date);
    log.line_prefix = profile.log_line_prefix;
    log.raw = profile.log_raw;
    log.timestamps = profile.log_timestamp;
    log.rotate = profile.log_rotate;
    log.append = profile.log_append;
    // The line start is set before the connect marker, so the marker adds no leading newline.
    log.at_line_start = true;
    if (!profile.log_connect.empty()) write_log_marker(log, profile.log_connect);
    return log;
}

void reopen_session_log(SessionLog& log) {
    // Returns early when rotation is off or the date is unchanged.
    if (!log.rotate) return;
    int32_t now_date[3];
    today(log.wall_clock, now_date);
    if (std::equal(std::begin(now_date), std::end(now_date), std::begin(log.date))) return;
    // The new date is stored before the open. A failed open therefore keeps the old file and is
    // not tried again until the date changes once more.
    std::copy(std::begin(now_date), std::end(now_date), std::begin(log.date));
    std::string path = expanded_path(log.template_text, log.context, log.wall_clock());
    // When the expanded name equals the current path, as with a template without date escapes, the
    // file is appended to, so rotation does not truncate it.
    auto file = open_log_file(path, log.append || path == log.path);
    if (!file) return;
    if (log.file) log.file->switch_file(std::move(*file), path);
    log.path = std::move(path);
    log.at_line_start = true;
}

std::string* session_log_text_batch(SessionLog& log) {
    // Raw logs get no text batch. The rotation check runs before the batch is handed out, so the
    // batch belongs to the current file.
    if (log.raw) return nullptr;
    reopen_session_log(log);
    if (!log.file || log.timestamps || !log.line_prefix.empty()) return nullptr;
    return &log.file->batch();
}

std::optional<std::string> session_log_text_added(SessionLog& log, std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Nothing starts a line: the text as it is (the file's thread drops the CRs), and the line
    // ends where it did.
    size_t last = text.find_last_not_of('\r');
    // Trailing CRs are skipped: "ab\n\r" ends at a line start, while text made only of CRs leaves
    // the state as it was.
    if (last != std::string_view::npos) log.at_line_start = text[last] == '\n';
    return batch_written(log);
}

std::optional<std::string> write_session_log(SessionLog& log, std::string_view text) {
    if (text.empty() || log.raw) return std::nullopt;
    if (std::string* batch = session_log_text_batch(log)) {
        batch->append(text);
        return session_log_text_added(log, text);
    }
    // With no file, output goes to this local string and is dropped, but the line state still
    // advances.
    std::string nowhere;
    std::string& out = log_batch(log, nowhere);
    // Built once per call, so all lines written in one call share one time stamp.
    std::string stamp;
    // Runs between line ends are copied whole: CR is dropped, LF ends the line, and a line's
    // first other character brings its time stamp and prefix.
    size_t at = 0;
    // The next CR and LF positions are searched again only after that character is consumed. For
    // "ab\r\ncd" at a line start, "ab" gets the prefix, the CR is skipped, the LF writes '\n', and
    // "cd" gets a fresh prefix.
    size_t next_cr = text.find('\r');
    size_t next_lf = text.find('\n');
    while (at < text.size()) {
        size_t end = std::min({next_cr, next_lf, text.size()});
        if (end > at) {
            if (log.at_line_start) {
                if (log.timestamps) {
                    if (stamp.empty()) {
                        stamp += '[';
                        stamp += format_log_timestamp(log.wall_clock());
                        stamp += "] ";
                    }
                    out += stamp;
                }
                out += log.line_prefix;
                log.at_line_start = false;
            }
            out.append(text.substr(at, end - at));
        }
        if (end == text.size()) break;
        if (end == next_lf) {
            out += '\n';
            log.at_line_start = true;
            next_lf = text.find('\n', end + 1);
        } else {
            next_cr = text.find('\r', end + 1);
        }
        at = end + 1;
    }
    return batch_written(log);
}

std::optional<std::string> write_raw_session_log(SessionLog& log, std::string_view bytes) {
    // Raw bytes go in unchanged and do not touch the line-start state.
    if (!log.raw || bytes.empty()) return std::nullopt;
    reopen_session_log(log);
    if (!log.file) return std::nullopt;
    log.file->batch().append(bytes);
    return batch_written(log);
}

std::optional<std::string> write_log_marker(SessionLog& log, std::string_view text) {
    std::string nowhere;
    // Markers skip the rotation check. Their values are expanded in non-file-name mode, and an
    // open line is closed first.
    std::string& out = log_batch(log, nowhere);
    if (!log.at_line_start) out += '\n';
    out += expand_log_file_name(text, log.context, false, log.wall_clock());
    out += '\n';
    log.at_line_start = true;
    return batch_written(log);
}

std::optional<std::string> push_session_log(SessionLog& log, base::Deadline now, bool quiet) {
    if (!log.file) return std::nullopt;
    // gathered_since starts when the writer first reports gathered bytes and is cleared once it
    // has none. For example, if gathering begins at t, a poll at t+30 ms without quiet waits and
    // one at t+50 ms pushes.
    if (!log.file->gathering()) {
        log.gathered_since.reset();
    } else if (!log.gathered_since) {
        log.gathered_since = now;
    }
    if (log.gathered_since && (quiet || now - *log.gathered_since >= kLogGatherTime)) {
        log.file->push();
        log.gathered_since.reset();
    }
    // The notice is returned whether or not anything was pushed.
    return log.file->take_notice();
}

std::optional<base::Deadline> session_log_deadline(const SessionLog& log) {
    if (!log.gathered_since) return std::nullopt;
    return *log.gathered_since + kLogGatherTime;
}

std::optional<std::string> flush_session_log(SessionLog& log) {
    if (!log.file) return std::nullopt;
    log.file->flush();
    return log.file->take_notice();
}

}  // namespace tarnwick::tab
