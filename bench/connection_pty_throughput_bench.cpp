// Received bytes per second from a Local Shell child on a pseudo-terminal to the tab's event
// channel, beside socat copying the same child's output through a pseudo-terminal of its own
// to /dev/null.
#include "base/process.hpp"
#include "connection/connection_thread.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace tarnwick;

constexpr std::size_t kTotal = 256u << 20;

void BM_PtyChildToTabChannel(benchmark::State& state) {
    for (auto _ : state) {
        connection::ConnectRequest request;
        request.profile = config::default_profile();
        request.profile.protocol = config::Protocol::LocalShell;
        request.profile.shell = "/bin/sh";
        request.profile.shell_args = "-c 'exec head -c 256M /dev/zero'";
        request.profile.working_directory = "/";
        auto [tab, events] = base::channel<connection::ConnectionEvent>();
        connection::start_connection(std::move(request), std::move(tab));
        std::size_t received = 0;
        std::optional<connection::ConnectionHandle> handle;
        while (auto event = events.recv()) {
            if (auto* connected = std::get_if<connection::Connected>(&*event)) {
                handle = std::move(connected->handle);
            } else if (auto* data = std::get_if<connection::Data>(&*event)) {
                received += data->bytes.size();
            } else {
                break;
            }
        }
        if (received != kTotal) state.SkipWithError("the stream ended early");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// `rawer` leaves out the output processing that a shell's terminal does (and ours keeps);
// `cooked` is socat on a terminal in the same modes as ours.
void socat_pty(benchmark::State& state, const char* modes) {
    for (auto _ : state) {
        base::ProcessSpec spec;
        spec.argv = {"socat", "-u", std::string("EXEC:head -c 256M /dev/zero,pty") + modes, "/dev/null"};
        auto result = base::run_process(spec);
        if (!result || !result->success()) state.SkipWithError("socat failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_SocatPtyToDevNull(benchmark::State& state) { socat_pty(state, ",rawer"); }
void BM_SocatCookedPtyToDevNull(benchmark::State& state) { socat_pty(state, ""); }

BENCHMARK(BM_SocatPtyToDevNull)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocatCookedPtyToDevNull)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyChildToTabChannel)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
