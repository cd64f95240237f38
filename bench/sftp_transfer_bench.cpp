// The SFTP worker against OpenSSH's sftp on the same local sshd with the same cipher: 256 MiB of
// random bytes uploaded and downloaded (command to Done), and a folder of 10,000 files listed
// (List to Listing). sftp runs each batch once more with a 1 KiB file (or a folder of one file),
// and that run's time is taken off, so both sides are timed without connecting.
#include "sftp/sftp_client.hpp"
#include "sftp/worker.hpp"
#include "ssh/sftp_connect.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_server.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// 256 MiB, which is 268,435,456 bytes, sent in each direction.
constexpr std::size_t kBytes = 256u << 20;
constexpr int kFiles = 10'000;
// Both the worker profile and the sftp command line force this cipher, so both sides pay the same
// encryption cost.
constexpr const char* kCipher = "aes128-gcm@openssh.com";

// Builds the shared fixture once: a keyed sshd, plus a temporary tree holding the big and small
// files for both sides and the 10,000-file and one-file folders. ok becomes true only after
// everything is written.
struct Setup {
    testing::KeyedSshd peer;
    testing::TempDir dir;
    bool ok = false;
    Setup() {
        // ok stays false here, so every benchmark skips with the openssh-server message.
        if (!peer.ok) return;
        fs::create_directories(dir / "remote");
        fs::create_directories(dir / "local");
        fs::create_directories(dir / "many");
        fs::create_directories(dir / "one");
        fs::create_directories(dir / "sftp-in");
        // remote/up receives the worker's uploads, and sftp-in receives sftp's downloads, so the
        // two sides never write the same file.
        fs::create_directories(dir / "remote/up");
        // Random bytes, so that no layer can profit from compression or sparse files.
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::ofstream big(dir / "local/big.bin", std::ios::binary);
        // 1 MiB chunks. Because kBytes is a multiple of the chunk size, 256 reads fill exactly
        // kBytes.
        std::vector<char> chunk(1 << 20);
        for (std::size_t done = 0; done < kBytes; done += chunk.size()) {
            random.read(chunk.data(), chunk.size());
            big.write(chunk.data(), chunk.size());
        }
        big.close();
        // The download source is a copy of the upload source, so both directions move the same
        // bytes.
        fs::copy_file(dir / "local/big.bin", dir / "remote/big.bin");
        // The 1 KiB files feed sftp's baseline runs, whose time is subtracted from the big runs.
        dir.write("local/small.bin", std::string(1024, 's'));
        dir.write("remote/small.bin", std::string(1024, 's'));
        // Files are named file-00000 to file-09999, zero-padded to five digits, each holding one
        // byte.
        for (int i = 0; i < kFiles; ++i) dir.write(fmt::format("many/file-{:05}.txt", i), "x");
        dir.write("one/file.txt", "x");
        ok = true;
    }
};

// The static instance is built on first use, so the 256 MiB file and the 10,000 files are written
// once for all benchmarks.
Setup& setup() {
    static Setup instance;
    return instance;
}

// Times are keyed by "what/side", for example "upload/worker". main reads them after every
// benchmark has run.
std::map<std::string, double>& seconds_of() {
    static std::map<std::string, double> times;
    return times;
}

// Mirrors the sftp command line: the same host, port, user, key, known hosts and cipher. Config is
// ignored, as with -F /dev/null, and keepalives are off.
config::SessionProfile profile() {
    auto p = config::default_profile();
    p.hostname = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(setup().peer.server.port());
    p.username = testing::current_user_name();
    p.identity_file = setup().peer.key.string();
    p.known_hosts_file = setup().peer.known_hosts;
    p.ssh_ignore_config = true;
    p.auth_order = "publickey";
    p.ciphers = kCipher;
    p.keepalive_seconds = 0;
    return p;
}

// Seconds from sending the command to its answer (Done, Error or Listing).
double run_worker(const sftp::SftpCommand& command) {
    auto [events, sink] = base::channel<connection::ConnectionEvent>();
    auto [typed, answers] = base::channel<connection::Bytes>();
    // The connection and the client start before the clock does, so authentication is outside the
    // worker's time. This matches the baseline subtraction done for sftp.
    auto session = ssh::connect_sftp_session(profile(), connection::EventSender(std::move(events), nullptr), std::move(answers));
    // -1 marks failure, and record turns any negative time into a skip.
    if (!session) return -1;
    auto client = sftp::LibsshSftpClient::start(*session);
    if (!client) return -1;
    auto [sender, receiver] = base::channel<sftp::SftpEvent>();
    std::atomic<bool> cancel{false};
    // The cancel flag is never set, and the worker starts at "/".
    sftp::SftpWorker worker(**client, sftp::EventPoster(std::move(sender)), cancel, "/");
    const auto started = Clock::now();
    worker.run(command);
    const bool listing = std::holds_alternative<sftp::command::List>(command);
    // Reads the queued events without blocking. An Error returns -1 and Done stops the loop. For a
    // List, a Listing also stops the loop, since a listing answers with that event.
    while (auto event = receiver.try_recv()) {
        if (std::holds_alternative<sftp::event::Error>(*event)) return -1;
        if (std::holds_alternative<sftp::event::Done>(*event)) break;
        if (listing && std::holds_alternative<sftp::event::Listing>(*event)) break;
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// Writes the batch file and runs sftp through the shell, with stdout discarded and stderr kept in
// sftp.err for the failure message. The time covers process start, connection, authentication and
// the command.
double run_sftp(const std::string& batch) {
    const auto file = setup().dir.write("batch.txt", batch);
    const std::string line = fmt::format(
        "sftp -q -f -b {} -o BatchMode=yes -o Ciphers={} -o UserKnownHostsFile={} -o IdentitiesOnly=yes -i {} "
        "-F /dev/null -P {} {}@127.0.0.1 >/dev/null 2>{}",
        file.string(), kCipher, setup().peer.known_hosts, setup().peer.key.string(), setup().peer.server.port(),
        testing::current_user_name(), (setup().dir / "sftp.err").string());
    const auto started = Clock::now();
    if (std::system(line.c_str()) != 0) {
        std::fprintf(stderr, "sftp failed: %s\n", testing::read_text(setup().dir / "sftp.err").c_str());
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    // Any negative time skips the benchmark. Otherwise the time becomes the manual iteration time
    // and is stored for main.
    if (seconds < 0) return state.SkipWithError("the transfer failed");
    state.SetIterationTime(seconds);
    seconds_of()[name] = seconds;
}

void BM_WorkerUpload(benchmark::State& state) {
    if (!setup().ok) return state.SkipWithError("sshd cannot run here (openssh-server)");
    for (auto _ : state)
        record(state, "upload/worker",
               run_worker(sftp::command::Upload{{setup().dir / "local/big.bin"}, (setup().dir / "remote").string() + "/up"}));
    state.SetBytesProcessed(static_cast<std::int64_t>(kBytes));
}

void BM_SftpUpload(benchmark::State& state) {
    if (!setup().ok) return state.SkipWithError("sshd cannot run here (openssh-server)");
    const auto& d = setup().dir;
    for (auto _ : state) {
        // Baseline example: 3.40 s for the big put minus 0.25 s for the 1 KiB put leaves 3.15 s.
        // That removes the connection cost the worker's timing never includes.
        const double big = run_sftp(fmt::format("put {} {}\n", (d / "local/big.bin").string(), (d / "remote/sftp-up.bin").string()));
        const double small = run_sftp(fmt::format("put {} {}\n", (d / "local/small.bin").string(), (d / "remote/sftp-small.bin").string()));
        record(state, "upload/sftp", big < 0 || small < 0 ? -1 : big - small);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kBytes));
}

void BM_WorkerDownload(benchmark::State& state) {
    if (!setup().ok) return state.SkipWithError("sshd cannot run here (openssh-server)");
    for (auto _ : state) {
        // Clears the previous download so each run writes a new file. On the first run the file is
        // absent and fs::remove just returns false.
        fs::remove(setup().dir / "local/in/big.bin");
        record(state, "download/worker",
               run_worker(sftp::command::Download{{{(setup().dir / "remote/big.bin").string(), false}}, setup().dir / "local/in"}));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kBytes));
}

void BM_SftpDownload(benchmark::State& state) {
    if (!setup().ok) return state.SkipWithError("sshd cannot run here (openssh-server)");
    const auto& d = setup().dir;
    for (auto _ : state) {
        const double big = run_sftp(fmt::format("get {} {}\n", (d / "remote/big.bin").string(), (d / "sftp-in/big.bin").string()));
        const double small = run_sftp(fmt::format("get {} {}\n", (d / "remote/small.bin").string(), (d / "sftp-in/small.bin").string()));
        record(state, "download/sftp", big < 0 || small < 0 ? -1 : big - small);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kBytes));
}

void BM_WorkerList(benchmark::State& state) {
    if (!setup().ok) return state.SkipWithError("sshd cannot run here (openssh-server)");
    for (auto _ : state) record(state, "list/worker", run_worker(sftp::command::List{(setup().dir / "many").string()}));
}

void BM_SftpList(benchmark::State& state) {
    if (!setup().ok) return state.SkipWithError("sshd cannot run here (openssh-server)");
    for (auto _ : state) {
        const double many = run_sftp(fmt::format("ls -l {}\n", (setup().dir / "many").string()));
        // The one-file folder is the baseline, so the difference leaves the cost of listing the
        // extra 9,999 entries.
        const double one = run_sftp(fmt::format("ls -l {}\n", (setup().dir / "one").string()));
        record(state, "list/sftp", many < 0 || one < 0 ? -1 : many - one);
    }
}

// One iteration each, timed manually with SetIterationTime, so only the measured span counts and
// the fixture build does not.
BENCHMARK(BM_WorkerUpload)->Name("sftp_upload_256MiB/worker")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpUpload)->Name("sftp_upload_256MiB/sftp")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerDownload)->Name("sftp_download_256MiB/worker")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpDownload)->Name("sftp_download_256MiB/sftp")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerList)->Name("sftp_list_10000/worker")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpList)->Name("sftp_list_10000/sftp")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// A custom main so the stored times can be compared once Shutdown returns.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& t = seconds_of();
    auto ratio = [&](const char* what, const char* goal, bool speed) {
        const std::string w = std::string(what) + "/worker", s = std::string(what) + "/sftp";
        // Prints nothing unless both sides stored a positive time. A skipped or filtered benchmark
        // drops its pair.
        if (!t.count(w) || !t.count(s) || t[w] <= 0 || t[s] <= 0) return;
        // Speed: sftp's time over the worker's (higher is better); listing: the worker's over sftp's.
        const double r = speed ? t[s] / t[w] : t[w] / t[s];
        // Example: upload worker 3.0 s, sftp 2.8 s gives 2.8 / 3.0 = 0.93. The goal text is only
        // printed, not checked.
        std::printf("%s: worker %.3f s, sftp %.3f s, ratio %.2f (goal %s)\n", what, t[w], t[s], r, goal);
    };
    ratio("upload", ">= 0.9x sftp's speed", true);
    ratio("download", ">= 0.9x sftp's speed", true);
    // Listing uses the inverted ratio: worker 1.2 s against sftp 1.0 s prints 1.20.
    ratio("list", "<= 1.0x sftp's time", false);
}
