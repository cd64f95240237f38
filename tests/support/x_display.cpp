#include "support/x_display.hpp"

#include "support/fixtures.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace tarnwick::testing {

namespace {

struct PrivateDisplay {
    BackgroundProcess server;
};

std::expected<std::string, std::string> start_display(PrivateDisplay& display) {
    std::string xvfb = require_program("Xvfb", "xvfb");
    if (xvfb.empty()) return std::unexpected(std::string("Xvfb is missing"));
    // -displayfd lets the server pick a free display number and tell us which; setpriv makes
    // it die with us so a crashed test leaves no server behind.
    TempDir dir;
    std::filesystem::path number_file = dir / "display";
    std::string command = "exec " + xvfb + " -displayfd 3 -nolisten tcp -screen 0 1920x1200x24 3>'" +
                          number_file.string() + "'";
    if (!display.server.start({"setpriv", "--pdeathsig", "KILL", "sh", "-c", command}))
        return std::unexpected(std::string("Xvfb did not start"));
    std::string number;
    bool ready = wait_until([&] {
        std::string text = read_text(number_file);
        if (text.empty() || text.back() != '\n') return false;
        number = text.substr(0, text.size() - 1);
        return true;
    });
    if (!ready) return std::unexpected(std::string("Xvfb did not say its display"));
    return ":" + number;
}

}  // namespace

std::expected<std::string, std::string> use_private_x_display() {
    static std::once_flag once;
    static std::expected<std::string, std::string> result;
    // Never destroyed before exit: the server must outlive every window the tests open.
    static PrivateDisplay* display = nullptr;
    std::call_once(once, [] {
        display = new PrivateDisplay();
        result = start_display(*display);
        if (result) setenv("DISPLAY", result->c_str(), 1);
    });
    return result;
}

}  // namespace tarnwick::testing
