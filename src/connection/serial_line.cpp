// The kernel's termios2 lives in <asm/termbits.h>, which cannot share a file with <termios.h>:
// everything that needs it stays in this file.
#include "connection/serial_line.hpp"

#include "base/utf8.hpp"
#include "connection/io_threads.hpp"

#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tarnwick::connection {

namespace {

using config::FlowControl;
using config::Parity;
using config::StopBits;

// Copies the kernel struct into the portable one; only the first flags.chars.size() control
// characters are taken.
SerialLineFlags from_kernel(const termios2& line) {
    SerialLineFlags flags;
    flags.input = line.c_iflag;
    flags.output = line.c_oflag;
    flags.control = line.c_cflag;
    flags.local = line.c_lflag;
    std::copy_n(line.c_cc, flags.chars.size(), flags.chars.begin());
    flags.input_speed = line.c_ispeed;
    flags.output_speed = line.c_ospeed;
    return flags;
}

// The reverse copy, so that apply_serial_settings can work on SerialLineFlags without the kernel
// header.
void to_kernel(const SerialLineFlags& flags, termios2& line) {
    line.c_iflag = flags.input;
    line.c_oflag = flags.output;
    line.c_cflag = flags.control;
    line.c_lflag = flags.local;
    std::copy_n(flags.chars.begin(), flags.chars.size(), line.c_cc);
    line.c_ispeed = flags.input_speed;
    line.c_ospeed = flags.output_speed;
}

// Writes queued buffers whole; waits for room together with the close wake, so a line held
// by flow control never keeps this thread (and its descriptor) alive after a close.
void run_serial_writer(base::Receiver<Bytes> queue, UniqueFd line, std::shared_ptr<WakeFd> close_wake) {
    // The thread ends once recv yields nothing, and the line descriptor closes with it.
    while (auto bytes = queue.recv()) {
        std::size_t done = 0;
        while (done < bytes->size()) {
            // Any outcome other than Ready, such as a close, drops the rest of the buffer and ends
            // the thread.
            auto waited = wait_for_source(line.get(), POLLOUT, close_wake.get(), nullptr);
            if (waited.outcome != WaitOutcome::Ready) return;
            // A partial write advances done: of 100 bytes, a write of 60 leaves the next write
            // starting at offset 60 with 40 bytes.
            ssize_t n = ::write(line.get(), bytes->data() + done, bytes->size() - done);
            if (n < 0) {
                // EAGAIN goes back to poll rather than spinning on write.
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }
}

}  // namespace

// Puts the line into raw mode. Input translation, break and parity marking, output processing,
// echo, canonical mode and signal keys are all cleared, and only the profile's choices are added
// back.
SerialLineFlags apply_serial_settings(SerialLineFlags line, const config::SessionProfile& profile) {
    line.input &= ~static_cast<std::uint32_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                              IXANY | IXOFF);
    // XON/XOFF enables both directions; otherwise both stay cleared.
    if (profile.flow == FlowControl::XonXoff) line.input |= IXON | IXOFF;
    line.output &= ~static_cast<std::uint32_t>(OPOST);
    line.local &= ~static_cast<std::uint32_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    // The input speed field too: a line left at another input speed would keep it.
    line.control &= ~static_cast<std::uint32_t>(CSIZE | CSTOPB | CREAD | PARENB | PARODD | CLOCAL | CMSPAR |
                                                CRTSCTS | CBAUD | CIBAUD);
    // Any data-bit count other than 5, 6 or 7, including 8 or an out-of-range value, selects 8
    // bits.
    switch (profile.data_bits) {
        case 5: line.control |= CS5; break;
        case 6: line.control |= CS6; break;
        case 7: line.control |= CS7; break;
        default: line.control |= CS8; break;
    }
    // CREAD turns the receiver on; CLOCAL ignores the modem status lines, so reads do not depend
    // on carrier detect.
    line.control |= CREAD | CLOCAL;
    switch (profile.parity) {
        case Parity::None: break;
        case Parity::Odd: line.control |= PARENB | PARODD; break;
        case Parity::Even: line.control |= PARENB; break;
        // Mark and space parity use CMSPAR (stick parity), with PARODD choosing mark over space.
        case Parity::Mark: line.control |= PARENB | PARODD | CMSPAR; break;
        case Parity::Space: line.control |= PARENB | CMSPAR; break;
    }
    if (profile.stop_bits == StopBits::Two) line.control |= CSTOPB;
    if (profile.flow == FlowControl::RtsCts) line.control |= CRTSCTS;
    // BOTHER in both speed fields makes the kernel take the numeric speeds below, so a rate such
    // as 250000 works as well as the standard ones.
    line.control |= BOTHER | (BOTHER << IBSHIFT);
    // VMIN 1 with VTIME 0 makes a read return as soon as one byte has arrived.
    line.chars[VMIN] = 1;
    line.chars[VTIME] = 0;
    // Both directions get the same speed.
    line.input_speed = profile.baud;
    line.output_speed = profile.baud;
    return line;
}

TransportResult open_serial_port(const ConnectRequest& request, const EventSender& events) {
    const config::SessionProfile& profile = request.profile;
    std::string path(base::trim_unicode(profile.device));
    // A NUL inside the name would cut the path short at c_str.
    if (path.find('\0') != std::string::npos) return std::unexpected(std::string("The serial device name is not valid."));
    // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the port from
    // becoming this program's controlling terminal.
    UniqueFd line(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!line.valid()) return std::unexpected("Cannot open " + profile.device + ": " + system_error_text(errno));
    if (profile.stop_bits == StopBits::OnePointFive)
        return std::unexpected(std::string("1.5 stop bits are not supported by Linux serial drivers; use 1 or 2."));
    termios2 settings{};
    if (ioctl(line.get(), TCGETS2, &settings) != 0)
        return std::unexpected(fmt::format("Cannot set {}: {}", "up the serial port", system_error_text(errno)));
    // A read-modify-write, so that fields apply_serial_settings leaves alone keep their current
    // values.
    to_kernel(apply_serial_settings(from_kernel(settings), profile), settings);
    if (ioctl(line.get(), TCSETS2, &settings) != 0)
        return std::unexpected(fmt::format("Cannot set {}: {}", fmt::format("{} baud", profile.baud),
                                           system_error_text(errno)));
    // The line stays non-blocking: reader and writer wait in poll with the close wake.
    auto for_reader = duplicate_fd(line.get());
    // Each early return closes the line and any earlier duplicate through UniqueFd.
    if (!for_reader.fd.valid()) return std::unexpected(for_reader.error);
    auto for_writer = duplicate_fd(line.get());
    if (!for_writer.fd.valid()) return std::unexpected(for_writer.error);

    auto wake = std::make_shared<WakeFd>();
    spawn_connection_reader(std::move(for_reader.fd), events, wake);
    auto [sender, receiver] = base::channel<Bytes>();
    // The receiver and descriptor are boxed together so the thread lambda is copyable; the thread
    // moves both out.
    auto state = std::make_shared<std::pair<base::Receiver<Bytes>, UniqueFd>>(std::move(receiver),
                                                                             std::move(for_writer.fd));
    spawn_or_abort("connection-writer", "start writer thread", [state, wake] {
        run_serial_writer(std::move(state->first), std::move(state->second), wake);
    });
    ConnectionHandle handle;
    handle.writer = std::move(sender);
    // The handle keeps the original descriptor, which is what a break or a flush later acts on.
    handle.kind.value = ConnectionKind::Serial{std::move(line)};
    handle.raw_cr = true;
    handle.close_wake = std::move(wake);
    return handle;
}

std::chrono::milliseconds serial_break_length(std::uint32_t break_ms) {
    // For example, 0 becomes 1 ms, 250 stays 250 and 25000 becomes 10000.
    return std::chrono::milliseconds(std::clamp<std::uint32_t>(break_ms, 1, 10000));
}

std::expected<void, std::string> send_serial_break(int fd, std::uint32_t break_ms,
                                                   std::shared_ptr<WakeFd> close_wake) {
    // The duplicate is made before the break starts, so a failure here leaves no break set. The
    // thread owns its copy, so it can clear the break even after the handle's descriptor is
    // closed.
    auto for_thread = duplicate_fd(fd);
    if (!for_thread.fd.valid()) return std::unexpected(for_thread.error);
    // TIOCSBRK holds the break until TIOCCBRK clears it.
    if (ioctl(fd, TIOCSBRK) != 0) return std::unexpected(system_error_text(errno));
    auto line = std::make_shared<UniqueFd>(std::move(for_thread.fd));
    const auto length = serial_break_length(break_ms);
    spawn_or_abort("serial-break", "failed to spawn thread", [line, length, close_wake] {
        // A close ends the break early: the line is being let go.
        const auto end = std::chrono::steady_clock::now() + length;
        // Without a close wake the descriptor is -1, which poll ignores, so the loop only waits
        // out the length.
        pollfd closed{close_wake ? close_wake->fd() : -1, POLLIN, 0};
        while (true) {
            // Rounding up keeps a remainder under 1 ms from ending the break early; after EINTR
            // the remaining time is worked out again.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            int ready = poll(&closed, 1, static_cast<int>(left.count()));
            if (ready > 0 || (ready < 0 && errno != EINTR)) break;
        }
        // The break is cleared on every path out of the loop.
        ioctl(line->get(), TIOCCBRK);
    });
    return {};
}

// Discards both unread input and unsent output.
void flush_serial_line(int fd) { ioctl(fd, TCFLSH, TCIOFLUSH); }

// Lists device nodes for entries of class_folder that have a "device" entry and a node of the same
// name in dev_folder. For example, a ttyS0 entry with a device link and an existing /dev/ttyS0
// gives "/dev/ttyS0".
std::vector<std::string> list_serial_ports(const std::filesystem::path& class_folder,
                                           const std::filesystem::path& dev_folder) {
    std::vector<std::string> ports;
    std::error_code error;
    std::filesystem::directory_iterator entries(class_folder, error);
    // A missing or unreadable class folder yields an empty list.
    if (error) return ports;
    for (const auto& entry : entries) {
        std::string name = base::decode_utf8_lossy(entry.path().filename().native());
        std::error_code missing;
        if (!std::filesystem::exists(entry.path() / "device", missing)) continue;
        std::filesystem::path node = dev_folder / entry.path().filename();
        if (!std::filesystem::exists(node, missing)) continue;
        ports.push_back((dev_folder / name).string());
    }
    // The sort is plain text order, so "/dev/ttyS10" comes before "/dev/ttyS2".
    std::sort(ports.begin(), ports.end());
    return ports;
}

}  // namespace tarnwick::connection
