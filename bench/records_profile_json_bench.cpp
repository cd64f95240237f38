// Reading and writing a settings document whose "sessions" array holds 10,000 varied
// profiles, side by side with nlohmann::json parsing and printing the same text.
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"
#include "records/profile_json.hpp"
#include "records/settings_json.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

namespace {

using namespace tarnwick;

// Builds the 10,000-profile document from the fixed seed 7, so every run produces the same
// profiles and the reader and writer timings compare across runs. Each field is drawn from a small
// pool, so names, hosts and options vary from profile to profile.
config::Settings make_settings() {
    std::mt19937_64 rng(7);
    // pick(n) returns a uniform value in [0, n - 1]. For example, pick(5) indexes the five-entry
    // hosts and names arrays. n must be at least 1.
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    static const char* hosts[] = {"router.lan", "bbs.example.org", "10.0.0.1", "build-01", "db.internal"};
    static const char* names[] = {"Core switch", "Prod DB", "Ünïcödé BBS", "Lab \"serial\"", "日本のサーバー"};
    config::Settings settings = config::default_settings();
    // Clearing first leaves the array holding only the 10,000 profiles made below, whatever
    // default_settings put there.
    settings.sessions.clear();
    for (int i = 0; i < 10000; ++i) {
        config::SessionProfile p = config::default_profile();
        p.id = static_cast<std::uint64_t>(i + 1);
        // One 64-bit draw printed as 32 hex digits, padded with leading zeros.
        p.uid = fmt::format("{:032x}", rng());
        // Gives modified values from 1700000000000 up to 1700000000000 + 999,999,999.
        p.modified = 1700000000000 + pick(1000000000);
        p.name = fmt::format("{} {}", names[pick(5)], i);
        p.hostname = hosts[pick(5)];
        p.protocol = static_cast<config::Protocol>(pick(8));
        p.port = static_cast<std::uint16_t>(pick(65536));
        p.username = pick(2) ? "admin" : "";
        p.folder = pick(2) ? "Sessions/Network" : "Sessions";
        // Font sizes run from 0.0 to 19.9 in steps of 0.1.
        p.font_size = static_cast<float>(pick(200)) / 10.0f;
        p.keywords = pick(4) == 0 ? "error\tred\nwarn\tyellow" : "";
        p.cursor_color = pick(2) ? std::optional(config::Colour{1, 2, 3}) : std::nullopt;
        // About one profile in three gets the preset. It runs after the random fields, so any
        // field it sets replaces the random value.
        if (pick(3) == 0) config::apply_bbs_preset(p);
        settings.sessions.push_back(std::move(p));
    }
    return settings;
}

// The static local is built once, on the first call, so no benchmark times the generation of the
// profiles.
const config::Settings& settings() {
    static const config::Settings s = make_settings();
    return s;
}

// The text is made once by this project's pretty writer. Both read benchmarks then parse the same
// bytes, which keeps their bytes-per-second figures comparable.
const std::string& pretty_text() {
    static const std::string text = [] {
        std::string out;
        records::PrettyWriter w{out};
        records::write_settings_json_pretty(settings(), w);
        return out;
    }();
    return text;
}

void BM_ReadSettingsIntoRecords(benchmark::State& state) {
    for (auto _ : state) {
        auto s = records::read_settings_json_text(pretty_text());
        benchmark::DoNotOptimize(s);
    }
    // Iterations times text size, so the report shows read throughput as well as time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pretty_text().size()));
}
BENCHMARK(BM_ReadSettingsIntoRecords)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    for (auto _ : state) {
        auto v = nlohmann::json::parse(pretty_text());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pretty_text().size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_WriteIndented(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        records::PrettyWriter w{out};
        records::write_settings_json_pretty(settings(), w);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WriteIndented)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpIndented(benchmark::State& state) {
    // Parsing happens before the loop, so only dump(2) is timed. This matches BM_WriteIndented,
    // which also starts from a value already in memory.
    const nlohmann::json value = nlohmann::json::parse(pretty_text());
    for (auto _ : state) {
        std::string out = value.dump(2);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_NlohmannDumpIndented)->Unit(benchmark::kMillisecond);

// The compact counterpart, compared with dump() without indentation below.
void BM_WriteCompact(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        records::write_record_compact(settings(), out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpCompact(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(pretty_text());
    for (auto _ : state) {
        std::string out = value.dump();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_NlohmannDumpCompact)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
