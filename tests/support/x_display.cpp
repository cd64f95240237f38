#include "support/x_display.hpp"

#include "support/fixtures.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <mutex>

namespace tarnwick::testing {

namespace {

bool socket_accepts(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.erase(text.begin());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

}  // namespace

std::expected<std::string, std::string> start_display(PrivateDisplay& display, const std::string& screen) {
    std::string xvfb = require_program("Xvfb", "xvfb");
    if (xvfb.empty()) return std::unexpected(std::string("Xvfb is missing"));
    // Numbers drawn at random, each checked by the lock file the server writes with its own
    // process id: two test processes starting at once may draw the same number, and Xvfb's
    // -displayfd was seen to report a display that another server held. setpriv makes the
    // server die with us, so a crashed test leaves none behind.
    std::mt19937 draw(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 20; ++attempt) {
        int number = 200 + static_cast<int>(draw() % 800);
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        const std::string socket_path = "/tmp/.X11-unix/X" + std::to_string(number);
        if (std::filesystem::exists(lock)) {
            // A server killed with us (the usual end) leaves its lock and socket: clear them
            // once their process is gone, or the numbers would run out over many runs.
            std::string holder = trimmed(read_text(lock));
            if (holder.empty() || holder.find_first_not_of("0123456789") != std::string::npos ||
                !(kill(std::stoi(holder), 0) != 0 && errno == ESRCH))
                continue;
            std::error_code ignored;
            std::filesystem::remove(lock, ignored);
            std::filesystem::remove(socket_path, ignored);
        }
        std::string command = "exec " + xvfb + " :" + std::to_string(number) +
                              " -nolisten tcp -noreset -screen 0 " + screen + " 2>/dev/null";
        display.server.stop();
        if (!display.server.start({"setpriv", "--pdeathsig", "KILL", "sh", "-c", command}))
            return std::unexpected(std::string("Xvfb did not start"));
        const std::string pid = std::to_string(display.server.pid());
        bool ours = false;
        wait_until([&] {
            if (!display.server.running()) return true;
            ours = trimmed(read_text(lock)) == pid && socket_accepts(socket_path);
            return ours;
        });
        if (ours) return ":" + std::to_string(number);
    }
    return std::unexpected(std::string("no free display for Xvfb"));
}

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
