// Ymodem upload from a tab as the application runs it (its background thread polls the tab:
// on a wake from the connection, at the tab's next deadline, or after the idle time) to lrzsz's
// rb on the tab's own pseudo-terminal: a Local Shell tab whose shell is a script that runs rb.
// The yardstick is sb -k to rb through one socat pseudo-terminal. Each runs a big file (16 MiB
// of random bytes, or TARNWICK_BENCH_MIB) and a 1 KiB file; the rate is the size difference
// over the time difference, so start-up and fixed waits cancel out. One run each.
#include "app/application.hpp"
#include "../tests/support/recording_toolkit.hpp"
#include "../tests/support/transfer_pump.hpp"
#include "tab/tab_transfers.hpp"
#include "transfer/xymodem_engine.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace tarnwick;
using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

namespace {

// A fresh folder per run with the file to send in it and an empty "in" for the receiver.
struct RunFolder {
    fs::path root;
    explicit RunFolder(size_t size) {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-tab-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern;
        fs::create_directories(root / "in");
        std::mt19937_64 random(size);
        std::string bytes(size, '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        std::ofstream(root / "f.bin", std::ios::binary) << bytes;
    }
    ~RunFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    bool received_whole() const {
        std::error_code ec;
        return fs::file_size(root / "in/f.bin", ec) == fs::file_size(root / "f.bin", ec);
    }
};

// Started as the Ymodem bench starts it, so that the two benches' yardsticks agree.
double sb_to_rb(size_t size) {
    RunFolder run(size);
    testing::PeerProcess process;
    auto start = Clock::now();
    if (!process.start({"socat", "EXEC:sb -k ../f.bin", "EXEC:rb,pty,raw,echo=0"}, run.root / "in",
                       run.root / "log"))
        return -1;
    if (!process.wait_exit(std::chrono::minutes(30))) return -1;
    double seconds = Seconds(Clock::now() - start).count();
    return run.received_whole() ? seconds : -1;
}

double tab_to_rb(size_t size) {
    RunFolder run(size);
    fs::path script = run.root / "host.sh";
    // The shell stays after rb, as on a login: rb's last answer is read before the session ends.
    std::ofstream(script) << "#!/bin/sh\ncd '" << (run.root / "in").string() << "' && rb -q\nsleep 60\n";
    fs::permissions(script, fs::perms::owner_all);
    auto profile = config::default_profile();
    profile.protocol = config::Protocol::LocalShell;
    profile.name = "rb";
    profile.shell = script.string();
    testing::RecordingToolkit toolkit;
    app::Application app(app::StartOptions{}, toolkit);
    auto start = Clock::now();
    tab::Tab* tab = nullptr;
    app.with_state([&](app::AppState& state) {
        auto made = tab::create_tab(profile, "", "", 80, 24);
        if (!made) return;
        tab = made->get();
        app::add_tab(state, std::move(*made));
    });
    if (!tab) return -1;
    // The frame thread's part: start the upload once connected, then watch for its end.
    enum { Connecting, Sending, Done } phase = Connecting;
    bool success = false;
    while (phase != Done && Clock::now() - start < std::chrono::minutes(30)) {
        app.with_state([&](app::AppState&) {
            if (phase == Connecting && tab->connection_state == tab::ConnectionState::Connected) {
                tab::start_file_transfer(*tab, transfer::TransferKind::YmodemUpload, {(run.root / "f.bin").string()});
                phase = tab->transfer ? Sending : Done;
                // TARNWICK_ANSWER_HOLD_US tries another hold than the engine's own.
                auto* engine = dynamic_cast<transfer::XymodemEngine*>(tab->transfer.get());
                if (const char* hold = std::getenv("TARNWICK_ANSWER_HOLD_US"); hold && engine)
                    engine->set_answer_hold(std::chrono::microseconds(std::atoi(hold)));
            } else if (phase == Sending && !tab->transfer) {
                success = tab->status_text.starts_with("Ymodem: 1 file");
                if (!success) std::fprintf(stderr, "tab: %s\n", tab->status_text.c_str());
                phase = Done;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double seconds = Seconds(Clock::now() - start).count();
    return success && run.received_whole() ? seconds : -1;
}

template <class Run>
void measure(benchmark::State& state, Run run) {
    const char* mib = std::getenv("TARNWICK_BENCH_MIB");
    size_t size = static_cast<size_t>(mib ? std::atof(mib) * 1048576 : 16 * 1048576);
    for (auto _ : state) {
        double big = run(size);
        double small = run(1024);
        if (big < 0 || small < 0) return state.SkipWithError("the transfer failed");
        state.SetIterationTime(big);
        state.counters["MB/s"] = (size - 1024) / std::max(big - small, 1e-6) / 1e6;
        state.counters["small_s"] = small;
        // A loss in the small run alone would inflate the rate above: the big run by itself.
        state.counters["whole_MB/s"] = size / big / 1e6;
    }
}

void BM_SbToRb(benchmark::State& state) { measure(state, sb_to_rb); }
void BM_TabToRb(benchmark::State& state) { measure(state, tab_to_rb); }

}  // namespace

BENCHMARK(BM_SbToRb)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TabToRb)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
