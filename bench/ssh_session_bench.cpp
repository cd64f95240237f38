// The built-in SSH engine against OpenSSH's ssh on the same local sshd with the same cipher:
// 256 MiB from `head -c` received as Data events, and the time from starting a session to the
// first output of its command.
#include "config/session_profile.hpp"
#include "connection/connection.hpp"
#include "ssh/session_thread.hpp"
#include "support/sshd_server.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBytes = 256u << 20;
constexpr const char* kCipher = "aes128-gcm@openssh.com";

using Peer = testing::KeyedSshd;

Peer& peer() {
    static Peer instance;
    return instance;
}

config::SessionProfile profile_for(const std::string& command) {
    auto profile = config::default_profile();
    profile.hostname = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(peer().server.port());
    profile.username = testing::current_user_name();
    profile.identity_file = peer().key.string();
    profile.known_hosts_file = peer().known_hosts;
    profile.ssh_ignore_config = true;
    profile.auth_order = "publickey";
    profile.ssh_options = "StrictHostKeyChecking accept-new";
    profile.ciphers = kCipher;
    profile.request_pty = false;
    profile.keepalive_seconds = 0;
    profile.remote_command = command;
    return profile;
}

// Runs one built-in session; bytes received and the time to the first byte.
std::pair<std::size_t, Clock::duration> run_builtin(const std::string& command) {
    // Events for this session arrive on this channel; the loop below ends when the channel closes
    // or a Disconnected event comes.
    auto [sender, events] = base::channel<connection::ConnectionEvent>();
    // The clock starts before the spawn, so connecting, key exchange and authentication all fall
    // inside the time to the first byte.
    const auto started = Clock::now();
    auto handle = ssh::spawn_ssh_session(profile_for(command), 80, 24,
                                         connection::EventSender(std::move(sender), std::make_shared<connection::DataBudget>()));
    std::size_t received = 0;
    Clock::duration first{};
    while (auto event = events.recv()) {
        if (auto* data = std::get_if<connection::Data>(&*event)) {
            // The first Data event fixes the time to first output; later events only add to the
            // byte count.
            if (received == 0) first = Clock::now() - started;
            received += data->bytes.size();
        } else if (std::holds_alternative<connection::Disconnected>(*event)) {
            break;
        }
    }
    return {received, first};
}

std::pair<std::size_t, Clock::duration> run_openssh(const std::string& command) {
    // The options mirror profile_for: no tty, no prompts, no user config, only the peer's key, and
    // the same cipher and known-hosts file, so only the client program differs.
    const std::string line = fmt::format(
        "ssh -T -q -o BatchMode=yes -o Ciphers={} -o UserKnownHostsFile={} -o StrictHostKeyChecking=accept-new "
        "-o IdentitiesOnly=yes -i {} -F /dev/null -p {} {}@127.0.0.1 '{}'",
        kCipher, peer().known_hosts, peer().key.string(), peer().server.port(), testing::current_user_name(), command);
    const auto started = Clock::now();
    FILE* out = popen(line.c_str(), "r");
    std::size_t received = 0;
    Clock::duration first{};
    static char buffer[1 << 16];
    // Reading stops at end of file or on an error; if popen failed, out is null and the run
    // reports 0 bytes, which both benchmarks treat as a failed run.
    for (std::size_t got; out && (got = fread(buffer, 1, sizeof buffer, out)) > 0;) {
        if (received == 0) first = Clock::now() - started;
        received += got;
    }
    if (out) pclose(out);
    return {received, first};
}

template <bool Builtin>
void BM_Throughput(benchmark::State& state) {
    // Every benchmark checks the shared sshd first, because peer() starts it once on the first
    // call and ok stays false where it cannot run.
    if (!peer().ok) return state.SkipWithError("sshd cannot run here");
    const std::string command = fmt::format("head -c {} /dev/zero", kBytes);
    std::size_t total = 0;
    for (auto _ : state) {
        auto [bytes, first] = Builtin ? run_builtin(command) : run_openssh(command);
        // Anything but exactly kBytes (268,435,456) ends the benchmark, so a truncated stream
        // never yields a throughput figure.
        if (bytes != kBytes) return state.SkipWithError(fmt::format("short transfer: {} bytes", bytes).c_str());
        total += bytes;
    }
    // With one iteration, total equals kBytes, and the library turns it into bytes per second over
    // the real time.
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

template <bool Builtin>
void BM_ConnectToPrompt(benchmark::State& state) {
    if (!peer().ok) return state.SkipWithError("sshd cannot run here");
    for (auto _ : state) {
        // The sleep keeps the session open after READY, so the first output arrives well before
        // the disconnect that ends the run.
        auto [bytes, first] = Builtin ? run_builtin("echo READY; sleep 0.2") : run_openssh("echo READY; sleep 0.2");
        if (bytes == 0) return state.SkipWithError("no prompt");
        // Manual time reports only the time to the first byte, leaving the 0.2 s sleep and the
        // teardown out of the figure.
        state.SetIterationTime(std::chrono::duration<double>(first).count());
    }
}

// Real time is used because the transfer runs on the session's threads or the ssh child, not on
// the benchmark thread.
BENCHMARK(BM_Throughput<true>)->Name("ssh_throughput/builtin")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Throughput<false>)->Name("ssh_throughput/openssh")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectToPrompt<true>)->Name("ssh_connect_to_prompt/builtin")->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectToPrompt<false>)->Name("ssh_connect_to_prompt/openssh")->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
