// FreeRDP's shadow server on a private Xvfb: a real RDP server on 127.0.0.1 that logs users in
// with NLA against a SAM file of its own. Its HOME is a folder of its own too, where it keeps
// the certificate it makes at its first start.
#pragma once

#include "support/fixtures.hpp"
#include "support/x_display.hpp"

#include <expected>
#include <string>

namespace tarnwick::testing {

// Fills the root window of the display with one colour.
bool paint_root_window(const std::string& display, unsigned char red, unsigned char green, unsigned char blue);

class RdpShadow {
public:
    // `security` is "nla" or "tls". Fails naming the package of a missing program.
    std::expected<void, std::string> start(const std::string& user, const std::string& password,
                                           const std::string& security = "nla",
                                           const std::string& screen = "1024x768x24");
    // Ends the server (not the display), e.g. to start it again with another certificate.
    void stop_server() { server_.stop(); }
    // Forgets the server's certificate, so its next start makes a new one.
    void forget_certificate();
    // Starts the server again (after stop_server) on a new port.
    std::expected<void, std::string> restart() { return start_server(security_); }

    int port() const { return port_; }
    const std::string& display() const { return display_; }
    pid_t server_pid() const { return server_.pid(); }

private:
    std::expected<void, std::string> start_server(const std::string& security);

    TempDir home_;
    PrivateDisplay x_;
    BackgroundProcess server_;
    std::string display_;
    std::string security_;
    int port_ = 0;
};

}  // namespace tarnwick::testing
