// The agent listing and the password lookup against their bare tools, in the same run: an agent
// holding 50 keys listed by agent_status and by `ssh-add -l`, and one password looked up by
// vault_lookup and by `secret-tool lookup` on a private keyring; each bare tool is started with
// posix_spawn and read to its end. The "ratio" counter is ours over the bare tool's time.
#include "in_turns.hpp"
#include "keys/agent.hpp"
#include "keys/vault.hpp"
#include "support/secret_service.hpp"
#include "support/sshd_server.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace tarnwick;

// Runs the program with posix_spawnp, reads its output to the end and waits for it.
bool spawn_and_read(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buffer[65536];
    std::size_t total = 0;
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
    close(out[0]);
    int status = 0;
    if (spawned == 0) waitpid(pid, &status, 0);
    return spawned == 0 && total > 0;
}

struct Agent {
    testing::AgentProcess agent;
    testing::TempDir keys;
    bool ok = false;
    Agent() {
        if (!agent.start().empty()) return;
        std::vector<std::string> add{"ssh-add", "-q"};
        for (int i = 0; i < 50; ++i) {
            auto path = (keys / ("k" + std::to_string(i))).string();
            if (!testing::run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "key " + std::to_string(i), "-f", path}))
                return;
            add.push_back(path);
        }
        ok = testing::run_program(add, {{"SSH_AUTH_SOCK", agent.socket()}}).has_value();
        setenv("SSH_AUTH_SOCK", agent.socket().c_str(), 1);
    }
};

struct Keyring {
    testing::PrivateKeyring keyring;
    bool ok = false;
    Keyring() {
        unsetenv("TARNWICK_SECRET_TOOL");
        ok = keyring.start().empty() && keys::vault_store("bench", "a password of some length").has_value();
    }
};

using bench::compare_in_turns;

void BM_AgentStatus50(benchmark::State& state) {
    static Agent agent;
    if (!agent.ok) return state.SkipWithError("ssh-agent cannot run here (openssh-client)");
    compare_in_turns(
        state,
        [] {
            auto status = keys::agent_status();
            auto* listed = std::get_if<keys::AgentStatus::Keys>(&status.value);
            return listed && listed->keys.size() == 50;
        },
        [] { return spawn_and_read({"ssh-add", "-l"}); });
}

void BM_VaultLookup(benchmark::State& state) {
    static Keyring keyring;
    if (!keyring.ok) return state.SkipWithError("the private keyring cannot run here (gnome-keyring, dbus, libsecret-tools)");
    compare_in_turns(
        state, [] { return keys::vault_lookup("bench").has_value(); },
        [] { return spawn_and_read({"secret-tool", "lookup", "--", "application", "tarnwick", "credential", "bench"}); });
}

BENCHMARK(BM_AgentStatus50)->Name("keys/agent_status_50_keys")->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VaultLookup)->Name("keys/vault_lookup")->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
