/*
 * Builds, restarts and tears down the runtime of one session tab. create_tab checks the child
 * command, opens the log, makes the event channel, decoders and emulator, then starts a connection
 * attempt or an RDP link. restart_connection, reconnect_tab, disconnect_tab and end_session share
 * the handle, the channel, reconnect_attempts and reconnect_deadline. end_session decides whether
 * an ended session is reported, retried after a back-off or left alone. apply_profile_to_tab and
 * the logging functions change a live tab without reconnecting it.
 */
#include "tab/tab.hpp"

#include "base/utf8.hpp"
#include "connection/connection_thread.hpp"
#include "connection/openssh_command.hpp"
#include "tab/tab_transfers.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace tarnwick::tab {
namespace {

using namespace std::chrono_literals;

// The largest scrollback any emulator gets, whatever the profile asks for.
constexpr size_t kScrollbackCap = 1'000'000;

std::unique_ptr<vt100::Emulator> new_emulator(uint16_t rows, uint16_t columns, size_t scrollback, bool line_wrap) {
    // Rows below 2 become 2 and columns below 10 become 10. For example, a 0x0 request builds a
    // 2x10 screen whose scrollback is min(profile value, 1'000'000).
    auto emulator = std::make_unique<vt100::Emulator>(std::max<uint16_t>(rows, 2), std::max<uint16_t>(columns, 10),
                                                      std::min(scrollback, kScrollbackCap));
    // With wrapping off, the fresh screen is fed the autowrap reset sequence, so output at the
    // right margin stays on the last column.
    if (!line_wrap) vt100::feed_screen(*emulator, "\x1b[?7l");
    return emulator;
}

std::optional<stream::TerminalTranslator> new_translator(const config::SessionProfile& profile) {
    auto translator = stream::new_terminal_translator(profile.terminal_type);
    // The flag is set only when the profile's encoding parses to the UTF-8 kind; a terminal type
    // without a translator leaves the optional empty.
    if (translator)
        translator->utf8 = stream::parse_charset_name(profile.encoding).kind == stream::Charset::Kind::Utf8;
    return translator;
}

// A service set by tests replaces the real connection thread; both get the tab's current sender.
void start_attempt(Tab& tab) {
    if (tab.services.start_connection)
        tab.services.start_connection(tab.connection_request, tab.events_tx);
    else
        connection::start_connection(tab.connection_request, tab.events_tx);
}

void new_channel(Tab& tab) {
    // Assigning the new pair drops the old ends, so a thread still holding the old sender reports
    // into a channel this tab no longer reads.
    auto [tx, rx] = base::channel<connection::ConnectionEvent>();
    tab.events_tx = std::move(tx);
    tab.events_rx = std::move(rx);
}

// The optional is emptied before close_connection runs, so the tab holds no handle while it is
// being closed.
void close_handle(Tab& tab) {
    if (!tab.connection) return;
    auto handle = std::move(*tab.connection);
    tab.connection.reset();
    connection::close_connection(handle);
}

// These protocols run a child command, so create_tab checks its command line first.
bool needs_child_command(config::Protocol p) {
    return p == config::Protocol::Ssh2 || p == config::Protocol::Sftp || p == config::Protocol::LocalShell;
}

// Stores n + 1 so the next failed attempt gets the next, longer delay. With reconnect_seconds 5
// and n 0, the deadline is now + 5 s and the status reads "…; reconnecting in 5 s".
void schedule_reconnect(Tab& tab, const std::string& text, uint32_t n) {
    tab.reconnect_attempts = n + 1;
    uint64_t delay = reconnect_delay_seconds(tab.profile.reconnect_seconds, n);
    tab.reconnect_deadline = tab.now() + std::chrono::seconds(delay);
    tab.status_text = fmt::format("{}; reconnecting in {} s", text, delay);
}

// The same text becomes the status and a queued notice.
void report_end(Tab& tab, std::string text) {
    tab.status_text = text;
    tab.notices.push_back(std::move(text));
}

}  // namespace

// Releases follow the header's field order; the receiver is closed rather than reset, and logon is
// reassigned an empty value.
Tab::~Tab() {
    // Table order: the screen before the connection, the connection before its channel.
    title.clear();
    emulator.reset();
    status_text.clear();
    connection.reset();
    events_tx.reset();
    events_rx.close();
    stream_filter.reset();
    translator.reset();
    session_log.reset();
    logon = {};
    paste_queue.reset();
    zmodem.reset();
    transfer.reset();
    recorder.reset();
    keyword_highlights.clear();
    key_mappings.clear();
    rdp.reset();
}

// The base is at least 1 s, doubles per attempt for at most 10 doublings, and is capped at 300 s.
// For example, 0 with n 3 gives 1 << 3 = 8 s; 10 with n 5 gives 320, capped to 300.
uint64_t reconnect_delay_seconds(uint32_t reconnect_seconds, uint32_t n) {
    uint64_t base = std::max<uint32_t>(reconnect_seconds, 1);
    uint64_t delay = base << std::min<uint32_t>(n, 10);
    return std::min<uint64_t>(delay, 300);
}

// Gives "local shell" for a local shell, the device name for serial, and otherwise host:port such
// as "host:22".
std::string connection_target_text(const Tab& tab) {
    switch (tab.profile.protocol) {
    case config::Protocol::LocalShell: return "local shell";
    case config::Protocol::Serial: return tab.profile.device;
    default: return fmt::format("{}:{}", tab.profile.hostname, tab.profile.port);
    }
}

// Requires a non-null emulator; create_tab and reset_screen always set one.
void feed_tab_screen(Tab& tab, std::string_view bytes) { vt100::feed_screen(*tab.emulator, bytes); }

// The child command is checked before any log file is opened, so a bad command line creates
// nothing. Failures come back as the error text.
std::expected<std::unique_ptr<Tab>, std::string> create_tab(const config::SessionProfile& profile,
                                                            std::string client_user, std::string server_user,
                                                            uint16_t columns, uint16_t rows, TabServices services) {
    bool rdp = profile.protocol == config::Protocol::Rdp;
    if (needs_child_command(profile.protocol)) {
        if (services.check_child_command) {
            auto checked = services.check_child_command(profile);
            if (!checked) return std::unexpected(checked.error());
        } else if (auto command = connection::build_child_command(profile); !command) {
            return std::unexpected(command.error());
        }
    }
    auto tab = std::make_unique<Tab>();
    // Services move in before the log opens, because the log uses the tab's wall clock.
    tab->services = std::move(services);
    if (!rdp && profile.log_on_connect) {
        auto log = open_session_log(profile, std::nullopt, tab->services.wall_clock);
        if (!log) return std::unexpected(log.error());
        tab->session_log = std::move(*log);
    }
    // An RDP tab needs the open_rdp factory; without one the tab is not created.
    if (rdp && !tab->services.open_rdp) return std::unexpected("RDP sessions are not available.");
    // The channel must exist before start_attempt, which hands the attempt the new sender.
    new_channel(*tab);
    tab->connection_request = {profile, std::move(client_user), std::move(server_user), columns, rows};
    tab->stream_filter.emplace(make_stream_settings(profile));
    tab->translator = new_translator(profile);
    tab->output_stream = new_output_stream(stream::parse_charset_name(profile.encoding));
    tab->emulator = new_emulator(rows, columns, profile.scrollback, profile.line_wrap);
    tab->profile = profile;
    tab->title = config::profile_display_title(profile);
    tab->outgoing_charset = stream::parse_charset_name(profile.encoding);
    tab->keyword_highlights = collect_keyword_highlights(profile);
    tab->key_mappings = config::collect_key_mappings(profile.keymap);
    // The three timestamps share one reading of the tab's clock; last_bell_sound starts one second
    // in the past.
    auto now = tab->now();
    tab->last_sent_at = now;
    tab->last_data_at = now;
    tab->last_bell_sound = now - 1s;
    tab->connection_state = ConnectionState::Connecting;
    tab->needs_repaint = true;
    // RDP goes through the link from the factory; every other protocol starts a connection
    // attempt.
    if (rdp)
        tab->rdp = tab->services.open_rdp(profile);
    else
        start_attempt(*tab);
    tab->status_text = "Connecting to " + connection_target_text(*tab);
    return tab;
}

// The request takes its size from the active grid, so a tab resized since it connected reconnects
// at its current size. It also takes the profile, so an edited profile applies.
void restart_connection(Tab& tab) {
    // Events of earlier attempts die with the old channel; their threads then drop the handle.
    new_channel(tab);
    const auto& grid = tab.emulator->screen.active_grid();
    tab.connection_request.columns = grid.size.cols;
    tab.connection_request.rows = grid.size.rows;
    tab.connection_request.profile = tab.profile;
    tab.connection_state = ConnectionState::Connecting;
    tab.status_text = "Connecting to " + connection_target_text(tab);
    tab.user_disconnected = false;
    // A reconnect follows an end that may have asked to close the tab; the new attempt keeps it.
    tab.close_requested = false;
    if (tab.rdp)
        tab.rdp->start(tab.profile);
    else
        start_attempt(tab);
}

// A manual reconnect zeroes the attempt count and deadline so automatic back-off starts over. The
// "\r\n" puts the new session's output on a fresh line.
void reconnect_tab(Tab& tab) {
    close_handle(tab);
    tab.reconnect_attempts = 0;
    tab.reconnect_deadline.reset();
    feed_tab_screen(tab, "\r\n");
    restart_connection(tab);
}

// user_disconnected is set first so end_session takes its plain "Disconnected" branch and
// schedules no reconnect.
void disconnect_tab(Tab& tab) {
    tab.user_disconnected = true;
    tab.reconnect_deadline.reset();
    tab.paste_queue.reset();
    if (tab.rdp) tab.rdp->stop();
    close_handle(tab);
    if (tab.connection_state == ConnectionState::Connecting && !tab.rdp) {
        // The attempt still running must not connect this tab later: its events go nowhere.
        new_channel(tab);
    }
    // end_session runs only while not already Disconnected; the status is set afterwards in every
    // case.
    if (tab.connection_state != ConnectionState::Disconnected) end_session(tab, "Disconnected", true);
    tab.status_text = "Disconnected";
}

// Each engine is moved out of the tab before it is cancelled, so the tab is empty while cancel
// runs. The events cancel produces are not carried out here, so nothing is written to the closed
// connection.
void abort_transfers_on_close(Tab& tab) {
    if (tab.transfer) {
        auto engine = std::move(tab.transfer);
        tab.transfer_kind = transfer::kNoTransferKind;
        engine->cancel("The connection closed.");
    }
    if (tab.zmodem) {
        auto session = std::move(*tab.zmodem);
        tab.zmodem.reset();
        transfer::zmodem_cancel(session, "The connection closed.");
        transfer::zmodem_take_events(session);
    }
}

// Like disconnect_tab but without end_session: no log marker, notice, status or reconnect
// decision.
void release_tab(Tab& tab) {
    tab.user_disconnected = true;
    if (tab.rdp) tab.rdp->stop();
    close_handle(tab);
    abort_transfers_on_close(tab);
}

// Ending a session that is already Disconnected with no handle does nothing, so a second end for
// the same session is ignored. A child exit status, when present, replaces the given text.
void end_session(Tab& tab, std::string text, bool established) {
    if (tab.connection_state == ConnectionState::Disconnected && !tab.connection) return;
    if (tab.connection) {
        auto handle = std::move(*tab.connection);
        tab.connection.reset();
        if (auto status = connection::child_exit_status(handle)) text = "Disconnected (" + *status + ")";
        connection::close_connection(handle);
    }
    abort_transfers_on_close(tab);
    // What belonged to this session must not reach the next one.
    tab.upload_start_bytes.clear();
    tab.upload_wanted = false;
    tab.paste_queue.reset();
    tab.connection_state = ConnectionState::Disconnected;
    tab.logged_in = false;
    if (tab.session_log) {
        if (!tab.profile.log_disconnect.empty()) {
            if (auto notice = write_log_marker(*tab.session_log, tab.profile.log_disconnect))
                tab.notices.push_back(std::move(*notice));
        }
        // The session's whole text is in the file once it has ended.
        if (auto notice = flush_session_log(*tab.session_log)) tab.notices.push_back(std::move(*notice));
    }
    if (tab.profile.clear_on_disconnect) feed_tab_screen(tab, "\x1b[2J\x1b[H");
    // A session with no recorded connect time, or a clock that reads earlier than it, counts as
    // short.
    bool short_session = true;
    if (tab.connected_at) {
        auto now = tab.now();
        if (now >= *tab.connected_at) short_session = now - *tab.connected_at < 10s;
        tab.connected_at.reset();
    }
    // With auto-reconnect on, a failed first attempt is only reported. A failed retry schedules
    // the next one, for example attempt 2 with 5 s gives 20 s. An established session that lasted
    // at least 10 s retries from n 0, and a shorter one is reported without retry.
    if (tab.user_disconnected) {
        tab.status_text = "Disconnected";
    } else if (!tab.profile.auto_reconnect) {
        tab.reconnect_attempts = 0;
        report_end(tab, std::move(text));
    } else if (!established) {
        if (tab.reconnect_attempts == 0)
            report_end(tab, std::move(text));
        else
            schedule_reconnect(tab, text, tab.reconnect_attempts);
    } else if (!short_session) {
        tab.reconnect_attempts = 0;
        schedule_reconnect(tab, text, 0);
    } else {
        tab.reconnect_attempts = 0;
        report_end(tab, text + "; it closed straight away, so it was not reconnected");
    }
    // The tab asks to close only when no reconnect is pending.
    if (tab.profile.close_on_disconnect && !tab.reconnect_deadline) tab.close_requested = true;
}

// Every comparison with the old profile must come before it is overwritten below.
void apply_profile_to_tab(Tab& tab, const config::SessionProfile& profile) {
    if (tab.rdp && tab.rdp->settings_differ(tab.profile, profile))
        tab.notices.push_back("The new RDP settings apply from the next connection (Reconnect).");
    if (profile.terminal_type != tab.profile.terminal_type || profile.encoding != tab.profile.encoding)
        tab.translator = new_translator(profile);
    if (profile.scrollback != tab.profile.scrollback)
        tab.notices.push_back("The new scrollback length applies from the next connection.");
    // The expressions are compiled once per tab; an edit that leaves the texts alone keeps them.
    const bool keywords_changed = profile.keywords != tab.profile.keywords ||
                                  profile.keyword_case != tab.profile.keyword_case ||
                                  profile.keyword_whole != tab.profile.keyword_whole;
    const bool keymap_changed = profile.keymap != tab.profile.keymap;
    tab.profile = profile;
    tab.connection_request.profile = profile;
    tab.title = config::profile_display_title(profile);
    tab.outgoing_charset = stream::parse_charset_name(profile.encoding);
    // A changed charset gets a new output stream that takes over the collected pieces, start and
    // length, so text already gathered is kept.
    if (!(tab.outgoing_charset == tab.output_stream.charset)) {
        auto fresh = new_output_stream(tab.outgoing_charset);
        fresh.pieces = std::move(tab.output_stream.pieces);
        fresh.start = tab.output_stream.start;
        fresh.length = tab.output_stream.length;
        tab.output_stream = std::move(fresh);
    }
    // The stream filter is always rebuilt from the new profile.
    tab.stream_filter.emplace(make_stream_settings(profile));
    if (keywords_changed) tab.keyword_highlights = collect_keyword_highlights(profile);
    if (keymap_changed) tab.key_mappings = config::collect_key_mappings(profile.keymap);
    // The wrap mode is fed to the live screen on every apply, whether it changed or not.
    feed_tab_screen(tab, profile.line_wrap ? "\x1b[?7h" : "\x1b[?7l");
    tab.needs_repaint = true;
}

// The new screen keeps the current grid size. Wrapping follows the filter's settings, or stays on
// when there is no filter. The bell counters are zeroed along with the screen.
void reset_screen(Tab& tab) {
    const auto& grid = tab.emulator->screen.active_grid();
    bool line_wrap = tab.stream_filter ? tab.stream_filter->settings.line_wrap : true;
    tab.emulator = new_emulator(grid.size.rows, grid.size.cols, tab.profile.scrollback, line_wrap);
    tab.seen_audible_bells = 0;
    tab.seen_visual_bells = 0;
    tab.needs_repaint = true;
}

// On success the result is the status message naming the log file.
std::expected<std::string, std::string> start_logging(Tab& tab, std::optional<std::string_view> path) {
    if (tab.rdp) return std::unexpected("Logging is not available for RDP sessions.");
    auto log = open_session_log(tab.profile, path, tab.services.wall_clock);
    if (!log) return std::unexpected(log.error());
    tab.session_log = std::move(*log);
    return "Logging to " + tab.session_log->path;
}

// The log is moved out first. A disconnect marker is written only while the session has not ended,
// because end_session writes its own marker.
void stop_logging(Tab& tab) {
    if (!tab.session_log) return;
    auto log = std::move(*tab.session_log);
    tab.session_log.reset();
    if (!tab.profile.log_disconnect.empty() && tab.connection_state != ConnectionState::Disconnected)
        write_log_marker(log, tab.profile.log_disconnect);
    if (auto notice = flush_session_log(log)) tab.notices.push_back(std::move(*notice));
}

// With no log path in the profile (blank after trimming), the user is asked for one. The suggested
// name is the title with unsafe characters replaced plus ".log". Cancelling returns a message and
// starts nothing.
std::optional<std::string> toggle_tab_logging(
    Tab& tab, const std::function<std::optional<std::string>(const std::string& suggested)>& choose_path) {
    if (tab.session_log) {
        stop_logging(tab);
        return "Session logging stopped";
    }
    std::optional<std::string> path;
    if (base::trim_unicode(tab.profile.log_path).empty()) {
        std::string name;
        replace_unsafe_file_name_chars(tab.title, name);
        path = choose_path(name + ".log");
        if (!path) return "Log location not selected";
    }
    auto result = path ? start_logging(tab, *path) : start_logging(tab, std::nullopt);
    // The success text and the error text are both returned as the status message.
    return result ? *result : result.error();
}

}  // namespace tarnwick::tab
