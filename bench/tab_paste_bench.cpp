// A 10 MB paste into a Raw TCP tab on a socat echo server, each tab call made under a mutex
// as the application state's lock: the longest hold of the lock, and the throughput until the
// whole echo came back, against socat sending the same file through the same echo. Also with
// local echo. Needs socat on PATH.
#include "tab/tab.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr size_t kPasteBytes = 10u << 20;

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

struct EchoServer {
    pid_t pid = -1;
    int port = free_port();
    EchoServer() {
        pid = fork();
        if (pid == 0) {
            std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
            execlp("socat", "socat", listen.c_str(), "PIPE", static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(300'000);
    }
    ~EchoServer() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

std::string paste_text_of(size_t size) {
    std::string text;
    text.reserve(size);
    while (text.size() < size) text += "paste line of ordinary text with some words in it 0123456789\n";
    text.resize(size);
    return text;
}

void tab_paste(benchmark::State& state, bool local_echo) {
    EchoServer server;
    std::string text = paste_text_of(kPasteBytes);
    std::mutex app_lock;
    double longest_ms = 0;
    double disconnect_ms = 0;  // the Disconnect after the paste, apart
    for (auto _ : state) {
        auto profile = config::default_profile();
        profile.protocol = config::Protocol::Raw;
        profile.hostname = "127.0.0.1";
        profile.port = static_cast<uint16_t>(server.port);
        profile.local_echo = local_echo;
        profile.scrollback = 1000;
        auto tab = std::move(*tab::create_tab(profile, "", "", 80, 24));
        auto locked = [&](auto&& fn, double* longest = nullptr) {
            auto start = Clock::now();
            std::lock_guard lock(app_lock);
            fn();
            double& worst = longest ? *longest : longest_ms;
            worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        };
        while (tab->connection_state != tab::ConnectionState::Connected) locked([&] { tab::poll_tab(*tab); });
        uint64_t want = tab->output_stream.end() + kPasteBytes * (local_echo ? 2 : 1);
        // The application hands the clipboard's text over whole, as the toolkit gave it.
        std::string clipboard = text;
        locked([&] { tab::paste_text(*tab, std::move(clipboard)); });
        while (tab->output_stream.end() < want) locked([&] { tab::poll_tab(*tab); });
        locked([&] { tab::disconnect_tab(*tab); }, &disconnect_ms);
    }
    state.counters["longest_hold_ms"] = longest_ms;
    state.counters["disconnect_ms"] = disconnect_ms;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPasteBytes));
}

void socat_same_file(benchmark::State& state) {
    EchoServer server;
    char path[] = "/tmp/tarnwick-paste-XXXXXX";
    int fd = mkstemp(path);
    std::string text = paste_text_of(kPasteBytes);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return state.SkipWithError("write");
    close(fd);
    // socat sends the file and passes the echo on until the whole byte count is back.
    std::string full = "socat -b 65536 -t 30 - TCP:127.0.0.1:" + std::to_string(server.port) + " < " +
                       std::string(path) + " | head -c " + std::to_string(kPasteBytes) + " > /dev/null";
    for (auto _ : state) {
        if (std::system(full.c_str()) == -1) state.SkipWithError("socat");
    }
    unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPasteBytes));
}

BENCHMARK(socat_same_file)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(tab_paste, plain, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(tab_paste, local_echo, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
