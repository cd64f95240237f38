// A real python3 client of the API socket for tests: sends bytes exactly as given (optionally
// shutting its writing side down afterwards) and returns every byte the server sent back.
#pragma once

#include "base/process.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// Reads exchanges from standard input (each: "1" or "0" for shutting the writing side down, the
// length in decimal, a line feed, the bytes) and writes each answer as its length, a line feed
// and the bytes: one python3 start serves a whole table of cases.
inline constexpr const char* kWireClientPy = R"PY(
import socket, sys
path = sys.argv[1]
data = sys.stdin.buffer.read()
out = sys.stdout.buffer
while data:
    head, _, data = data.partition(b"\n")
    shut, size = head[:1] == b"1", int(head[1:])
    sent, data = data[:size], data[size:]
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    try:
        s.sendall(sent)
        if shut:
            s.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    answer = b""
    try:
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            answer += piece
    except OSError:
        pass
    s.close()
    out.write(str(len(answer)).encode() + b"\n" + answer)
out.flush()
)PY";

struct WireExchange {
    std::string sent;
    bool shut_write = false;
};

// The server's answers to each exchange in order ("" where it closed without one). Fails the
// test when python3 is missing.
inline std::vector<std::string> python_wire_exchanges(const std::string& socket_path, const std::vector<WireExchange>& exchanges) {
    std::vector<std::string> answers;
    if (require_program("python3", "python3").empty()) return answers;
    base::ProcessSpec spec;
    spec.argv = {"python3", "-S", "-c", kWireClientPy, socket_path};
    spec.stdin_bytes = std::string();
    for (const WireExchange& e : exchanges)
        *spec.stdin_bytes += (e.shut_write ? "1" : "0") + std::to_string(e.sent.size()) + "\n" + e.sent;
    spec.time_limit = std::chrono::seconds(120);
    auto result = base::run_process(spec);
    if (!result) {
        ADD_FAILURE() << result.error();
        return answers;
    }
    EXPECT_TRUE(result->success()) << result->err;
    std::string_view rest = result->out;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::size_t size = std::stoul(std::string(rest.substr(0, end)));
        answers.emplace_back(rest.substr(end + 1, size));
        rest.remove_prefix(end + 1 + size);
    }
    return answers;
}

// The server's answer to `bytes` alone.
inline std::string python_wire_exchange(const std::string& socket_path, const std::string& bytes, bool shut_write = false) {
    std::vector<std::string> answers = python_wire_exchanges(socket_path, {{bytes, shut_write}});
    return answers.size() == 1 ? answers[0] : "<no answer>";
}

// A python3 module "ask" for test scripts: ask(op, **args) sends one request for the script's
// tab over the API socket of its environment and returns the decoded answer.
inline constexpr const char* kAskPy = R"PY(
import json, os, socket
def ask(op, **args):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(os.environ["TARNWICK_SOCKET"])
    args.update(op=op, token=os.environ["TARNWICK_TOKEN"], tab=os.environ["TARNWICK_TAB"])
    s.sendall(json.dumps(args).encode() + b"\n")
    data = b""
    while not data.endswith(b"\n"):
        piece = s.recv(65536)
        if not piece:
            break
        data += piece
    return json.loads(data)
)PY";

}  // namespace tarnwick::testing
