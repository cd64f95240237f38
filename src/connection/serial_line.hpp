// Serial lines: a device opened with any speed and line settings, breaks, and the list of the
// system's serial devices. The line stays non-blocking: its reader and writer wait in poll
// together with the handle's close wake, so closing frees the device at once even while flow
// control holds the writer.
#pragma once

#include "connection/connection.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::connection {

// The members of the kernel's termios2 that the line settings touch, copied in and out, so
// that the change itself is a pure function testable without a device.
struct SerialLineFlags {
    std::uint32_t input = 0;
    std::uint32_t output = 0;
    std::uint32_t control = 0;
    std::uint32_t local = 0;
    std::array<std::uint8_t, 19> chars{};
    std::uint32_t input_speed = 0;
    std::uint32_t output_speed = 0;
    bool operator==(const SerialLineFlags&) const = default;
};

// Raw mode with the session's character size, parity, stop bits, flow control and exact speed
// (both directions); every flag not named keeps its value.
SerialLineFlags apply_serial_settings(SerialLineFlags line, const config::SessionProfile& profile);

// The transport of Protocol Serial.
TransportResult open_serial_port(const ConnectRequest& request, const EventSender& events);

// How long a break lasts: 0 counts as 1 ms, more than 10 s as 10 s.
std::chrono::milliseconds serial_break_length(std::uint32_t break_ms);

// Starts a break on the line now and ends it `break_ms` later (0 counts as 1, at most 10000)
// on a short-lived thread, so the caller is not held for the break's length.
std::expected<void, std::string> send_serial_break(int fd, std::uint32_t break_ms,
                                                   std::shared_ptr<WakeFd> close_wake);

// Drops what is queued in both directions, so closing does not wait for a held-up line.
void flush_serial_line(int fd);

// "/dev/" + N for each entry N of `class_folder` with a "device" entry whose device node
// exists under `dev_folder`, sorted by bytes. Empty when the folder cannot be read.
std::vector<std::string> list_serial_ports(const std::filesystem::path& class_folder = "/sys/class/tty",
                                           const std::filesystem::path& dev_folder = "/dev");

}  // namespace tarnwick::connection
