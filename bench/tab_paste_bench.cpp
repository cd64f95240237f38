// A 10 MB paste into a Raw TCP tab on a socat echo server, each tab call made under a mutex
// as the application state's lock: the longest hold of the lock, and the throughput until the
// whole echo came back, against socat sending the same file through the same echo. Each
// iteration is one round in which socat, the tab and the tab with local echo take turns (the
// one going first changes from round to round); the figures are the best and the median round
// of each, and the shares divide socat's time by the tab's, best by best and median by median.
// Needs socat on PATH.
#include "tab/tab.hpp"

#include "base/channel.hpp"
#include "base/hooks.hpp"
#include "tab/received_data.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr size_t kPasteBytes = 10u << 20;
// The longest wait between polls without news, as the application's idle wait, and the least
// wait between two polls when work is due at once (a wake-up that came meanwhile ends it).
constexpr auto kIdleWait = std::chrono::milliseconds(5);
constexpr auto kBreath = std::chrono::microseconds(200);
constexpr auto kGiveUp = std::chrono::seconds(20);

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
            // A group of its own, so that the children serving connections end with it, and
            // none of them holds the bench's output open after the bench.
            setpgid(0, 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
            execlp("socat", "socat", listen.c_str(), "PIPE", static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
        usleep(300'000);
    }
    ~EchoServer() {
        kill(-pid, SIGTERM);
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

struct PasteRun {
    double seconds = 0;
    double longest_hold_ms = 0;
    double disconnect_ms = 0;  // the Disconnect after the paste, apart
};

// One 10 MB paste into a fresh tab on the echo, until the whole echo came back.
PasteRun tab_paste_once(const EchoServer& server, const std::string& text, bool local_echo) {
    std::mutex app_lock;
    PasteRun run;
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
        double& worst = longest ? *longest : run.longest_hold_ms;
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    // As the application's background thread: a poll, then a wait for the connection's wake-up
    // or the tab's next deadline (at least a breath, at most the idle wait), so that the poller
    // leaves the processor to the connection's threads and the echo server between polls.
    auto [wake_tx, wake_rx] = base::channel<int>(1);
    base::set_wake_background([tx = wake_tx] { tx.try_send(0); });
    auto poll_and_wait = [&] {
        std::optional<base::Deadline> next;
        locked([&] {
            tab::poll_tab(*tab);
            next = tab::next_tab_deadline(*tab);
        });
        auto now = Clock::now();
        auto until = std::clamp(next.value_or(now + kIdleWait), now + kBreath, now + kIdleWait);
        wake_rx.recv_until(until);
    };
    // socat's PIPE echo can stall for good (its write into its own full pipe blocks): a run
    // that takes longer than this counts as failed.
    const auto give_up = Clock::now() + kGiveUp;
    while (tab->connection_state != tab::ConnectionState::Connected && Clock::now() < give_up) poll_and_wait();
    uint64_t want = tab->output_stream.end() + kPasteBytes * (local_echo ? 2 : 1);
    // The application hands the clipboard's text over whole, as the toolkit gave it.
    std::string clipboard = text;
    auto start = Clock::now();
    locked([&] { tab::paste_text(*tab, std::move(clipboard)); });
    while (tab->output_stream.end() < want && Clock::now() < give_up) poll_and_wait();
    run.seconds = tab->output_stream.end() < want ? 0 : std::chrono::duration<double>(Clock::now() - start).count();
    locked([&] { tab::disconnect_tab(*tab); }, &run.disconnect_ms);
    base::set_wake_background({});
    return run;
}

// socat sends the file and passes the echo on until the whole byte count is back.
double socat_once(const std::string& command) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double best_of(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// socat, the tab and the tab with local echo take turns on the same echo server, so that a
// change of the shared machine's load falls on all three; the one going first rotates.
void paste_against_socat(benchmark::State& state) {
    EchoServer server;
    std::string text = paste_text_of(kPasteBytes);
    char path[] = "/tmp/tarnwick-paste-XXXXXX";
    int fd = mkstemp(path);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return state.SkipWithError("write");
    close(fd);
    std::string command = "timeout 20 socat -b 65536 -t 30 - TCP:127.0.0.1:" + std::to_string(server.port) + " < " +
                          std::string(path) + " | head -c " + std::to_string(kPasteBytes) + " > /dev/null";
    // Seconds per round: socat, the tab, the tab with local echo.
    std::vector<double> seconds[3];
    double longest_hold[2] = {0, 0};
    double disconnect[2] = {0, 0};
    int first = 0;
    int stalled = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            int who = (first + turn) % 3;
            if (who == 0) {
                // A stalled run is left out and counted.
                double socat = socat_once(command);
                if (socat == 0)
                    ++stalled;
                else
                    seconds[0].push_back(socat);
                continue;
            }
            int echo = who - 1;
            PasteRun run = tab_paste_once(server, text, echo == 1);
            if (run.seconds == 0)
                ++stalled;
            else
                seconds[who].push_back(run.seconds);
            longest_hold[echo] = std::max(longest_hold[echo], run.longest_hold_ms);
            disconnect[echo] = std::max(disconnect[echo], run.disconnect_ms);
        }
        first = (first + 1) % 3;
    }
    unlink(path);
    for (auto& each : seconds)
        if (each.empty()) return state.SkipWithError("every run stalled");
    state.counters["stalled_runs"] = stalled;
    const double mb = static_cast<double>(kPasteBytes) / 1e6;
    const char* names[3] = {"socat", "tab", "tab_echo"};
    for (int who = 0; who < 3; ++who) {
        state.counters[std::string(names[who]) + "_MB/s_best"] = mb / best_of(seconds[who]);
        state.counters[std::string(names[who]) + "_MB/s_med"] = mb / median_of(seconds[who]);
        if (who == 0) continue;
        state.counters[std::string(names[who]) + "_%_best"] = 100.0 * best_of(seconds[0]) / best_of(seconds[who]);
        state.counters[std::string(names[who]) + "_%_med"] = 100.0 * median_of(seconds[0]) / median_of(seconds[who]);
    }
    // Over all runs: the longest hold of the lock by one call, and by the Disconnect after.
    state.counters["longest_hold_ms"] = longest_hold[0];
    state.counters["echo_longest_hold_ms"] = longest_hold[1];
    state.counters["disconnect_ms"] = std::max(disconnect[0], disconnect[1]);
}

BENCHMARK(paste_against_socat)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
