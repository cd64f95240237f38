// What every file transfer hands back to the tab that runs it, and the interface through which
// the tab drives the Xmodem/Ymodem and Kermit engines. Engines never touch the connection, the
// screen or the status text: they turn input into events, and the tab carries the events out.
#pragma once

#include "base/clock.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::transfer {

// What the user (or the automatic download detection) asked for; stored as one byte.
enum class TransferKind : uint8_t {
    ZmodemUpload = 0,
    XmodemUpload = 1,
    YmodemUpload = 2,
    XmodemDownload = 3,
    YmodemDownload = 4,
    KermitUpload = 5,
    KermitDownload = 6,
};

// The byte a tab stores while no engine runs.
inline constexpr uint8_t kNoTransferKind = 255;

// The kind's name in status texts, also the title of its file chooser ("Zmodem upload" ...).
std::string_view transfer_kind_display_name(TransferKind kind);
std::optional<TransferKind> transfer_kind_from_byte(uint8_t value);

// Bytes to write to the connection as they are.
struct Send {
    std::string bytes;
    bool operator==(const Send&) const = default;
};

// The file being moved: bytes so far and its size (0 when the size is unknown).
struct Progress {
    std::string name;
    uint64_t done = 0;
    uint64_t total = 0;
    bool operator==(const Progress&) const = default;
};

// The one result line of a run, with the bytes that arrived after its end and belong to the
// terminal.
struct Finished {
    std::string message;
    std::string leftover;
    bool success = false;
    bool operator==(const Finished&) const = default;
};

using TransferEvent = std::variant<Send, Progress, Finished>;
using TransferEvents = std::vector<TransferEvent>;

// An engine's outgoing events and the bytes it keeps for the terminal after its end. Handing
// the list out empties both: the kept bytes join the first `Finished` of the list, and stay
// kept while the list has none.
class TransferEventQueue {
public:
    void push(TransferEvent event) { events_.push_back(std::move(event)); }
    void send(std::string bytes);  // joins a `Send` at the end of the list, else adds one
    void hold_leftover(std::string_view bytes) { leftover_.append(bytes); }
    TransferEvents take();

private:
    TransferEvents events_;
    std::string leftover_;
};

// A running Xmodem, Xmodem-1K, Ymodem or Kermit transfer. The tab owns it exclusively, hands it
// every byte read while it runs, calls `tick` on every poll, and destroys it after the first
// `Finished` it returns. Each call returns the events produced since the previous one; a run
// produces exactly one `Finished`, after which every call returns nothing. Destroying an engine
// closes whatever files it still holds.
class TransferEngine {
public:
    virtual ~TransferEngine() = default;
    virtual TransferEvents receive(std::string_view bytes) = 0;
    virtual TransferEvents tick() = 0;
    virtual TransferEvents cancel(std::string_view message) = 0;
    // When `tick` has something to do next; none while nothing waits. A driver that polls
    // less often than this slows the transfer: an engine may hold an answer until then.
    virtual std::optional<base::Deadline> deadline() const = 0;
};

}  // namespace tarnwick::transfer
