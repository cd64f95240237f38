// Zmodem throughput against lrzsz, in one run: `sz` to `rz`, `sz` to our receiver, and our
// sender to `rz`, over a socket pair and through a socat pseudo-terminal. Each figure is the
// time of a 256 MiB random file less that of a 1 KiB file over the same pair, so that program
// start-up does not count. The summary prints our rate over lrzsz's own pair.
#include "../tests/support/transfer_pump.hpp"
#include "transfer/zmodem_session.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// 256 MiB, 268435456 bytes: 256 whole 1 MiB blocks.
constexpr size_t kBigSize = 256u << 20;

// Made once on first use. The fixed seed 42 gives the big file the same random bytes on every run,
// and the small file is 1024 'x' bytes.
struct Files {
    fs::path root;
    fs::path big, small;
    Files() {
        char tmpl[] = "/tmp/zmodem-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "src");
        big = root / "src" / "big.bin";
        small = root / "src" / "small.bin";
        std::mt19937_64 random(42);
        std::string block(1 << 20, '\0');
        std::ofstream out(big, std::ios::binary);
        for (size_t done = 0; done < kBigSize; done += block.size()) {
            for (size_t i = 0; i < block.size(); i += 8) {
                uint64_t v = random();
                std::memcpy(block.data() + i, &v, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        std::ofstream(small, std::ios::binary) << std::string(1024, 'x');
    }
    // Errors are ignored, since this runs during static destruction after main returns.
    ~Files() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Lazy construction happens when measure first calls files(), which is before any timed run
// starts.
Files& files() {
    static Files f;
    return f;
}

// Recreated empty each run, so the size checks read only this run's output.
fs::path fresh_folder(const char* name) {
    fs::path folder = files().root / name;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    return folder;
}

enum class Line { Socket, Pty };

std::vector<std::string> argv_for(Line line, const std::string& command) {
    // exec replaces the shell with the command itself, and the shell splits the command into
    // words.
    if (line == Line::Socket) return {"sh", "-c", "exec " + command};
    // socat's standard streams carry the line, and the command runs on its own raw pty with echo
    // off.
    return {"socat", "STDIO", "EXEC:" + command + ",pty,raw,echo=0"};
}

// In the child, fd becomes both stdin and stdout and stderr goes to /dev/null. A failed chdir
// exits with 126 and a failed exec with 127. The parent keeps fd open.
pid_t spawn_on(int fd, const std::vector<std::string>& argv, const fs::path& cwd) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// lrzsz's own pair: the sender on one end of a socket pair (directly or through the pty), `rz`
// on the other.
double lrzsz_pair_seconds(Line line, const fs::path& file) {
    fs::path out = fresh_folder("out");
    int sv[2];
    // Both ends are close-on-exec. dup2 clears that flag on descriptors 0 and 1, so each child
    // keeps only the end it was given.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    auto start = Clock::now();
    // The sender runs in the file's own folder with the bare name, so rz stores it under that name
    // in out.
    pid_t sender = spawn_on(sv[0], argv_for(line, "sz -q " + file.filename().string()), file.parent_path());
    pid_t receiver = spawn_on(sv[1], {"rz", "-q"}, out);
    ::close(sv[0]);
    ::close(sv[1]);
    // Both ends were closed in the parent just above, so once one child exits the other sees the
    // line close.
    int status = 0;
    ::waitpid(receiver, &status, 0);
    // The end is taken when rz exits, before the sender is reaped, and neither exit status is
    // read.
    auto end = Clock::now();
    ::waitpid(sender, &status, 0);
    if (fs::file_size(out / file.filename()) != fs::file_size(file)) return -1;
    return std::chrono::duration<double>(end - start).count();
}

double ours_receiving_seconds(Line line, const fs::path& file) {
    fs::path in = fresh_folder("in");
    auto start = Clock::now();
    testing::PeerProcess peer;
    if (!peer.start(argv_for(line, "sz -q " + file.filename().string()), file.parent_path(), "/dev/null")) return -1;
    auto session = transfer::zmodem_new(in.string(), "Rename");
    transfer::zmodem_start_download(session);
    // There are no first events, and zmodem_check_timeout serves as the pump's tick.
    auto result = testing::pump_transfer(
        peer, {}, [&](std::string_view bytes) { return transfer::zmodem_feed(session, bytes); },
        [&] { return transfer::zmodem_check_timeout(session); });
    // Taken when the pump returns, without waiting for sz to exit.
    auto end = Clock::now();
    if (result.finished.empty() || !result.finished[0].success) return -1;
    if (fs::file_size(in / file.filename()) != fs::file_size(file)) return -1;
    return std::chrono::duration<double>(end - start).count();
}

double ours_sending_seconds(Line line, const fs::path& file) {
    fs::path out = fresh_folder("out");
    auto start = Clock::now();
    testing::PeerProcess peer;
    if (!peer.start(argv_for(line, "rz -q"), out, "/dev/null")) return -1;
    auto session = transfer::zmodem_new("", "Rename");
    auto first = transfer::zmodem_start_upload(session, {file}, "");
    auto result = testing::pump_transfer(
        peer, std::move(first), [&](std::string_view bytes) { return transfer::zmodem_feed(session, bytes); },
        [&] { return transfer::zmodem_check_timeout(session); });
    // Waiting for rz's exit puts its wind-down in the time and makes its file complete before the
    // size check.
    peer.wait_exit(std::chrono::seconds(30));
    auto end = Clock::now();
    if (result.finished.empty() || !result.finished[0].success) return -1;
    if (fs::file_size(out / file.filename()) != fs::file_size(file)) return -1;
    return std::chrono::duration<double>(end - start).count();
}

// Our sender straight into our receiver in memory: the ceiling of our own code.
double ours_in_memory_seconds(const fs::path& file) {
    fs::path in = fresh_folder("in");
    auto start = Clock::now();
    auto receiver = transfer::zmodem_new(in.string(), "Rename");
    auto sender = transfer::zmodem_new("", "Rename");
    // The receiver is fed encode_hex_header(0, 0), and its answer becomes the bytes handed to
    // start_upload.
    transfer::zmodem_start_download(receiver);
    // Joins the Send bytes of one call and records a Finished when one appears.
    auto to_bytes = [](const transfer::TransferEvents& events, std::optional<transfer::Finished>& done) {
        std::string out;
        for (auto& e : events) {
            if (auto* s = std::get_if<transfer::Send>(&e)) out += s->bytes;
            if (auto* f = std::get_if<transfer::Finished>(&e)) done = *f;
        }
        return out;
    };
    std::optional<transfer::Finished> sent_done, received_done;
    std::string to_sender = to_bytes(transfer::zmodem_feed(receiver, transfer::encode_hex_header(0, 0)), received_done);
    std::string to_receiver = to_bytes(transfer::zmodem_start_upload(sender, {file}, to_sender), sent_done);
    // Each side gets the whole output of the other's last call. When the sender has nothing, its
    // timeout check may produce more. A pass where neither side writes anything before both finish
    // returns -1.
    while (!(sent_done && received_done)) {
        to_sender = to_bytes(transfer::zmodem_feed(receiver, to_receiver), received_done);
        to_receiver = to_bytes(transfer::zmodem_feed(sender, to_sender), sent_done);
        if (to_receiver.empty()) to_receiver = to_bytes(transfer::zmodem_check_timeout(sender), sent_done);
        if (to_receiver.empty() && to_sender.empty() && !(sent_done && received_done)) return -1;
    }
    auto end = Clock::now();
    // The loop exits only with both finished, so dereferencing received_done is valid here.
    if (!received_done->success || fs::file_size(in / file.filename()) != fs::file_size(file)) return -1;
    return std::chrono::duration<double>(end - start).count();
}

// Keyed by benchmark name, filled by measure and read by main after all benchmarks ran.
std::map<std::string, double>& rates() {
    static std::map<std::string, double> r;
    return r;
}

template <class Run>
void measure(benchmark::State& state, const std::string& name, Run run) {
    for (auto _ : state) {
        double small = run(files().small);
        double big = run(files().big);
        if (small < 0 || big < 0) {
            state.SkipWithError("transfer failed");
            return;
        }
        // The 1e-6 floor guards against a zero or negative difference. For example, big 3.0 s and
        // small 0.4 s give 268435456 / 2.6 / 1e6 ≈ 103.2 MB/s.
        double rate = kBigSize / std::max(big - small, 1e-6) / 1e6;
        state.counters["MB/s"] = rate;
        rates()[name] = rate;
    }
}

void register_all() {
    // With UseRealTime the reported time is the wall time of the whole iteration, both runs
    // included; only the MB/s counter takes the difference.
    benchmark::RegisterBenchmark("ours_to_ours/memory", [](benchmark::State& s) {
        measure(s, "ours_to_ours/memory", [](const fs::path& f) { return ours_in_memory_seconds(f); });
    })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    // line and path are captured by value because the lambdas run long after this loop has ended.
    for (Line line : {Line::Socket, Line::Pty}) {
        std::string path = line == Line::Socket ? "socket" : "pty";
        benchmark::RegisterBenchmark(("sz_to_rz/" + path).c_str(), [=](benchmark::State& s) {
            measure(s, "sz_to_rz/" + path, [=](const fs::path& f) { return lrzsz_pair_seconds(line, f); });
        })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("sz_to_ours/" + path).c_str(), [=](benchmark::State& s) {
            measure(s, "sz_to_ours/" + path, [=](const fs::path& f) { return ours_receiving_seconds(line, f); });
        })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ours_to_rz/" + path).c_str(), [=](benchmark::State& s) {
            measure(s, "ours_to_rz/" + path, [=](const fs::path& f) { return ours_sending_seconds(line, f); });
        })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

// Benchmarks registered by hand need Initialize to run first. The summary prints after Shutdown.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* path : {"socket", "pty"}) {
        // operator[] yields 0 for a pair that failed or was not run, and that line is skipped.
        double pair = rates()[fmt::format("sz_to_rz/{}", path)];
        if (pair <= 0) continue;
        for (const char* ours : {"sz_to_ours", "ours_to_rz"}) {
            // A failed run of ours has no stored rate and prints as 0.0 MB/s and 0.00x. For
            // example, 90 against 120 prints 0.75x.
            double rate = rates()[fmt::format("{}/{}", ours, path)];
            std::printf("%s/%s: %.1f MB/s, %.2fx sz to rz (%.1f MB/s)\n", ours, path, rate, rate / pair, pair);
        }
    }
    return 0;
}
