// A hostile Telnet host (Python, on loopback) that floods negotiation and never reads, against
// the program's Telnet connection: resident memory of this process before and after a few
// seconds of flood, beside the number of bytes the connection read from the host in the same
// run (from /proc/self/io), as memory grown per megabyte read. "naws" repeats DO NAWS (answered
// once), "toggle" turns ECHO on and off (each one answered, so the queue of answers reaches its
// bound and the connection stops reading).
#include "connection/connection_thread.hpp"
#include "connection/telnet.hpp"
#include "support/telnet_flooder.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

using namespace tarnwick;

// A field of a /proc/self file ("VmRSS:" in status, "rchar:" in io) as a number.
double proc_field(const char* file, const std::string& name) {
    std::ifstream in(file);
    std::string key;
    double value = 0;
    while (in >> key) {
        if (key == name) {
            in >> value;
            return value;
        }
        in.ignore(4096, '\n');
    }
    return 0;
}

void flood(benchmark::State& state, const char* pattern) {
    for (auto _ : state) {
        testing::TempDir dir;
        testing::BackgroundProcess host;
        auto port = testing::start_telnet_flooder(host, dir, pattern);
        if (!port) {
            state.SkipWithError("python3 (package python3) did not start the flooding host");
            return;
        }
        const double rss_before = proc_field("/proc/self/status", "VmRSS:");
        const double read_before = proc_field("/proc/self/io", "rchar:");
        connection::ConnectRequest request;
        request.profile.protocol = config::Protocol::Telnet;
        request.profile.hostname = "127.0.0.1";
        request.profile.port = static_cast<std::uint16_t>(*port);
        auto [tab, events] = base::channel<connection::ConnectionEvent>();
        connection::start_connection(std::move(request), std::move(tab));
        auto connected = events.recv_for(std::chrono::seconds(10));
        if (!connected || !std::holds_alternative<connection::Connected>(*connected)) {
            state.SkipWithError("no connection to the flooding host");
            return;
        }
        connection::ConnectionHandle handle = std::move(std::get<connection::Connected>(*connected).handle);
        // The measurement is the memory after a fixed stretch of flood, so the wait is the point.
        double rss_peak = rss_before;
        for (int tenth = 0; tenth < 50; ++tenth) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            rss_peak = std::max(rss_peak, proc_field("/proc/self/status", "VmRSS:"));
            while (events.try_recv()) {
            }
        }
        const double read_mb = (proc_field("/proc/self/io", "rchar:") - read_before) / 1048576.0;
        const double grown_mb = (rss_peak - rss_before) / 1024.0;
        state.counters["read_MB"] = read_mb;
        state.counters["rss_grown_MB"] = grown_mb;
        state.counters["grown_per_read_MB"] = read_mb > 0 ? grown_mb / read_mb : 0;
        state.counters["queued_answers_KB"] = handle.queue ? handle.queue->answers() / 1024.0 : 0;
        state.counters["host_held_back"] = testing::telnet_flooder_blocked(dir) ? 1 : 0;
        connection::close_connection(handle);
    }
}

void BM_TelnetFloodRepeatedDoNaws(benchmark::State& state) { flood(state, "naws"); }
void BM_TelnetFloodEchoToggles(benchmark::State& state) { flood(state, "toggle"); }

BENCHMARK(BM_TelnetFloodRepeatedDoNaws)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TelnetFloodEchoToggles)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
