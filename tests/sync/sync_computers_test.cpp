// Three computers, each a forked process with its own configuration folder and its own clock
// (one ahead, one behind), sync through one shared folder at the same time, as the driver runs
// a sync: edits made while the others write are never lost, and all end equal.
#include "records/json_writer.hpp"
#include "records/settings_json.hpp"
#include "support/fixtures.hpp"
#include "sync/local_changes.hpp"
#include "sync/sync_driver.hpp"
#include "sync/sync_file.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace tarnwick::sync {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text;

constexpr std::uint64_t kStart = 1'700'000'000'000;
constexpr int kComputers = 3, kOwn = 8;
const std::int64_t kOffsets[kComputers] = {0, +90'000, -3'600'000};

std::string own_name(int computer, int i) { return fmt::format("c{}-{}", computer, i); }

// The life of one computer, run in a child: its settings are saved in its own folder after each
// step, its sync state only in memory, as in the program. Exit code 0 when it saw what it expects.
int computer_life(int me, const fs::path& config_dir, const fs::path& shared) {
    fs::create_directories(config_dir);
    SyncState state;
    config::Settings settings;
    settings.sessions.clear();
    settings.sync = {true, shared.string()};
    std::uint64_t tick = 0;
    auto now = [&] { return static_cast<std::uint64_t>(std::int64_t(kStart) + kOffsets[me]) + (tick += 7); };
    auto save = [&] {
        std::string out;
        records::PrettyWriter w{out};
        records::write_settings_json_pretty(settings, w);
        std::ofstream(config_dir / "settings.json", std::ios::binary) << out;
    };
    auto sync_once = [&] {
        auto done = run_sync_at(state, settings, false, now(), std::chrono::system_clock::now());
        save();
        return done.has_value();
    };
    auto file_sessions = [&] {
        std::map<std::string, std::string> out;  // name -> hostname, as written in the shared file
        auto parsed = parse_sync_file(read_text(shared / "tarnwick-sync.json"));
        if (parsed)
            for (const auto& e : parsed->sessions)
                out[e.fields.at("name").get<std::string>()] = e.fields.at("hostname").get<std::string>();
        return out;
    };
    auto wait_for = [&](const std::function<bool(const std::map<std::string, std::string>&)>& goal) {
        for (int round = 0; round < 2000; ++round) {
            if (!sync_once()) return false;
            std::map<std::string, std::string> local;
            for (const auto& p : settings.sessions) local[p.name] = p.hostname;
            if (goal(local) && file_sessions() == local) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    // Creates, each followed by a sync while the others do the same.
    for (int i = 0; i < kOwn; ++i) {
        config::SessionProfile p = config::default_profile();
        p.name = own_name(me, i);
        p.hostname = p.name + ".example";
        p.identity_file = fmt::format("/home/c{}/.ssh/id", me);
        p.ssh_options = "Compression yes\nProxyCommand nc %h %p";
        settings.sessions.push_back(p);
        record_local_changes(state, settings, now());
        save();
        if (!sync_once()) return 10;
    }
    if (!wait_for([](const auto& local) { return local.size() == kComputers * kOwn; })) return 11;
    // Every computer has all sessions before any edits: one that went on early would delete a
    // session another still waits to see.
    {
        std::ofstream(shared.parent_path() / fmt::format("converged-{}", me)) << me;
        auto all_there = [&] {
            for (int c = 0; c < kComputers; ++c)
                if (!fs::exists(shared.parent_path() / fmt::format("converged-{}", c))) return false;
            return true;
        };
        for (int wait = 0; !all_there(); ++wait) {
            if (wait == 30000) return 16;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (const auto& p : settings.sessions) {
        const bool own = p.name.starts_with(fmt::format("c{}-", me));
        if (own != (p.identity_file == fmt::format("/home/c{}/.ssh/id", me))) return 12;  // machine-local stays home
        if (own != (p.ssh_options.find("ProxyCommand") != std::string::npos)) return 13;
    }
    // Each edits its own first session and deletes the next computer's second one.
    for (auto& p : settings.sessions)
        if (p.name == own_name(me, 0)) p.hostname = fmt::format("edited-by-{}.example", me);
    std::erase_if(settings.sessions, [&](const auto& p) { return p.name == own_name((me + 1) % kComputers, 1); });
    record_local_changes(state, settings, now());
    save();
    auto all_done = [](const std::map<std::string, std::string>& local) {
        if (local.size() != kComputers * (kOwn - 1)) return false;
        for (int c = 0; c < kComputers; ++c) {
            auto it = local.find(own_name(c, 0));
            if (it == local.end() || it->second != fmt::format("edited-by-{}.example", c)) return false;
            if (local.contains(own_name(c, 1))) return false;
        }
        return true;
    };
    if (!wait_for(all_done)) return 14;
    // A quiet round: nothing new, nothing written.
    auto quiet = run_sync_at(state, settings, false, now(), std::chrono::system_clock::now());
    return quiet && !quiet->changed && !quiet->written ? 0 : 15;
}

TEST(SyncComputers, ThreeForkedComputersWithSkewedClocksConverge) {
    TempDir root;
    const fs::path shared = root / "share";
    fs::create_directories(shared);
    std::vector<pid_t> children;
    for (int me = 0; me < kComputers; ++me) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(computer_life(me, root / fmt::format("config-{}", me), shared));
        children.push_back(pid);
    }
    for (int me = 0; me < kComputers; ++me) {
        int status = 0;
        ASSERT_EQ(::waitpid(children[me], &status, 0), children[me]);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "computer " << me << " (10 create, 11 converge, 12/13 local keys, "
                                          << "14 edits and deletes, 15 quiet round, 16 others never converged)";
    }
    // Every computer saved the same sessions; no temporary or moved-aside file is left over.
    std::set<std::string> first;
    for (int me = 0; me < kComputers; ++me) {
        auto saved = records::read_settings_json_text(read_text(root / fmt::format("config-{}", me) / "settings.json"));
        ASSERT_TRUE(saved.has_value());
        std::set<std::string> names;
        for (const auto& p : saved->sessions) names.insert(p.name + "=" + p.hostname);
        if (me == 0) first = names;
        EXPECT_EQ(names, first) << "computer " << me;
    }
    EXPECT_EQ(first.size(), std::size_t(kComputers * (kOwn - 1)));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(shared)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"tarnwick-sync.json"});
}

}  // namespace
}  // namespace tarnwick::sync
