// The kernel's termios2 names come from <asm/termbits.h>, which cannot share a file with
// <termios.h>; nothing here includes the latter.
#include "connection/connection_thread.hpp"
#include "connection/serial_line.hpp"

#include "loopback.hpp"
#include "started.hpp"
#include "support/fixtures.hpp"

#include <asm/termbits.h>
#include <fcntl.h>
#include <numeric>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tarnwick::connection {
namespace {

using config::FlowControl;
using config::Parity;
using config::StopBits;

// Starting from default_profile leaves every serial setting at its default, with only the device
// set.
config::SessionProfile serial_profile(std::string device) {
    config::SessionProfile profile = config::default_profile();
    profile.protocol = config::Protocol::Serial;
    profile.device = std::move(device);
    return profile;
}

TEST(SerialLine, LineSettingsTable) {
    struct Row {
        std::uint8_t data_bits;
        Parity parity;
        StopBits stop_bits;
        FlowControl flow;
        std::uint32_t control;  // of CSIZE, PARENB, PARODD, CMSPAR, CSTOPB, CRTSCTS
        std::uint32_t input;    // of IXON, IXOFF, IXANY
    };
    // Data bits of 9 and 4 both fall back to CS8. Mark parity sets PARODD with CMSPAR, and Space
    // sets CMSPAR alone. XonXoff sets IXON and IXOFF but never IXANY.
    const Row rows[] = {
        {8, Parity::None, StopBits::One, FlowControl::None, CS8, 0},
        {9, Parity::None, StopBits::One, FlowControl::None, CS8, 0},
        {4, Parity::None, StopBits::One, FlowControl::None, CS8, 0},
        {5, Parity::Odd, StopBits::Two, FlowControl::None, CS5 | PARENB | PARODD | CSTOPB, 0},
        {6, Parity::Even, StopBits::One, FlowControl::RtsCts, CS6 | PARENB | CRTSCTS, 0},
        {7, Parity::Mark, StopBits::One, FlowControl::XonXoff, CS7 | PARENB | PARODD | CMSPAR, IXON | IXOFF},
        {8, Parity::Space, StopBits::Two, FlowControl::None, CS8 | PARENB | CMSPAR | CSTOPB, 0},
    };
    const std::uint32_t control_mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    // Each row is applied once to flags that start all clear and once to flags that start all set.
    // Every bit the function controls must therefore be set or cleared on purpose, not left over
    // from the input.
    for (std::uint32_t start : {0u, ~0u}) {
        SerialLineFlags before;
        before.input = before.output = before.control = before.local = start;
        before.chars.fill(start ? 0xFF : 0);
        before.input_speed = before.output_speed = 9600;
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::Message() << "start " << start << " bits " << int(row.data_bits) << " parity "
                                            << int(row.parity));
            config::SessionProfile profile = serial_profile("/dev/null");
            profile.data_bits = row.data_bits;
            profile.parity = row.parity;
            profile.stop_bits = row.stop_bits;
            profile.flow = row.flow;
            // 250000 has no B constant, so the exact number must go into input_speed and
            // output_speed together with BOTHER.
            profile.baud = 250000;
            SerialLineFlags after = apply_serial_settings(before, profile);
            EXPECT_EQ(after.control & control_mask, row.control);
            EXPECT_EQ(after.input & (IXON | IXOFF | IXANY), row.input);
            // BOTHER is set for output in CBAUD and, shifted by IBSHIFT, for input in CIBAUD, so
            // both directions use the exact speeds.
            EXPECT_EQ(after.control & (CBAUD | CIBAUD), BOTHER | (BOTHER << IBSHIFT));
            EXPECT_EQ(after.control & (CREAD | CLOCAL), static_cast<std::uint32_t>(CREAD | CLOCAL));
            EXPECT_EQ(after.input_speed, 250000u);
            EXPECT_EQ(after.output_speed, 250000u);
            // VMIN 1 with VTIME 0 makes a read wait for at least one byte, with no timer.
            EXPECT_EQ(after.chars[VMIN], 1);
            EXPECT_EQ(after.chars[VTIME], 0);
            // Raw mode: no break handling, stripping or CR/NL mapping on input, no output
            // processing, and no signals, line editing or echo.
            EXPECT_EQ(after.input & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL), 0u);
            EXPECT_EQ(after.output & OPOST, 0u);
            EXPECT_EQ(after.local & (ISIG | ICANON | ECHO | ECHONL | IEXTEN), 0u);
            // What is not named keeps its value.
            EXPECT_EQ(after.control & HUPCL, start & HUPCL);
            EXPECT_EQ(after.input & IUTF8, start & IUTF8);
            EXPECT_EQ(after.output & ONLCR, start & ONLCR);
            EXPECT_EQ(after.chars[VINTR], before.chars[VINTR]);
        }
    }
}

TEST(SerialLine, BreakLengthAndARefusedBreak) {
    using std::chrono::milliseconds;
    // The break length is clamped between 1 ms and 10000 ms: 0 becomes 1 and 60000 becomes 10000.
    EXPECT_EQ(serial_break_length(0), milliseconds(1));
    EXPECT_EQ(serial_break_length(250), milliseconds(250));
    EXPECT_EQ(serial_break_length(60000), milliseconds(10000));
    // A descriptor that is no terminal refuses the break; the caller gets the system's text.
    ConnectionHandle handle;
    handle.kind.value = ConnectionKind::Serial{UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC))};
    auto refused = send_break(handle, 250);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Inappropriate ioctl for device");
}

TEST(SerialLine, ListsDevicesOfAFakeClassFolder) {
    testing::TempDir root;
    const auto tty = root / "class";
    const auto dev = root / "dev";
    for (std::string name : {"ttyUSB0", "ttyS2", "ttyS10", "tty1", "ttyS3", "ttyS4"}) {
        std::filesystem::create_directories(tty / name);
        // ttyS3 gets a class folder but no node under dev.
        if (name != "ttyS3") root.write("dev/" + name, "");
    }
    std::filesystem::create_directories(root / "devices/usb0");
    std::filesystem::create_directories(tty / "ttyS10/device");
    std::filesystem::create_directory_symlink(root / "devices/usb0", tty / "ttyUSB0/device");
    std::filesystem::create_directories(tty / "ttyS2/device");
    std::filesystem::create_directories(tty / "ttyS3/device");                  // no device node
    std::filesystem::create_directory_symlink(root / "gone", tty / "ttyS4/device");  // a dangling link
    // A port is listed only if its class folder has a device entry that exists and it has a node
    // under dev. tty1 has no device entry, ttyS3 no node, and ttyS4 a dangling link, so all three
    // are left out. The list is sorted as strings, which puts ttyS10 before ttyS2.
    EXPECT_EQ(list_serial_ports(tty, dev),
              (std::vector<std::string>{(dev / "ttyS10").string(), (dev / "ttyS2").string(),
                                        (dev / "ttyUSB0").string()}));
    // A missing class folder gives an empty list, not an error.
    EXPECT_TRUE(list_serial_ports(root / "missing", dev).empty());
}

// A socat pseudo-terminal pair: the session opens A, the test plays the far end on B.
class PeerSerial : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::require_program("socat", "socat").empty()) GTEST_SKIP();
        a_ = (dir_ / "A").string();
        b_ = (dir_ / "B").string();
        // socat makes two linked pseudo-terminals in raw mode without echo, reachable through the
        // A and B links in the test folder.
        ASSERT_TRUE(socat_.start({"socat", "-d", "-d", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_}, {}, dir_ / "socat.log"));
        // socat creates the links after it starts, so the test waits for both.
        ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(a_) && std::filesystem::exists(b_); }));
        // O_NOCTTY keeps the far end from becoming this process's controlling terminal.
        far_.reset(::open(b_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(far_.valid());
    }

    ConnectionHandle connect(config::SessionProfile profile) {
        // The receiver is kept in events_ so Data events can still be read after the handle is
        // returned.
        auto session = testing::start_and_connect(std::move(profile));
        events_ = std::move(session.events);
        return std::move(session.handle);
    }

    std::string fail(config::SessionProfile profile) {
        auto [tab, events] = base::channel<ConnectionEvent>();
        ConnectRequest request;
        request.profile = std::move(profile);
        start_connection(std::move(request), std::move(tab));
        auto failed = testing::next_event(events);
        EXPECT_TRUE(failed && std::holds_alternative<Failed>(*failed));
        // If some other event came instead, the failure is recorded and an empty string is
        // returned.
        return failed && std::holds_alternative<Failed>(*failed) ? std::get<Failed>(*failed).text : "";
    }

    termios2 line_settings() const {
        // This descriptor is closed on return, so it never adds to descriptors_on_line.
        UniqueFd line(::open(a_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        termios2 settings{};
        EXPECT_EQ(ioctl(line.get(), TCGETS2, &settings), 0);
        return settings;
    }

    void far_write(const Bytes& bytes) const {
        ASSERT_EQ(::write(far_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    Bytes far_read(std::size_t count) const {
        Bytes out;
        std::uint8_t buffer[4096];
        while (out.size() < count) {
            pollfd in{far_.get(), POLLIN, 0};
            // Stops after 10 s of silence or at end of file and returns what came, possibly short,
            // so the caller's comparison shows the shortfall.
            if (poll(&in, 1, 10000) <= 0) break;
            ssize_t n = ::read(far_.get(), buffer, std::min(sizeof buffer, count - out.size()));
            if (n <= 0) break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    // Reads what reached the far end until it has been quiet for a while: bytes that got out
    // before a flow stop took hold would otherwise fill the far end and stall the relay between
    // the two ends, and with it everything sent the other way.
    void far_drain() const {
        std::uint8_t buffer[4096];
        for (;;) {
            pollfd in{far_.get(), POLLIN, 0};
            // 300 ms without data counts as quiet.
            if (poll(&in, 1, 300) <= 0 || ::read(far_.get(), buffer, sizeof buffer) <= 0) return;
        }
    }

    // How many descriptors of this process still point at the session's device.
    int descriptors_on_line() const {
        std::error_code error;
        // /proc/self/fd links name the pseudo-terminal device itself, so the A link is resolved to
        // that path before comparing.
        auto target = std::filesystem::canonical(a_, error);
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            std::error_code unreadable;
            // An entry that cannot be read, such as one closed during the listing, gives an empty
            // path and is not counted.
            if (std::filesystem::read_symlink(entry.path(), unreadable) == target) ++count;
        }
        return count;
    }

    testing::TempDir dir_;
    std::string a_;
    std::string b_;
    testing::BackgroundProcess socat_;
    UniqueFd far_;
    base::Receiver<ConnectionEvent> events_;
};

TEST_F(PeerSerial, EveryByteBothWaysAtAnExactSpeed) {
    {
        // Leave the line at 9600 in, as another program might; the session must set both.
        UniqueFd line(::open(a_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        termios2 settings{};
        ASSERT_EQ(ioctl(line.get(), TCGETS2, &settings), 0);
        settings.c_cflag &= ~(CBAUD | CIBAUD);
        // Output is set to 19200 and input to 9600 with the B constants, which differ from each
        // other and from the speed the session asks for.
        settings.c_cflag |= B19200 | (B9600 << IBSHIFT);
        ASSERT_EQ(ioctl(line.get(), TCSETS2, &settings), 0);
        ASSERT_EQ(line_settings().c_ispeed, 9600u);
    }
    // The padded name still opens, so the device name is trimmed before the open.
    config::SessionProfile profile = serial_profile(" " + a_ + " ");
    profile.baud = 250000;
    ConnectionHandle handle = connect(profile);
    EXPECT_TRUE(std::holds_alternative<ConnectionKind::Serial>(handle.kind.value));
    termios2 settings = line_settings();
    EXPECT_EQ(settings.c_ospeed, 250000u);
    EXPECT_EQ(settings.c_ispeed, 250000u);

    Bytes all(256);
    std::iota(all.begin(), all.end(), 0);
    far_write(all);
    EXPECT_EQ(testing::collect_data(events_, 256), all);
    write_connection_text(handle, all);
    EXPECT_EQ(far_read(256), all);
    // send_break succeeds on a pseudo-terminal, unlike the /dev/null descriptor in the break test.
    EXPECT_TRUE(send_break(handle, 0));
}

TEST_F(PeerSerial, FlowControlFlags) {
    config::SessionProfile profile = serial_profile(a_);
    profile.flow = FlowControl::RtsCts;
    {
        ConnectionHandle handle = connect(profile);
        // This handle's scope ends before the next connect, so the next session opens the same
        // line afterwards.
        EXPECT_TRUE(line_settings().c_cflag & CRTSCTS);
    }
    profile.flow = FlowControl::XonXoff;
    ConnectionHandle handle = connect(profile);
    termios2 settings = line_settings();
    // XonXoff must clear the CRTSCTS that the previous session set on the same line.
    EXPECT_FALSE(settings.c_cflag & CRTSCTS);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY), static_cast<tcflag_t>(IXON | IXOFF));
}

TEST_F(PeerSerial, RefusedSettingsAndNames) {
    config::SessionProfile profile = serial_profile(a_);
    profile.stop_bits = StopBits::OnePointFive;
    EXPECT_EQ(fail(profile), "1.5 stop bits are not supported by Linux serial drivers; use 1 or 2.");
    // The open trims the name, which still does not exist, while the error text keeps the name as
    // given, hence the two spaces.
    EXPECT_EQ(fail(serial_profile(" /nonexistent/ttyX")), "Cannot open  /nonexistent/ttyX: No such file or directory");
    // A name with an embedded NUL cannot be passed to open, so it is refused with its own text.
    EXPECT_EQ(fail(serial_profile(a_ + std::string(1, '\0'))), "The serial device name is not valid.");
    // None of the refused attempts leaves a descriptor on the line.
    EXPECT_EQ(descriptors_on_line(), 0);
}

TEST_F(PeerSerial, CloseFreesTheLineAndAReconnectGetsEveryByte) {
    config::SessionProfile profile = serial_profile(a_);
    {
        // An idle writer lets its duplicate go too while the tab still holds the handle.
        ConnectionHandle handle = connect(profile);
        close_connection(handle);
        // One descriptor remains after the close until the handle leaves scope. The count then
        // reaches 0, as checked after the second block.
        EXPECT_TRUE(testing::wait_until([&] { return descriptors_on_line() == 1; }));
    }
    profile.flow = FlowControl::XonXoff;
    {
        ConnectionHandle handle = connect(profile);
        // Hold the session's output with XOFF and queue more than the line takes, so the
        // writer waits for room when the close comes.
        far_write(Bytes{0x13});
        // A mebibyte of output, far more than the line buffers, keeps the writer blocked on the
        // held line.
        write_connection(handle, Bytes(1 << 20, 'x'));
        ASSERT_TRUE(send_break(handle, 10000));
        close_connection(handle);
        EXPECT_TRUE(testing::wait_until([&] { return descriptors_on_line() == 1; }));
    }
    EXPECT_TRUE(testing::wait_until([&] { return descriptors_on_line() == 0; }));
    // Bytes that got out before the XOFF took hold are read away so the relay is free for the next
    // session.
    far_drain();

    profile.flow = FlowControl::None;
    // A fresh session without flow control must receive every byte, even though an earlier session
    // on this line was stopped by XOFF.
    ConnectionHandle handle = connect(profile);
    far_write(testing::bytes_of("abc"));
    EXPECT_EQ(testing::text_of(testing::collect_data(events_, 3)), "abc");
}

}  // namespace
}  // namespace tarnwick::connection
