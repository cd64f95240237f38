// The runtime of one session shown in a tab: its screen, its connection and the channel its
// threads report on, the decoders and output stream, the session log, the logon automation,
// the paste queue, the running transfer and the timers behind reconnects and bells.
#pragma once

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "config/key_mapping.hpp"
#include "config/session_profile.hpp"
#include "connection/connection.hpp"
#include "stream/charset.hpp"
#include "stream/stream_filter.hpp"
#include "stream/terminal_translator.hpp"
#include "tab/clocks.hpp"
#include "tab/keyword_highlight.hpp"
#include "tab/logon.hpp"
#include "tab/rdp_link.hpp"
#include "tab/received_data.hpp"
#include "tab/send_input.hpp"
#include "tab/session_log.hpp"
#include "transfer/transfer_engine.hpp"
#include "transfer/zmodem_session.hpp"
#include "vt100/emulator.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::tab {

enum class ConnectionState : uint8_t { Connecting = 0, Connected = 1, Disconnected = 2 };

using ConnectionStarter =
    std::function<void(connection::ConnectRequest, base::Sender<connection::ConnectionEvent>)>;

// What a tab calls outside itself; the defaults are the real ones, tests replace them.
struct TabServices {
    const MonotonicClock* clock = &transfer::steady_clock();
    WallClock wall_clock = system_wall_clock();
    ConnectionStarter start_connection;  // empty: connection::start_connection
    RdpLinkFactory open_rdp;             // empty: an RDP tab cannot be created
    std::function<void()> ring_bell;     // empty: spawn_bell_thread
    // Checks the child command line of SSH2, SFTP and Local Shell sessions; empty: the real one.
    std::function<std::expected<void, std::string>(const config::SessionProfile&)> check_child_command;
};

struct Tab {
    Tab() = default;
    Tab(const Tab&) = delete;
    Tab& operator=(const Tab&) = delete;
    // Releases the owning fields in their table order (the reverse of C++'s own order).
    ~Tab();

    // Owning fields, in the order in which they are released.
    std::string title;
    config::SessionProfile profile;
    std::unique_ptr<vt100::Emulator> emulator;
    std::string status_text;
    connection::ConnectRequest connection_request;
    std::optional<connection::ConnectionHandle> connection;
    base::Sender<connection::ConnectionEvent> events_tx;
    base::Receiver<connection::ConnectionEvent> events_rx;
    std::optional<stream::StreamFilter> stream_filter;
    std::optional<stream::TerminalTranslator> translator;
    std::optional<SessionLog> session_log;
    LogonState logon;
    PasteQueue paste_queue;
    std::string detect_carry;
    std::vector<std::string> pending_upload_files;
    std::optional<transfer::ZmodemSession> zmodem;
    std::unique_ptr<transfer::TransferEngine> transfer;
    uint8_t transfer_kind = transfer::kNoTransferKind;
    std::string upload_start_bytes;
    OutputStream output_stream;
    // The filter's output of the last block, kept for its memory: a fresh one grew its text by
    // doubling for every block.
    stream::FilterOutput filter_output;
    std::optional<std::vector<RecordedInput>> recorder;
    std::vector<std::string> clipboard_texts;
    std::vector<std::string> notices;
    std::vector<KeywordHighlight> keyword_highlights;
    std::vector<config::KeyMapping> key_mappings;
    std::unique_ptr<RdpLink> rdp;
    stream::Charset outgoing_charset;
    TabServices services;

    // Plain values.
    base::Deadline last_sent_at{};
    base::Deadline last_data_at{};
    base::Deadline last_bell_sound{};
    std::optional<base::Deadline> connected_at;
    std::optional<base::Deadline> reconnect_deadline;
    std::optional<base::Deadline> bell_flash_until;
    uint64_t connect_stream_position = 0;
    uint64_t seen_audible_bells = 0;
    uint64_t seen_visual_bells = 0;
    uint64_t rows_produced = 0;
    uint32_t reconnect_attempts = 0;
    bool needs_repaint = false;
    bool events_left = false;  // the last poll's budget ran out before the channel was empty
    bool user_disconnected = false;
    bool upload_wanted = false;
    bool logon_script_pending = false;
    bool logged_in = false;
    bool close_requested = false;
    ConnectionState connection_state = ConnectionState::Connecting;

    base::Deadline now() const { return services.clock->now(); }
};

std::expected<std::unique_ptr<Tab>, std::string> create_tab(const config::SessionProfile& profile,
                                                            std::string client_user, std::string server_user,
                                                            uint16_t columns, uint16_t rows,
                                                            TabServices services = {});
void restart_connection(Tab& tab);
void reconnect_tab(Tab& tab);
void disconnect_tab(Tab& tab);
void end_session(Tab& tab, std::string text, bool established);
void abort_transfers_on_close(Tab& tab);
void release_tab(Tab& tab);
void apply_profile_to_tab(Tab& tab, const config::SessionProfile& profile);
void reset_screen(Tab& tab);
std::string connection_target_text(const Tab& tab);

// The session log operations of a tab.
std::expected<std::string, std::string> start_logging(Tab& tab, std::optional<std::string_view> path);
void stop_logging(Tab& tab);

// The Logging command's tab half. `choose_path` asks for a file, suggesting a name; none when
// the user cancels. Returns the status message.
std::optional<std::string> toggle_tab_logging(
    Tab& tab, const std::function<std::optional<std::string>(const std::string& suggested)>& choose_path);

// The screen model's feed past the filter.
void feed_tab_screen(Tab& tab, std::string_view bytes);

// The delay of the n-th automatic reconnect, in whole seconds.
uint64_t reconnect_delay_seconds(uint32_t reconnect_seconds, uint32_t n);

}  // namespace tarnwick::tab
