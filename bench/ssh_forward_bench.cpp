// 256 MiB through a local (L) forward of the built-in engine against OpenSSH's `ssh -L` on the
// same local sshd with the same cipher. The target sends its bytes once the client says "go",
// so probing a forward's port costs nothing. The ratio of the best runs is printed at the end.
#include "config/session_profile.hpp"
#include "connection/connection.hpp"
#include "ssh/port_forward.hpp"
#include "ssh/session_thread.hpp"
#include "support/sshd_server.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// The byte count the source sends per connection and that drain must receive for a run to count.
constexpr std::size_t kBytes = 256u << 20;
constexpr const char* kCipher = "aes128-gcm@openssh.com";

// Serves kBytes to every connection that first sends one byte.
struct Source {
    // The listening socket. It stays invalid when listen_tcp fails, which makes Peer::ok false.
    connection::UniqueFd listener;
    int port = 0;
    std::thread thread;
    Source() {
        port = testing::free_loopback_port();
        auto made = ssh::listen_tcp("127.0.0.1", static_cast<std::uint16_t>(port));
        if (!made) return;
        listener = std::move(*made);
        // The accept loop runs on a detached thread for the life of the process. Each connection
        // gets its own detached thread, so more than one forward can be served at once.
        thread = std::thread([this] {
            // The contents are never filled in; only the number of bytes sent matters.
            static char block[1 << 16];
            for (;;) {
                pollfd wait{listener.get(), POLLIN, 0};
                // poll waits without a timeout, and an error or interruption just loops again.
                if (poll(&wait, 1, -1) <= 0) continue;
                int fd = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                std::thread([fd] {
                    char go;
                    // Nothing is sent until one byte arrives. A probe that connects and closes
                    // makes recv return 0, and the socket is closed at once.
                    if (recv(fd, &go, 1, 0) == 1)
                        for (std::size_t sent = 0; sent < kBytes;) {
                            // At most 64 KiB per call, trimmed at the end by min. For example,
                            // 4,096 full blocks make exactly 256 MiB. MSG_NOSIGNAL turns a closed
                            // reader into an error instead of SIGPIPE.
                            ssize_t n = send(fd, block, std::min(sizeof block, kBytes - sent), MSG_NOSIGNAL);
                            if (n <= 0) break;
                            sent += static_cast<std::size_t>(n);
                        }
                    close(fd);
                }).detach();
            }
        });
        thread.detach();
    }
};

struct Peer {
    testing::KeyedSshd sshd;
    Source source;
    // Members are initialised in declaration order, so ok must stay below sshd and source to see
    // their finished state.
    bool ok = sshd.ok && source.listener.valid();
};

// One shared instance, so the sshd and the source start once for both benchmarks.
Peer& peer() {
    static Peer instance;
    return instance;
}

// Receives everything a forward's port gives after "go"; the byte count.
std::size_t drain(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t received = 0;
    // "g" is the go byte. Reading continues until the forward closes the connection (recv returns
    // 0) or fails.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && send(fd, "g", 1, 0) == 1) {
        static char buffer[1 << 17];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) received += static_cast<std::size_t>(n);
    }
    close(fd);
    return received;
}

// The best time of each across repetitions (--benchmark_repetitions=N): on a shared machine
// the best run is the one least disturbed.
double builtin_seconds = 0, openssh_seconds = 0;

double run_builtin() {
    // Each run takes a new free port for the forward's listening side.
    const int port = testing::free_loopback_port();
    auto profile = config::default_profile();
    profile.hostname = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(peer().sshd.server.port());
    profile.username = testing::current_user_name();
    profile.identity_file = peer().sshd.key.string();
    profile.known_hosts_file = peer().sshd.known_hosts;
    profile.ssh_ignore_config = true;
    profile.auth_order = "publickey";
    profile.ciphers = kCipher;
    profile.keepalive_seconds = 0;
    profile.no_shell = true;
    profile.forwards = fmt::format("L|{}:127.0.0.1:{}", port, peer().source.port);
    auto [sender, events] = base::channel<connection::ConnectionEvent>();
    auto handle = ssh::spawn_ssh_session(profile, 80, 24,
                                         connection::EventSender(std::move(sender), std::make_shared<connection::DataBudget>()));
    if (!handle) return -1;
    std::string screen;
    // Treats the "Forwarding only" text in the session output as the ready signal. Each wait lasts
    // up to 20 s, and a timeout or a Disconnected returns -1.
    while (screen.find("Forwarding only") == std::string::npos) {
        auto event = events.recv_for(std::chrono::seconds(20));
        if (!event || std::holds_alternative<connection::Disconnected>(*event)) return -1;
        if (auto* data = std::get_if<connection::Data>(&*event)) screen.append(data->bytes.begin(), data->bytes.end());
    }
    // The clock starts only once the forward is ready, so login and setup stay outside the time,
    // as they do for ssh -L after its port accepts.
    const auto started = Clock::now();
    const std::size_t got = drain(port);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Closes the session and waits up to 10 s per event for Disconnected, so the next run does not
    // overlap this one.
    connection::close_connection(*handle);
    while (auto event = events.recv_for(std::chrono::seconds(10)))
        if (std::holds_alternative<connection::Disconnected>(*event)) break;
    // A run counts only when all kBytes arrived. A short transfer returns -1.
    return got == kBytes ? seconds : -1;
}

double run_openssh() {
    const int port = testing::free_loopback_port();
    testing::BackgroundProcess ssh;
    // -N runs no remote command, and ExitOnForwardFailure makes ssh exit when the -L bind fails.
    if (!ssh.start({"ssh", "-N", "-q", "-o", "BatchMode=yes", "-o", std::string("Ciphers=") + kCipher, "-o",
                    "UserKnownHostsFile=" + peer().sshd.known_hosts, "-o", "IdentitiesOnly=yes", "-o",
                    "ExitOnForwardFailure=yes", "-i", peer().sshd.key.string(), "-F", "/dev/null", "-p",
                    std::to_string(peer().sshd.server.port()), "-L",
                    fmt::format("{}:127.0.0.1:{}", port, peer().source.port),
                    testing::current_user_name() + "@127.0.0.1"}))
        return -1;
    // Polls the forward's port for up to 20 s until it accepts a connection.
    if (!testing::wait_until([&] { return testing::port_accepts(port); }, std::chrono::seconds(20))) return -1;
    const auto started = Clock::now();
    const std::size_t got = drain(port);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return got == kBytes ? seconds : -1;
}

// The template chooses the side at compile time. Both sides share the skip, best-time and
// byte-count handling.
template <bool Builtin>
void BM_LocalForward(benchmark::State& state) {
    if (!peer().ok) return state.SkipWithError("sshd cannot run here");
    for (auto _ : state) {
        const double seconds = Builtin ? run_builtin() : run_openssh();
        if (seconds < 0) return state.SkipWithError("the transfer failed");
        double& best = Builtin ? builtin_seconds : openssh_seconds;
        // 0 means no run yet. Across --benchmark_repetitions only the fastest time is kept.
        if (best == 0 || seconds < best) best = seconds;
        state.SetIterationTime(seconds);
    }
    // kBytes times iterations, so the report shows throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(kBytes * state.iterations()));
}

BENCHMARK(BM_LocalForward<true>)->Name("ssh_forward_local/builtin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalForward<false>)->Name("ssh_forward_local/openssh")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Compares the best runs as a percentage of speed. For example, openssh 2.0 s against built-in
    // 2.5 s prints 80%.
    if (builtin_seconds > 0 && openssh_seconds > 0)
        std::printf("built-in L forward throughput / ssh -L (best runs): %.0f%%\n",
                    100.0 * openssh_seconds / builtin_seconds);
    return 0;
}
