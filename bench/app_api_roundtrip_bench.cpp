// Application-API round trips per second with real python3 clients (one connection per
// request, as the client modules do), 1 and 8 clients at once, for "tabs" and "stream", served
// by the program's background thread; measured in the same run against a python3 Unix-socket
// server that answers each line with a fixed line (the floor any server in this shape has).
// Reports both rates and their ratio (goal: at least 0.5).
#include "app/application.hpp"
#include "base/process.hpp"
#include "tab/tab.hpp"
#include "../tests/support/recording_toolkit.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

constexpr int kRequestsPerClient = 300;

constexpr const char* kClientPy = R"PY(
import json, socket, sys, time
path, token, op, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
req = (json.dumps({"op": op, "token": token, "tab": "1", "position": 0}) + "\n").encode()
start = time.monotonic()
for i in range(n):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.sendall(req)
    data = b""
    while not data.endswith(b"\n"):
        piece = s.recv(65536)
        if not piece:
            sys.exit("closed unanswered")
        data += piece
    s.close()
print(n / (time.monotonic() - start))
)PY";

constexpr const char* kEchoPy = R"PY(
import socketserver, sys
class Answer(socketserver.StreamRequestHandler):
    def handle(self):
        self.rfile.readline()
        self.wfile.write(b'{"ok":true,"result":{}}\n')
class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True
Server(sys.argv[1], Answer).serve_forever()
)PY";

// Requests per second of `clients` python3 clients together (each measures its own loop).
double round_trips(const std::string& path, const std::string& token, const std::string& op, int clients) {
    std::vector<std::future<double>> runs;
    for (int i = 0; i < clients; ++i) {
        runs.push_back(std::async(std::launch::async, [&] {
            base::ProcessSpec spec;
            spec.argv = {"python3", "-S", "-c", kClientPy, path, token, op, std::to_string(kRequestsPerClient)};
            spec.time_limit = std::chrono::minutes(5);
            auto result = base::run_process(spec);
            if (!result || !result->success()) return 0.0;
            return std::stod(result->out);
        }));
    }
    double total = 0;
    for (auto& run : runs) total += run.get();
    return total;
}

void api_roundtrip(benchmark::State& state) {
    if (!base::find_program("python3")) return state.SkipWithError("python3 (package python3) is missing");
    testing::RecordingToolkit toolkit;
    app::StartOptions options;
    options.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
    app::Application application(std::move(options), toolkit);
    std::string path, token;
    application.with_state([&](app::AppState& s) {
        // A tab whose connection never starts: "stream" reads its (empty) output at once.
        tab::TabServices services;
        services.start_connection = [](connection::ConnectRequest, base::Sender<connection::ConnectionEvent>) {};
        auto profile = config::default_profile();
        profile.protocol = config::Protocol::Raw;
        profile.hostname = "127.0.0.1";
        auto made = tab::create_tab(profile, "", "", 80, 24, services);
        if (made) app::add_tab(s, std::move(*made));
        if (s.script_host.environment) {
            path = s.script_host.environment->socket_path;
            token = s.script_host.environment->token;
        }
    });
    if (path.empty()) return state.SkipWithError("the API server did not start");

    const fs::path echo_path = fs::temp_directory_path() / ("tarnwick-echo-" + std::to_string(::getpid()) + ".sock");
    fs::remove(echo_path);
    base::ProcessSpec echo_spec;
    echo_spec.argv = {"python3", "-S", "-c", kEchoPy, echo_path.string()};
    echo_spec.capture_stdout = false;
    echo_spec.capture_stderr = false;
    auto echo = base::spawn_process(echo_spec);
    if (!echo) return state.SkipWithError("the python3 echo server did not start");
    for (int i = 0; i < 600 && !fs::exists(echo_path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const int clients = int(state.range(0));
    for (auto _ : state) {
        for (const char* op : {"tabs", "stream"}) {
            const double ours = round_trips(path, token, op, clients);
            const double floor = round_trips(echo_path.string(), "", op, clients);
            state.counters[std::string(op) + "_per_s"] = ours;
            state.counters[std::string(op) + "_echo_per_s"] = floor;
            state.counters[std::string(op) + "_ratio"] = floor > 0 ? ours / floor : 0;
        }
    }
    base::end_process_group(echo->pid);
    fs::remove(echo_path);
}

}  // namespace

BENCHMARK(api_roundtrip)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
