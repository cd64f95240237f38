// Telnet: a small fixed option policy (offer terminal type and window size, ask the server
// to suppress go-ahead, accept its echo and binary mode, refuse everything else once), a
// filter that strips and answers the protocol's commands, and the escaping of typed bytes.
#pragma once

#include "base/channel.hpp"
#include "connection/connection.hpp"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace tarnwick::connection {

// `<arpa/telnet.h>` and `<termios.h>` define these names as macros; enum classes keep them
// apart.
enum class TelnetCommand : std::uint8_t {
    Se = 240,
    Sb = 250,
    Will = 251,
    Wont = 252,
    Do = 253,
    Dont = 254,
    Iac = 255,
};

enum class TelnetOption : std::uint8_t {
    Binary = 0,
    Echo = 1,
    SuppressGoAhead = 3,
    TerminalType = 24,
    Naws = 31,
};

inline constexpr std::uint8_t kTtypeIs = 0;
inline constexpr std::uint8_t kTtypeSend = 1;
inline constexpr std::size_t kTelnetSubnegLimit = 4096;

enum class TelnetParse : std::uint8_t { Normal, AfterIac, AfterVerb, InSub, InSubIac };

struct TelnetState {
    base::Sender<Bytes> writer;  // answers share the queue with typed input
    std::shared_ptr<WriteQueue> queue;  // the writer queue's counts, when it keeps them
    Bytes reported_type;
    Bytes subneg;
    Bytes answers;  // gathered during one read, queued at its end
    std::bitset<256> local_enabled;
    std::bitset<256> remote_enabled;
    std::bitset<256> sent_will;
    std::bitset<256> sent_do;
    std::bitset<256> sent_wont;
    std::bitset<256> sent_dont;
    std::uint16_t width = 80;
    std::uint16_t height = 24;
    TelnetParse parse_state = TelnetParse::Normal;
    std::uint8_t verb = 0;
    bool naws_allowed = true;
    bool sga_allowed = true;
    bool after_cr = false;
};

struct SharedTelnetState {
    std::mutex mutex;
    TelnetState state;
};

// "ANSI" for "ansi-bbs", otherwise the terminal type with ASCII letters upper-cased.
Bytes telnet_reported_type(const std::string& terminal_type);

// A fresh state for a session: flags from the profile, size from the request.
TelnetState make_telnet_state(const ConnectRequest& request, base::Sender<Bytes> writer,
                              std::shared_ptr<WriteQueue> queue = {});

// Queues the opening offers (WILL NAWS, WILL TTYPE, DO SGA as the session allows).
void send_telnet_offers(TelnetState& state);

// Runs the protocol over one read; returns the data for the terminal and queues the answers.
// An option is answered only when the request changes its state, so a host repeating a
// request gets no answer to the repeats. The caller holds the state's lock.
Bytes telnet_filter(TelnetState& state, std::span<const std::uint8_t> received);

// IAC SB NAWS, width and height big-endian (a 255 byte doubled), IAC SE.
Bytes telnet_naws_message(std::uint16_t width, std::uint16_t height);

// Typed input: a CR not followed by LF in the same buffer becomes CR NUL unless
// `transparent`; 255 is doubled.
Bytes telnet_escape_text(std::span<const std::uint8_t> bytes, bool transparent);

// Outgoing bytes as they are, 255 doubled.
Bytes telnet_escape_iac(std::span<const std::uint8_t> bytes);

TransportResult connect_telnet(const ConnectRequest& request, const EventSender& events);

}  // namespace tarnwick::connection
