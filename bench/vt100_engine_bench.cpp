// Terminal engine throughput, side by side with established engines in the same run.
//
//   vt100_engine_bench [FILE...] [--size CxR] [--engine NAME] [--rounds N]
//   vt100_engine_bench --dump CxR FILE [--engine tarnwick|libvterm]
//
// Without files it measures every file of the corpus folder named by TARNWICK_BENCH_CORPUS
// (else build/bench-corpus) at 80x24 and at 200x50; with files, at --size (default 80x24).
// Each engine gets the same bytes in 16,384-byte pieces (what a reader thread hands over),
// with a scrollback of 10,000 rows where it has one. The engines take turns over several rounds
// (five by default): in each round every engine runs, in a child process of its own, a warm-up
// and two passes on fresh instances; an engine's figure is its best pass over all rounds. A
// machine whose speed drifts from one second to the next (a shared virtual machine can halve
// it for a while) then slows every engine alike instead of the one that ran during the slow
// spell. A child that crashes is reported and that engine sits out the later rounds. One line
// per file and engine: "<file> <engine> <MB/s> (wall <MB/s>)", the first figure by the thread's
// CPU time, the second by the wall clock; then the ratios of ours to each other engine, by each
// clock, and the spread of our figure over the rounds.
#include "corpus.hpp"
#include "stream/stream_filter.hpp"
#include "vt100/emulator.hpp"

#include <vterm.h>
extern "C" {
#include <libtsm.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t piece_size = 16384;
constexpr int scrollback_rows = 10000;

struct Size {
    int cols = 80;
    int rows = 24;
};

std::optional<Size> parse_size(const std::string& text) {
    int cols = 0, rows = 0;
    char x = 0;
    std::istringstream in(text);
    if (!(in >> cols >> x >> rows) || x != 'x' || cols < 1 || rows < 1 || cols > 1000 || rows > 1000)
        return std::nullopt;
    return Size{cols, rows};
}

// ---- Our engine: parser and screen, as a tab feeds it.
class OurEngine {
public:
    explicit OurEngine(Size size)
        : size_(size), emulator_(static_cast<uint16_t>(size.rows), static_cast<uint16_t>(size.cols), scrollback_rows) {}
    void feed(std::string_view bytes) { tarnwick::vt100::feed_screen(emulator_, bytes); }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        auto texts = tarnwick::vt100::visible_row_texts(emulator_.screen, 0, static_cast<uint16_t>(size_.cols));
        while (auto text = texts.next()) out.push_back(std::move(*text));
        return out;
    }

private:
    Size size_;
    tarnwick::vt100::Emulator emulator_;
};

// ---- Our engine behind the stream filter (UTF-8 settings), the way a tab feeds it.
class FilterEngine {
public:
    explicit FilterEngine(Size size)
        : emulator_(static_cast<uint16_t>(size.rows), static_cast<uint16_t>(size.cols), scrollback_rows),
          filter_(settings()) {}
    void feed(std::string_view bytes) {
        out_.clear();
        tarnwick::stream::feed_host_bytes(filter_, bytes, emulator_, out_);
    }

private:
    static tarnwick::stream::StreamSettings settings() {
        tarnwick::stream::StreamSettings s;
        s.terminal_type = "xterm-256color";
        return s;
    }
    tarnwick::vt100::Emulator emulator_;
    tarnwick::stream::StreamFilter filter_;
    tarnwick::stream::FilterOutput out_;
};

// ---- libvterm: its own screen layer with the alternate screen on.
class VtermEngine {
public:
    explicit VtermEngine(Size size) : size_(size), vt_(vterm_new(size.rows, size.cols)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    ~VtermEngine() { vterm_free(vt_); }
    VtermEngine(const VtermEngine&) = delete;
    VtermEngine& operator=(const VtermEngine&) = delete;
    void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        std::vector<char> buf(size_t(size_.cols) * 4 * 7 + 1);
        for (int r = 0; r < size_.rows; ++r) {
            VTermRect rect{r, r + 1, 0, size_.cols};
            size_t n = vterm_screen_get_text(screen_, buf.data(), buf.size(), rect);
            out.emplace_back(buf.data(), n);
        }
        return out;
    }

private:
    Size size_;
    VTerm* vt_;
    VTermScreen* screen_;
};

// ---- libtsm: screen with scrollback, and its VT parser.
class TsmEngine {
public:
    explicit TsmEngine(Size size) {
        tsm_screen_new(&screen_, nullptr, nullptr);
        tsm_screen_set_max_sb(screen_, scrollback_rows);
        tsm_screen_resize(screen_, size.cols, size.rows);
        tsm_vte_new(&vte_, screen_, &TsmEngine::discard, nullptr, nullptr, nullptr);
    }
    ~TsmEngine() {
        tsm_vte_unref(vte_);
        tsm_screen_unref(screen_);
    }
    TsmEngine(const TsmEngine&) = delete;
    TsmEngine& operator=(const TsmEngine&) = delete;
    void feed(std::string_view bytes) { tsm_vte_input(vte_, bytes.data(), bytes.size()); }

private:
    static void discard(tsm_vte*, const char*, size_t, void*) {}
    tsm_screen* screen_ = nullptr;
    tsm_vte* vte_ = nullptr;
};

// How fast one engine went: by the thread's CPU time, which other programs on a shared machine
// barely move, and by the wall clock, which is what a user waits for.
struct Speed {
    double cpu = 0;   // MB/s
    double wall = 0;  // MB/s
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

template <class Engine>
Speed seconds_for_pass(const std::string& data, Size size) {
    Engine engine(size);
    const double cpu_start = thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    for (size_t off = 0; off < data.size(); off += piece_size)
        engine.feed(std::string_view(data).substr(off, piece_size));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {thread_cpu_seconds() - cpu_start, wall};
}

// Best of two passes after a warm-up, by each clock on its own.
template <class Engine>
Speed megabytes_per_second(const std::string& data, Size size) {
    seconds_for_pass<Engine>(data, size);  // warm-up
    Speed best{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    for (int i = 0; i < 2; ++i) {
        Speed s = seconds_for_pass<Engine>(data, size);
        best.cpu = std::min(best.cpu, s.cpu);
        best.wall = std::min(best.wall, s.wall);
    }
    auto rate = [&](double seconds) { return seconds > 0 ? double(data.size()) / seconds / 1e6 : 0; };
    return {rate(best.cpu), rate(best.wall)};
}

struct EngineEntry {
    const char* name;
    Speed (*measure)(const std::string&, Size);
};

const EngineEntry engines[] = {
    {"tarnwick", &megabytes_per_second<OurEngine>},
    {"tarnwick-filter", &megabytes_per_second<FilterEngine>},
    {"libvterm", &megabytes_per_second<VtermEngine>},
    {"libtsm", &megabytes_per_second<TsmEngine>},
};

// Runs `measure` in a child process; nothing when the child crashed or gave no answer.
std::optional<Speed> measure_in_child(const EngineEntry& engine, const std::string& data, Size size) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        close(fds[0]);
        Speed mbps = engine.measure(data, size);
        ssize_t written = write(fds[1], &mbps, sizeof mbps);
        _exit(written == sizeof mbps ? 0 : 1);
    }
    close(fds[1]);
    Speed mbps;
    ssize_t got = read(fds[0], &mbps, sizeof mbps);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof mbps || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return mbps;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// `only`: the one engine to measure (for profiling), or empty for all of them.
void measure_files(const std::vector<std::pair<std::string, std::string>>& files, Size size, const std::string& only,
                   int rounds) {
    fmt::print("# {}x{}, best of {} rounds\n", size.cols, size.rows, rounds);
    constexpr size_t engine_count = std::size(engines);
    for (const auto& [label, path] : files) {
        auto data = read_file(path);
        if (!data) {
            fmt::print(stderr, "{}: cannot be read\n", path);
            continue;
        }
        std::vector<size_t> chosen;
        for (size_t e = 0; e < engine_count; ++e)
            if (only.empty() || only == engines[e].name) chosen.push_back(e);
        // Per engine: every round's figure; none once it has crashed.
        std::vector<std::vector<Speed>> figures(engine_count);
        std::vector<bool> crashed(engine_count, false);
        for (int round = 0; round < rounds; ++round)
            for (size_t e : chosen) {
                if (crashed[e]) continue;
                if (auto mbps = measure_in_child(engines[e], *data, size)) figures[e].push_back(*mbps);
                else crashed[e] = true;
            }
        std::vector<std::optional<Speed>> best(engine_count);
        for (size_t e : chosen) {
            if (crashed[e] || figures[e].empty()) {
                fmt::print("{} {} crashed\n", label, engines[e].name);
                continue;
            }
            Speed b{0, 0};
            for (const Speed& f : figures[e]) {
                b.cpu = std::max(b.cpu, f.cpu);
                b.wall = std::max(b.wall, f.wall);
            }
            best[e] = b;
            fmt::print("{} {} {:.1f} (wall {:.1f})\n", label, engines[e].name, b.cpu, b.wall);
        }
        std::string ratios;
        for (size_t i = 1; i < engine_count && only.empty(); ++i)
            if (best[0] && best[i] && best[i]->cpu > 0 && best[i]->wall > 0)
                ratios += fmt::format(" {}/{} {:.1f}x (wall {:.1f}x)", engines[0].name, engines[i].name,
                                      best[0]->cpu / best[i]->cpu, best[0]->wall / best[i]->wall);
        if (!ratios.empty()) fmt::print("# {}{}\n", label, ratios);
        if (!figures[chosen.front()].empty() && rounds > 1) {
            auto cpu = figures[chosen.front()];
            std::sort(cpu.begin(), cpu.end(), [](const Speed& a, const Speed& b) { return a.cpu < b.cpu; });
            fmt::print("# {} {} rounds: {:.1f} .. {:.1f} (median {:.1f})\n", label, engines[chosen.front()].name,
                       cpu.front().cpu, cpu.back().cpu, cpu[cpu.size() / 2].cpu);
        }
        std::fflush(stdout);
    }
}

int dump(const std::string& engine, Size size, const std::string& path) {
    auto data = read_file(path);
    if (!data) {
        fmt::print(stderr, "{}: cannot be read\n", path);
        return 1;
    }
    std::vector<std::string> rows;
    auto feed_all = [&](auto& e) {
        for (size_t off = 0; off < data->size(); off += piece_size)
            e.feed(std::string_view(*data).substr(off, piece_size));
        rows = e.rows();
    };
    if (engine == "tarnwick") {
        OurEngine e(size);
        feed_all(e);
    } else if (engine == "libvterm") {
        VtermEngine e(size);
        feed_all(e);
    } else {
        fmt::print(stderr, "--engine: tarnwick or libvterm\n");
        return 2;
    }
    for (const auto& row : rows) fmt::print("{}\n", row);
    return 0;
}

int usage() {
    fmt::print(stderr,
               "usage: vt100_engine_bench [FILE...] [--size CxR] [--engine NAME] [--rounds N]\n"
               "       vt100_engine_bench --dump CxR FILE [--engine tarnwick|libvterm]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    std::optional<Size> size;
    std::optional<Size> dump_size;
    std::optional<std::string> engine;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--benchmark_")) continue;  // from the shared benchmark runner
        if (arg == "--size" || arg == "--dump" || arg == "--engine" || arg == "--rounds") {
            if (i + 1 >= argc) return usage();
            std::string value = argv[++i];
            if (arg == "--rounds") {
                rounds = std::atoi(value.c_str());
                if (rounds < 1 || rounds > 100) return usage();
                continue;
            }
            if (arg == "--engine") {
                engine = value;
                continue;
            }
            auto parsed = parse_size(value);
            if (!parsed) return usage();
            (arg == "--size" ? size : dump_size) = parsed;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    if (dump_size) {
        if (files.size() != 1) return usage();
        return dump(engine.value_or("tarnwick"), *dump_size, files[0]);
    }

    std::vector<std::pair<std::string, std::string>> labelled;
    std::vector<Size> sizes;
    if (!files.empty()) {
        for (const auto& f : files) labelled.emplace_back(f, f);
        sizes.push_back(size.value_or(Size{}));
    } else {
        std::filesystem::path folder = tarnwick::bench::corpus_dir();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.is_regular_file()) labelled.emplace_back(entry.path().filename().string(), entry.path().string());
        if (labelled.empty()) {
            fmt::print(stderr, "no corpus in {}: make it with ../shared/bench/make-corpus {}\n",
                       folder.string(), folder.string());
            return 1;
        }
        std::sort(labelled.begin(), labelled.end());
        if (size) sizes.push_back(*size);
        else sizes = {Size{80, 24}, Size{200, 50}};
    }
    for (Size s : sizes) measure_files(labelled, s, engine.value_or(""), rounds);
    return 0;
}
