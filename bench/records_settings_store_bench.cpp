// The settings store with 10,000 sessions, each next to its yardstick in the same run:
// load_settings against reading the file and nlohmann::json::parse; the indented writer
// against dump(2), with save_settings (fsync included) apart; the sync document against
// parse; the Session Manager sort against std::stable_sort by bytes.
#include "base/atomic_file.hpp"
#include "config/ordering.hpp"
#include "records/json_writer.hpp"
#include "records/profile_json.hpp"
#include "records/settings_json.hpp"
#include "records/settings_store.hpp"
#include "records/sync_file_json.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

// The number of profiles, both in the saved document and in the sync text.
constexpr int kSessions = 10000;

// Uses the fixed seed 11. Names mix case, non-ASCII letters and quotes, and folders take three
// values, so the sorts below meet ties and mixed case.
config::Settings make_settings() {
    std::mt19937_64 rng(11);
    static const char* names[] = {"Core switch", "prod db", "Ärger BBS", "Lab \"serial\"", "日本のサーバー", "zulu"};
    config::Settings s = config::default_settings();
    s.sessions.clear();
    for (int i = 0; i < kSessions; ++i) {
        config::SessionProfile p = config::default_profile();
        p.id = static_cast<std::uint64_t>(i + 1);
        // Two 64-bit draws of 16 hex digits each make a 32-digit uid.
        p.uid = fmt::format("{:016x}{:016x}", rng(), rng());
        // rng() % 1000 lets names repeat, for example two "zulu 17". A stable sort must keep such
        // ties in their input order.
        p.name = fmt::format("{} {}", names[rng() % 6], rng() % 1000);
        // Half the folders are "Sessions/Network". Of the rest, half are "sessions" and half are
        // empty. The second rng() call is made only in the else branch.
        p.folder = rng() % 2 ? "Sessions/Network" : (rng() % 2 ? "sessions" : "");
        p.hostname = "host.example";
        s.sessions.push_back(std::move(p));
    }
    return s;
}

const config::Settings& settings() {
    static const config::Settings s = make_settings();
    return s;
}

// A private configuration folder holding the document, for the process's lifetime.
const fs::path& config_folder() {
    // On the first call, mkdtemp makes a unique folder and TARNWICK_CONFIG is set to it before the
    // one save_settings call. The benchmarks below read settings.json from this folder. The
    // process aborts if that first save fails, because every reading benchmark depends on the
    // file.
    static const fs::path folder = [] {
        char pattern[] = "/tmp/tarnwick-bench-XXXXXX";
        fs::path dir = mkdtemp(pattern);
        setenv("TARNWICK_CONFIG", dir.c_str(), 1);
        if (!records::save_settings(settings())) std::abort();
        return dir;
    }();
    return folder;
}

void BM_LoadSettings(benchmark::State& state) {
    // Called only for its side effect: the folder, the variable and the saved document must exist
    // before the timed loop.
    config_folder();
    for (auto _ : state) benchmark::DoNotOptimize(records::load_settings());
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMillisecond);

void BM_ReadFileAndParse(benchmark::State& state) {
    const fs::path path = config_folder() / "settings.json";
    // Times the file read plus parse, which is the yardstick for BM_LoadSettings.
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(*base::read_file(path)));
}
BENCHMARK(BM_ReadFileAndParse)->Unit(benchmark::kMillisecond);

void BM_WriteSettingsPretty(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        records::PrettyWriter w{out};
        records::write_settings_json_pretty(settings(), w);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WriteSettingsPretty)->Unit(benchmark::kMillisecond);

void BM_Dump2(benchmark::State& state) {
    // Reading and parsing happen outside the loop, so only dump(2) is timed.
    const nlohmann::json value = nlohmann::json::parse(*base::read_file(config_folder() / "settings.json"));
    for (auto _ : state) benchmark::DoNotOptimize(value.dump(2));
}
BENCHMARK(BM_Dump2)->Unit(benchmark::kMillisecond);

void BM_SaveSettingsWithFsync(benchmark::State& state) {
    config_folder();
    // Each iteration rewrites the same document in the private folder.
    for (auto _ : state)
        if (!records::save_settings(settings())) state.SkipWithError("save failed");
}
BENCHMARK(BM_SaveSettingsWithFsync)->Unit(benchmark::kMillisecond);

const std::string& sync_text() {
    static const std::string text = [] {
        // The header is followed by each profile as one compact JSON text. The items are separated
        // by ",\n" and closed with "]}".
        std::string out = R"({"format": "tarnwick-sync", "version": 1, "sessions": [)";
        for (int i = 0; i < kSessions; ++i) {
            nlohmann::json item = records::session_profile_to_value(settings().sessions[i]);
            // Each item gets its own modified value, rising by one per profile.
            item["modified"] = 1700000000000 + i;
            // i = 0 appends "\n{...}" right after the "[". Every later item appends ",\n{...}".
            out += (i ? ",\n" : "\n") + item.dump();
        }
        return out + "]}";
    }();
    return text;
}

void BM_ReadSyncFile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(records::read_sync_file_json(sync_text()));
}
BENCHMARK(BM_ReadSyncFile)->Unit(benchmark::kMillisecond);

void BM_ParseSyncFile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(sync_text()));
}
BENCHMARK(BM_ParseSyncFile)->Unit(benchmark::kMillisecond);

void BM_SessionDisplaySort(benchmark::State& state) {
    for (auto _ : state) {
        // The copy is excluded from the timing. It is still needed each iteration because the sort
        // works in place, and without it every later iteration would sort an already sorted list.
        state.PauseTiming();
        std::vector<config::SessionProfile> list = settings().sessions;
        state.ResumeTiming();
        config::sort_sessions_for_display(list);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_SessionDisplaySort)->Unit(benchmark::kMillisecond);

void BM_StableSortByBytes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<config::SessionProfile> list = settings().sessions;
        state.ResumeTiming();
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            // Compares folder, then name, by raw bytes. "" sorts first, and "Sessions/Network"
            // sorts before "sessions" because 'S' is below 's'.
            return std::tie(a.folder, a.name) < std::tie(b.folder, b.name);
        });
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_StableSortByBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
