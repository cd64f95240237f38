// RLogin: a one-message handshake naming two users, the terminal type and the line speed;
// the server's control requests arrive as TCP urgent data, and only the window-size request
// is answered.
#pragma once

#include "connection/connection.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tarnwick::connection {

// Shared by the handle and the reader without a lock.
struct RloginWindow {
    // Columns in the upper 16 bits, rows in the lower 16.
    std::atomic<std::uint32_t> size{0};
    std::atomic<bool> requested{false};

    void store(std::uint16_t columns, std::uint16_t rows) {
        size.store((static_cast<std::uint32_t>(columns) << 16) | rows);
    }
    std::uint16_t columns() const { return static_cast<std::uint16_t>(size.load() >> 16); }
    std::uint16_t rows() const { return static_cast<std::uint16_t>(size.load() & 0xFFFF); }
};

inline constexpr std::chrono::milliseconds kRloginReplyTimeout{20000};

// NUL client NUL server NUL type "/" speed NUL.
Bytes rlogin_handshake(const ConnectRequest& request);

// FF FF 's' 's', rows and columns big-endian, four zero bytes.
Bytes rlogin_window_message(std::uint16_t columns, std::uint16_t rows);

TransportResult connect_rlogin(const ConnectRequest& request, const EventSender& events,
                               std::chrono::milliseconds reply_timeout = kRloginReplyTimeout);

}  // namespace tarnwick::connection
