// A hostile Telnet host in Python: it listens on a free loopback port, sends one negotiation
// pattern over and over as fast as the connection takes it, and never reads. It writes its
// port first, then "blocked <bytes sent>" once nothing more was taken for two seconds (the
// program stopped reading), and "flowing" whenever sending starts again.
#pragma once

#include "support/fixtures.hpp"

#include <charconv>
#include <optional>
#include <string>

namespace tarnwick::testing {

inline constexpr const char* kTelnetFlooderScript = R"PY(
import select, socket, sys
patterns = {
    # A repeated request to turn on an option that is already on.
    "naws": bytes([255, 253, 31]),
    # The echo option turned on and off again: each command changes the state.
    "toggle": bytes([255, 251, 1, 255, 252, 1]),
}
chunk = patterns[sys.argv[1]] * 8192
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
# Small buffers on the host's side, so that what the program sends fills them soon.
server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
server.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
conn, _ = server.accept()
conn.setblocking(False)
sent = 0
blocked = False
while True:
    _, ready, _ = select.select([], [conn], [], 2.0)
    if not ready:
        if not blocked:
            print("blocked", sent, flush=True)
            blocked = True
        continue
    try:
        n = conn.send(chunk)
    except BlockingIOError:
        continue
    except OSError:
        break
    sent += n
    if blocked:
        print("flowing", flush=True)
        blocked = False
)PY";

// Starts the flooder with `pattern` ("naws" or "toggle"); its port, or nullopt when
// python3 is missing or it did not start.
inline std::optional<int> start_telnet_flooder(BackgroundProcess& process, const TempDir& dir,
                                               const std::string& pattern) {
    const std::string python = require_program("python3", "python3");
    if (python.empty()) return std::nullopt;
    auto script = dir.write("flooder.py", kTelnetFlooderScript);
    if (!process.start({python, script.string(), pattern}, {}, dir / "flooder.log")) return std::nullopt;
    int port = 0;
    bool started = wait_until([&] {
        std::string text = read_text(dir / "flooder.log");
        auto end = text.find('\n');
        if (end == std::string::npos) return false;
        return std::from_chars(text.data(), text.data() + end, port).ec == std::errc();
    });
    if (!started) return std::nullopt;
    return port;
}

// True once the flooder has reported that nothing more was taken from it.
inline bool telnet_flooder_blocked(const TempDir& dir) {
    std::string text = read_text(dir / "flooder.log");
    auto at = text.rfind("blocked");
    return at != std::string::npos && text.find("flowing", at) == std::string::npos;
}

}  // namespace tarnwick::testing
