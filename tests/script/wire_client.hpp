// A real python3 client of the API socket for tests: sends bytes exactly as given (optionally
// shutting its writing side down afterwards) and returns every byte the server sent back.
#pragma once

#include "base/process.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::testing {

inline constexpr const char* kWireClientPy = R"PY(
import socket, sys
path, shut = sys.argv[1], sys.argv[2] == "1"
data = sys.stdin.buffer.read()
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(path)
try:
    s.sendall(data)
    if shut:
        s.shutdown(socket.SHUT_WR)
except OSError:
    pass
out = b""
try:
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        out += piece
except OSError:
    pass
sys.stdout.buffer.write(out)
)PY";

// The server's answer to `bytes` ("" when it closed without one). Fails the test when python3
// is missing.
inline std::string python_wire_exchange(const std::string& socket_path, const std::string& bytes, bool shut_write = false) {
    if (require_program("python3", "python3").empty()) return "<no python3>";
    base::ProcessSpec spec;
    spec.argv = {"python3", "-S", "-c", kWireClientPy, socket_path, shut_write ? "1" : "0"};
    spec.stdin_bytes = bytes;
    spec.time_limit = std::chrono::seconds(60);
    auto result = base::run_process(spec);
    if (!result) {
        ADD_FAILURE() << result.error();
        return "<failed>";
    }
    EXPECT_TRUE(result->success()) << result->err;
    return result->out;
}

}  // namespace tarnwick::testing
