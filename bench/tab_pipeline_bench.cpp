// The received-data road of a tab against the engine alone, on the same bytes in the same run:
// 16384-byte Data events drained by poll_tab (filter, output stream, screen), with and without a
// text session log, versus feed_screen of the same pieces. Corpus folder: TARNWICK_CORPUS
// (written by make-corpus), default /tmp/tarnwick-corpus.
#include "tab/tab.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using namespace tarnwick;

constexpr size_t kPiece = 16384;

std::string corpus(const char* name) {
    const char* dir = std::getenv("TARNWICK_CORPUS");
    std::ifstream in(std::string(dir ? dir : "/tmp/tarnwick-corpus") + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void engine_alone(benchmark::State& state, const char* file) {
    auto bytes = corpus(file);
    if (bytes.empty()) return state.SkipWithError("corpus missing");
    for (auto _ : state) {
        vt100::Emulator emulator(24, 80, 10'000);
        for (size_t at = 0; at < bytes.size(); at += kPiece)
            vt100::feed_screen(emulator, std::string_view(bytes).substr(at, kPiece));
        benchmark::DoNotOptimize(emulator.screen.grid.pos);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void tab_poll(benchmark::State& state, const char* file, bool text_log) {
    auto bytes = corpus(file);
    if (bytes.empty()) return state.SkipWithError("corpus missing");
    for (auto _ : state) {
        state.PauseTiming();
        base::Sender<connection::ConnectionEvent> events;
        tab::TabServices services;
        services.start_connection = [&](connection::ConnectRequest, base::Sender<connection::ConnectionEvent> tx) {
            events = std::move(tx);
        };
        auto profile = config::default_profile();
        profile.protocol = config::Protocol::Raw;
        profile.scrollback = 10'000;
        profile.log_on_connect = text_log;
        profile.log_path = "/tmp/tarnwick-bench-tab.log";
        profile.log_append = false;
        auto tab = std::move(*tab::create_tab(profile, "", "", 80, 24, services));
        auto [writer, written] = base::channel<connection::Bytes>();
        connection::ConnectionHandle handle;
        handle.writer = std::move(writer);
        events.send(connection::Connected{std::move(handle)});
        std::vector<connection::Data> pieces;
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            auto piece = std::string_view(bytes).substr(at, kPiece);
            pieces.push_back({connection::Bytes(piece.begin(), piece.end()), {}});
        }
        state.ResumeTiming();
        for (auto& piece : pieces) {
            events.send(std::move(piece));
            tab::poll_tab(*tab);
        }
        benchmark::DoNotOptimize(tab->output_stream.length);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

#define TAB_BENCH(file)                                                                        \
    BENCHMARK_CAPTURE(engine_alone, file, #file ".txt")->Unit(benchmark::kMillisecond);        \
    BENCHMARK_CAPTURE(tab_poll, file, #file ".txt", false)->Unit(benchmark::kMillisecond);     \
    BENCHMARK_CAPTURE(tab_poll, file##_text_log, #file ".txt", true)->Unit(benchmark::kMillisecond);

TAB_BENCH(plain)
TAB_BENCH(sgr)
TAB_BENCH(cup)
TAB_BENCH(scroll)
TAB_BENCH(utf8)

}  // namespace

BENCHMARK_MAIN();
