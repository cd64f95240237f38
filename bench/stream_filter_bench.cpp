// The stream filter alone: 16384-byte pieces of each corpus through feed_host_bytes, with UTF-8
// settings as a tab has them, in front of a terminal that takes the bytes and does nothing, so
// that the figures are the filter's own cost. CPU time of the thread (the machine is shared).
// Corpus folder: TARNWICK_BENCH_CORPUS (written by make-corpus), else build/bench-corpus.
#include "stream/stream_filter.hpp"

#include "corpus.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace tarnwick;

constexpr size_t kPiece = 16384;

// Takes what reaches the parser and keeps only its length.
class CountingTerminal final : public stream::FilterTerminal {
public:
    void feed(std::string_view bytes) override { fed += bytes.size(); }
    std::pair<uint32_t, uint32_t> cursor_position() const override { return {0, 0}; }
    stream::TerminalModes modes() const override { return {}; }
    size_t fed = 0;
};

void filter_alone(benchmark::State& state, const char* file) {
    auto bytes = bench::corpus(file);
    if (bytes.empty()) return state.SkipWithError("corpus missing");
    stream::StreamSettings settings;
    settings.charset = stream::parse_charset_name("UTF-8");
    stream::StreamFilter filter(settings);
    stream::FilterOutput out;
    CountingTerminal terminal;
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            stream::feed_host_bytes(filter, std::string_view(bytes).substr(at, kPiece), terminal, out);
            benchmark::DoNotOptimize(out.text.data());
            out.clear();
        }
    }
    benchmark::DoNotOptimize(terminal.fed);
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

#define FILTER_BENCH(file) \
    BENCHMARK_CAPTURE(filter_alone, file, #file ".txt")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

FILTER_BENCH(plain)
FILTER_BENCH(sgr)
FILTER_BENCH(cup)
FILTER_BENCH(scroll)
FILTER_BENCH(utf8)

}  // namespace

BENCHMARK_MAIN();
