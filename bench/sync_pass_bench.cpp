// The sync pass with 10,000 sessions on each side (half of them shared, a quarter of those
// changed on the other side), next to its yardstick in the same run: reading the same file,
// nlohmann::json::parse, dump(2) and writing it back (flushed, like the pass). A writing pass
// and a pass that finds nothing new; the copies and fingerprints of the background sync apart.
#include "base/atomic_file.hpp"
#include "sync/local_changes.hpp"
#include "sync/merge.hpp"
#include "sync/sync_driver.hpp"
#include "sync/sync_file.hpp"
#include "sync/sync_pass.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

constexpr int kSessions = 10000;
constexpr std::uint64_t kNow = 1'700'000'000'000;

config::SessionProfile make_session(std::mt19937_64& rng, std::string uid, std::uint64_t modified) {
    config::SessionProfile p = config::default_profile();
    p.uid = std::move(uid);
    p.modified = modified;
    p.name = fmt::format("server {}", rng() % 100000);
    p.folder = rng() % 2 ? "Sessions/Network" : "";
    p.hostname = fmt::format("h{}.example", rng() % 100000);
    return p;
}

struct Sides {
    config::Settings here;
    std::string there_file;  // the other computer's sync file
};

const Sides& sides() {
    static const Sides s = [] {
        std::mt19937_64 rng(16);
        Sides out;
        config::Settings there;
        for (int i = 0; i < kSessions; ++i) {
            std::string uid = fmt::format("{:016x}{:016x}", rng(), rng());
            out.here.sessions.push_back(make_session(rng, uid, kNow - 1000));
            if (i < kSessions / 2) {
                config::SessionProfile p = out.here.sessions.back();
                if (i < kSessions / 4) {
                    p.hostname = "changed.example";
                    p.modified = kNow - 10;
                }
                there.sessions.push_back(std::move(p));
            }
        }
        for (int i = 0; i < kSessions / 2; ++i)
            there.sessions.push_back(make_session(rng, fmt::format("{:016x}{:016x}", rng(), rng()), kNow - 500));
        config::Settings scratch = there;
        out.there_file = sync::write_sync_file_text(
            sync::sync_file_from_items(sync::collect_local_sync_items(scratch), kNow - 100));
        return out;
    }();
    return s;
}

const fs::path& folder() {
    static const fs::path dir = [] {
        char pattern[] = "/tmp/tarnwick-bench-XXXXXX";
        return fs::path(mkdtemp(pattern));
    }();
    return dir;
}

void BM_SyncPassWriting(benchmark::State& state) {
    const fs::path file = folder() / "tarnwick-sync.json";
    for (auto _ : state) {
        state.PauseTiming();
        config::Settings settings = sides().here;
        sync::SyncState sync_state;
        sync_state.snapshot = sync::build_sync_snapshot(settings);
        if (!base::write_file_atomic(file, sides().there_file)) std::abort();
        state.ResumeTiming();
        sync::SyncPass pass {file, folder(), false, kNow, false, 0, {}};
        if (sync::sync_pass(pass, settings, sync_state) || !pass.written) std::abort();
    }
}
BENCHMARK(BM_SyncPassWriting)->Unit(benchmark::kMillisecond);

void BM_SyncPassNothingNew(benchmark::State& state) {
    const fs::path file = folder() / "tarnwick-sync.json";
    config::Settings settings = sides().here;
    sync::SyncState sync_state;
    if (!base::write_file_atomic(file, sides().there_file)) std::abort();
    sync::SyncPass first {file, folder(), false, kNow, false, 0, {}};
    if (sync::sync_pass(first, settings, sync_state)) std::abort();
    for (auto _ : state) {
        sync::SyncPass pass {file, folder(), false, kNow, false, 0, {}};
        if (sync::sync_pass(pass, settings, sync_state) || pass.written) std::abort();
    }
}
BENCHMARK(BM_SyncPassNothingNew)->Unit(benchmark::kMillisecond);

// The yardstick: the same merged file read, parsed, printed and written back.
void BM_ReadParseDumpWrite(benchmark::State& state) {
    const fs::path file = folder() / "yardstick.json";
    config::Settings settings = sides().here;
    sync::MergeOutcome merged = sync::merge_sync_sources(
        {sync::collect_local_sync_items(settings),
         sync::collect_file_sync_items(*sync::parse_sync_file(sides().there_file))},
        kNow, settings);
    if (!base::write_file_atomic(file, sync::write_sync_file_text(sync::sync_file_from_items(merged.merged, kNow))))
        std::abort();
    for (auto _ : state) {
        nlohmann::json doc = nlohmann::json::parse(*base::read_file(file, std::size_t {256} << 20));
        if (!base::write_file_atomic(file, doc.dump(2))) std::abort();
    }
}
BENCHMARK(BM_ReadParseDumpWrite)->Unit(benchmark::kMillisecond);

// What the background sync adds under the lock: a copy of the settings and two fingerprints.
void BM_LockedCopyAndFingerprints(benchmark::State& state) {
    const config::Settings& live = sides().here;
    for (auto _ : state) {
        std::string before = sync::sync_state_fingerprint(live);
        config::Settings copy = live;
        benchmark::DoNotOptimize(copy);
        benchmark::DoNotOptimize(before == sync::sync_state_fingerprint(live));
    }
}
BENCHMARK(BM_LockedCopyAndFingerprints)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
