// The Python client module against the running application: `app.GetTabCount()` and
// `Screen.Send` round trips per second, measured in the same run against the same module
// pointed at a python3 Unix-socket server that answers every line with a fixed line (goal: at
// least 0.5 of it); the time from a peer writing a marker to `WaitForString` returning, p50 and
// p99; and the processor time a script waiting for text uses over 10 idle seconds.
#include "app/application.hpp"
#include "app/session_actions.hpp"
#include "base/process.hpp"
#include "script/script_launch.hpp"
#include "../tests/support/recording_toolkit.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// Number of calls of each kind per run of the rates script. The application and the fixed-answer
// server both get this same count, so their two rates can be divided into a ratio.
constexpr int kRoundTrips = 500;
// Number of markers the latency script waits for. The peer writes one marker for each line it
// reads, so marker i answers the i-th "go\r" the script sends.
constexpr int kMarkers = 200;

// Prints one line with two numbers: GetTabCount calls per second, then Screen.Send calls per
// second. Each is n over the elapsed monotonic time of its own loop, and the caller reads them in
// that order.
constexpr const char* kRatesPy = R"PY(
import sys, time
from tarnwick import app
n = int(sys.argv[1])
start = time.monotonic()
for i in range(n):
    app.GetTabCount()
count_rate = n / (time.monotonic() - start)
screen = app.GetScriptTab().Screen
start = time.monotonic()
for i in range(n):
    screen.Send("x")
print(count_rate, n / (time.monotonic() - start))
)PY";

// Reads one line per connection and writes the same JSON line whatever the request was. Its rate
// is therefore the floor set by python3 and the Unix socket alone.
constexpr const char* kFixedAnswerPy = R"PY(
import socketserver, sys
class Answer(socketserver.StreamRequestHandler):
    def handle(self):
        self.rfile.readline()
        self.wfile.write(b'{"ok":true,"result":{"tabs":[],"sent":true,"streamEnd":0}}\n')
class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True
Server(sys.argv[1], Answer).serve_forever()
)PY";

// The peer: for each line it reads it writes a marker after a short pause and notes the
// (system-wide monotonic) time it wrote it.
constexpr const char* kMarkerPeerPy = R"PY(
import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
conn, _ = server.accept()
times = open(sys.argv[1], "w")
data = b""
i = 0
while True:
    piece = conn.recv(65536)
    if not piece:
        break
    data += piece
    while b"\n" in data or b"\r" in data:
        cut = min(x for x in (data.find(b"\n"), data.find(b"\r")) if x >= 0)
        data = data[cut + 1:]
        time.sleep(0.01)
        conn.sendall(b"noise M%d!" % i)
        times.write("%f\n" % time.monotonic())
        times.flush()
        i += 1
)PY";

// Prints the idle processor seconds on its first line and every WaitForString return time on its
// second. The 10-second wait for "never" runs while no marker arrives. "M%d!" must match the
// peer's "noise M%d!".
constexpr const char* kLatencyPy = R"PY(
import resource, sys, time
from tarnwick import app
n = int(sys.argv[1])
screen = app.GetScriptTab().Screen
returned = []
for i in range(n):
    screen.Send("go\r")
    screen.WaitForString("M%d!" % i, 30)
    returned.append(time.monotonic())
before = resource.getrusage(resource.RUSAGE_SELF)
screen.WaitForString("never", 10)
after = resource.getrusage(resource.RUSAGE_SELF)
print(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
print(" ".join("%f" % t for t in returned))
)PY";

// Runs python3 -c with the script first and then its arguments, under env, with a five-minute
// limit. If the run cannot start, it returns a default ProcessResult, and the number reads below
// then leave their counters at 0.
base::ProcessResult run_python(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env) {
    base::ProcessSpec spec;
    spec.argv = {"python3", "-c"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = env;
    spec.time_limit = std::chrono::minutes(5);
    auto result = base::run_process(spec);
    return result ? *result : base::ProcessResult{};
}

// Nearest rank at index floor(p·n), clamped to the last element; an empty input gives 0. For
// example, 200 delays give index 100 at p = 0.5 and index 198 at p = 0.99. Taking the vector by
// value sorts a copy and leaves the caller's order alone.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

void api_python(benchmark::State& state) {
    if (!base::find_program("python3")) return state.SkipWithError("python3 (package python3) is missing");
    // The process id in the folder name keeps simultaneous runs from sharing the times file or the
    // socket.
    const fs::path dir = fs::temp_directory_path() / ("tarnwick-pybench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // The marker peer, on a port it chose.
    base::ProcessSpec peer_spec;
    // The peer prints the port it chose and appends one time per marker to dir/times.
    peer_spec.argv = {"python3", "-c", kMarkerPeerPy, (dir / "times").string()};
    peer_spec.capture_stderr = false;
    auto peer = base::spawn_process(peer_spec);
    if (!peer) return state.SkipWithError("the python3 peer did not start");
    std::string port_line;
    // Reads one byte at a time and stops at the newline, so nothing after the port line is taken
    // from the peer's output.
    for (char c; ::read(peer->stdout_fd, &c, 1) == 1 && c != '\n';) port_line += c;

    testing::RecordingToolkit toolkit;
    app::StartOptions options;
    // A settings writer that keeps nothing, so the run writes no settings.
    options.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
    app::Application application(std::move(options), toolkit);
    std::string path, token, python_dir;
    // Connects a Raw tab to the peer and copies the API socket path, token and Python folder out
    // of the state for use outside with_state.
    application.with_state([&](app::AppState& s) {
        auto profile = config::default_profile();
        profile.protocol = config::Protocol::Raw;
        profile.hostname = "127.0.0.1";
        profile.port = std::uint16_t(std::stoi(port_line));
        (void)app::connect_profile(s, profile);
        if (s.script_host.environment) {
            path = s.script_host.environment->socket_path;
            token = s.script_host.environment->token;
            python_dir = s.script_host.environment->python_dir;
        }
    });
    if (path.empty()) return state.SkipWithError("the API server did not start");
    // Every operation measured here is one the background thread serves; no frames are needed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the tab connects

    const fs::path fixed = dir / "fixed.sock";
    base::ProcessSpec fixed_spec;
    fixed_spec.argv = {"python3", "-S", "-c", kFixedAnswerPy, fixed.string()};
    fixed_spec.capture_stdout = false;
    fixed_spec.capture_stderr = false;
    auto fixed_server = base::spawn_process(fixed_spec);
    // Waits up to 600 × 50 ms = 30 s for the socket file to appear and carries on even if it never
    // does; the fixed rates then read 0 and both ratios fall back to 0.
    for (int i = 0; i < 600 && !fs::exists(fixed); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Only the socket differs between the two targets; the module folder, token and tab are the
    // same for both.
    auto env_for = [&](const std::string& socket) {
        return std::map<std::string, std::optional<std::string>>{
            {"PYTHONPATH", python_dir}, {"TARNWICK_SOCKET", socket}, {"TARNWICK_TOKEN", token}, {"TARNWICK_TAB", "1"}};
    };
    for (auto _ : state) {
        std::istringstream ours(run_python({kRatesPy, std::to_string(kRoundTrips)}, env_for(path)).out);
        std::istringstream floor(run_python({kRatesPy, std::to_string(kRoundTrips)}, env_for(fixed.string())).out);
        double count = 0, send = 0, count_floor = 0, send_floor = 0;
        ours >> count >> send;
        floor >> count_floor >> send_floor;
        state.counters["GetTabCount_per_s"] = count;
        state.counters["GetTabCount_fixed_per_s"] = count_floor;
        // A floor of 0 means the fixed run produced no rate, so the ratio is reported as 0 instead
        // of being divided by zero.
        state.counters["GetTabCount_ratio"] = count_floor > 0 ? count / count_floor : 0;
        state.counters["Send_per_s"] = send;
        state.counters["Send_fixed_per_s"] = send_floor;
        state.counters["Send_ratio"] = send_floor > 0 ? send / send_floor : 0;

        std::istringstream latency(run_python({kLatencyPy, std::to_string(kMarkers)}, env_for(path)).out);
        double idle_cpu = 0;
        latency >> idle_cpu;
        std::vector<double> returned;
        for (double t; latency >> t;) returned.push_back(t);
        // Read only after the latency script has finished, so every marker time the peer wrote is
        // already in the file.
        std::ifstream times_file(dir / "times");
        std::vector<double> written;
        for (double t; times_file >> t;) written.push_back(t);
        std::vector<double> delays;
        // Pairs the i-th return with the i-th write. Both come from time.monotonic on the same
        // machine, so the difference is meaningful; for example, written 12.3000 and returned
        // 12.3021 gives 2.1 ms. Any extra entries on either side are dropped.
        for (std::size_t i = 0; i < std::min(returned.size(), written.size()); ++i) delays.push_back((returned[i] - written[i]) * 1000);
        state.counters["marker_to_wait_p50_ms"] = percentile(delays, 0.5);
        state.counters["marker_to_wait_p99_ms"] = percentile(delays, 0.99);
        state.counters["idle_wait_cpu_s_per_10s"] = idle_cpu;
    }
    // The fixed server may not have started, so its group is ended only when it exists.
    if (fixed_server) base::end_process_group(fixed_server->pid);
    base::end_process_group(peer->pid);
    fs::remove_all(dir);
}

}  // namespace

// One iteration in real time, measured in seconds: each iteration runs three python3 scripts,
// including the 10-second idle wait.
BENCHMARK(api_python)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
