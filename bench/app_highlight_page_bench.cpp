// One frame of the Highlighting page's row checks (pattern and colour notes) over 200 regular
// expression rows, beside RE2 compiling those 200 patterns once, in the same run. The counter
// `ratio` is a frame's checks over the one-time compile (the goal is at most 0.05): the page
// compiles a pattern when it is typed, not in every frame.
#include "app/session_options/row_pages.hpp"
#include "config/keyword_pattern.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

std::vector<config::HighlightRow> regex_rows() {
    std::vector<config::HighlightRow> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back({fmt::format("(err|warn)[-_]{}\\d+ (up|down)?\\b[A-Z]{{2,}}", i), i % 7 ? "#dc322f" : "orange",
                        true});
    return rows;
}

double us_since(Clock::time_point start) { return std::chrono::duration<double, std::micro>(Clock::now() - start).count(); }

void BM_HighlightPageFrame(benchmark::State& state) {
    app::HighlightPageState page;
    page.rows = regex_rows();
    // The first frame compiles each pattern once; the frames measured are the ones after it.
    for (const config::HighlightRow& row : page.rows) benchmark::DoNotOptimize(app::highlight_pattern_note(page, row));
    double frames_us = 0, compile_us = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const config::HighlightRow& row : page.rows) {
            benchmark::DoNotOptimize(app::highlight_pattern_note(page, row));
            benchmark::DoNotOptimize(app::colour_note(row.colour));
        }
        app::keep_regex_notes_of_rows(page);
        frames_us += us_since(start);
        ++n;
        state.PauseTiming();
        // RE2 alone, compiling the same patterns once with the same options.
        const auto compile_start = Clock::now();
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingUTF8);
        options.set_log_errors(false);
        for (const config::HighlightRow& row : page.rows) {
            auto re = std::make_unique<RE2>(row.pattern, options);
            benchmark::DoNotOptimize(re->ok());
        }
        compile_us += us_since(compile_start);
        state.ResumeTiming();
    }
    state.counters["frame_us"] = frames_us / static_cast<double>(n);
    state.counters["re2_compile_once_us"] = compile_us / static_cast<double>(n);
    state.counters["ratio"] = compile_us > 0 ? frames_us / compile_us : 0;
}
BENCHMARK(BM_HighlightPageFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
