// Memory of a full 10,000-row scrollback: ours beside libtsm, fed the same text and CR LF.
// Reports bytes per scrollback row and per cell (heap growth measured with mallinfo2), and the
// average text bytes of a stored row, for plain.txt and utf8.txt at 80 and 200 columns.
// Corpus: the folder named by TARNWICK_BENCH_CORPUS, else build/bench-corpus.
#include "corpus.hpp"
#include "base/utf8.hpp"
#include "vt100/screen.hpp"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libtsm.h>
#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using namespace tarnwick;

constexpr size_t scrollback_rows = 10'000;
constexpr uint16_t screen_rows = 24;

std::string corpus_file(const std::string& name) { return bench::corpus(name); }

// Bytes that malloc has handed out and not yet freed; the benchmarks take this before and after a
// run, and the difference is the heap growth of what ran in between.
size_t heap_in_use() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// The file's text and line ends, as the parser's fast path would hand them over.
void feed(vt100::Screen& s, std::string_view bytes) {
    // Feeds the text the way the parser's fast path would. Control bytes, including ESC, go one at
    // a time to execute; printable ASCII runs are batched into print_run; bytes from 0x80 up are
    // decoded as UTF-8. For example, "ab\r\n" becomes print_run("ab"), then execute('\r'), then
    // execute('\n').
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x20 || b == 0x7F) {
            s.execute(b);
            ++i;
        } else if (b < 0x80) {
            // A run stops at the first control byte, DEL or byte from 0x80 up, so print_run only
            // ever sees bytes 0x20 to 0x7E.
            size_t j = i + 1;
            while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) >= 0x20 &&
                   static_cast<unsigned char>(bytes[j]) < 0x7F)
                ++j;
            s.print_run(bytes.substr(i, j - i));
            i = j;
        } else {
            // Only next_code_point can advance i on this branch, so it must move i past the whole
            // sequence it decodes.
            s.print(base::next_code_point(bytes, i));
        }
    }
}

// A row here means a scrollback row or a visible row. With 10,024 rows and 80 columns,
// bytes_per_cell divides by 801,920 cells. Passing 0 for text_per_row leaves that counter out,
// which is how the libtsm figures omit it.
void report(benchmark::State& state, size_t bytes, size_t rows, uint16_t cols, double text_per_row) {
    state.counters["bytes_per_row"] = double(bytes) / double(rows);
    state.counters["bytes_per_cell"] = double(bytes) / double(rows * cols);
    if (text_per_row > 0) state.counters["text_per_row"] = text_per_row;
}

void BM_tarnwick(benchmark::State& state, const std::string& file) {
    const std::string data = corpus_file(file);
    // An empty string counts as a missing corpus file, so an empty file is also skipped.
    if (data.empty()) {
        state.SkipWithError(("no corpus file " + file).c_str());
        return;
    }
    const auto cols = static_cast<uint16_t>(state.range(0));
    for (auto _ : state) {
        // Timing is paused around each heap reading, so mallinfo2 and the row readback below stay
        // out of the timed feed.
        state.PauseTiming();
        size_t before = heap_in_use();
        state.ResumeTiming();
        // The Screen is built with new inside the measured span, so the object itself counts in
        // the heap growth.
        auto* s = new vt100::Screen(screen_rows, cols, scrollback_rows);
        feed(*s, data);
        state.PauseTiming();
        size_t grown = heap_in_use() - before;
        // The heap growth covers both the stored scrollback and the visible screen, so both are
        // counted as rows.
        size_t rows = s->grid.scrollback_size() + screen_rows;
        double text = 0;
        // Averages the text length of each stored row over columns 0 to cols. This is the figure
        // that bytes_per_row is compared against.
        for (size_t i = 0; i < s->grid.scrollback_size(); ++i) {
            std::string t;
            vt100::write_row_text(s->grid.scrollback_row(i), t, 0, cols, false);
            text += double(t.size());
        }
        report(state, grown, rows, cols, text / double(s->grid.scrollback_size()));
        // The scrollback's own count of its bytes, which leaves out the screen and parser overhead
        // included in the heap figure.
        state.counters["scrollback_bytes_per_row"] = double(s->grid.scrollback().memory_bytes()) / double(s->grid.scrollback_size());
        delete s;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// libtsm is loaded at run time so the benchmark needs only its package, not a link line.
struct Tsm {
    decltype(&tsm_screen_new) screen_new;
    decltype(&tsm_screen_resize) resize;
    decltype(&tsm_screen_set_max_sb) set_max_sb;
    decltype(&tsm_screen_unref) screen_unref;
    decltype(&tsm_vte_new) vte_new;
    decltype(&tsm_vte_input) input;
    decltype(&tsm_vte_unref) vte_unref;

    // Resolves the library once, because the static local is set up only on the first call. The
    // result is nullptr if the library or any of the seven symbols is missing, and that nullptr is
    // kept, so later calls do not retry.
    static const Tsm* load() {
        static const Tsm* tsm = [] () -> const Tsm* {
            void* h = dlopen("libtsm.so.4", RTLD_NOW);
            if (!h) return nullptr;
            // The Tsm is static so the pointer returned from the lambda stays valid after the
            // lambda ends.
            static Tsm t;
            t.screen_new = reinterpret_cast<decltype(t.screen_new)>(dlsym(h, "tsm_screen_new"));
            t.resize = reinterpret_cast<decltype(t.resize)>(dlsym(h, "tsm_screen_resize"));
            t.set_max_sb = reinterpret_cast<decltype(t.set_max_sb)>(dlsym(h, "tsm_screen_set_max_sb"));
            t.screen_unref = reinterpret_cast<decltype(t.screen_unref)>(dlsym(h, "tsm_screen_unref"));
            t.vte_new = reinterpret_cast<decltype(t.vte_new)>(dlsym(h, "tsm_vte_new"));
            t.input = reinterpret_cast<decltype(t.input)>(dlsym(h, "tsm_vte_input"));
            t.vte_unref = reinterpret_cast<decltype(t.vte_unref)>(dlsym(h, "tsm_vte_unref"));
            return t.screen_new && t.resize && t.set_max_sb && t.screen_unref && t.vte_new && t.input && t.vte_unref ? &t
                                                                                                                  : nullptr;
        }();
        return tsm;
    }
};

// Replies that libtsm's parser would send back to the host are discarded, since no host is
// listening.
void ignore_write(tsm_vte*, const char*, size_t, void*) {}

void BM_libtsm(benchmark::State& state, const std::string& file) {
    const std::string data = corpus_file(file);
    const Tsm* tsm = Tsm::load();
    if (data.empty() || !tsm) {
        state.SkipWithError(data.empty() ? "no corpus file" : "libtsm.so.4 not found (libtsm-dev)");
        return;
    }
    const auto cols = static_cast<uint16_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        size_t before = heap_in_use();
        state.ResumeTiming();
        tsm_screen* screen = nullptr;
        tsm_vte* vte = nullptr;
        tsm->screen_new(&screen, nullptr, nullptr);
        tsm->resize(screen, cols, screen_rows);
        tsm->set_max_sb(screen, scrollback_rows);
        tsm->vte_new(&vte, screen, ignore_write, nullptr, nullptr, nullptr);
        // Input goes in 16,384-byte chunks, with a shorter last chunk. A 40,000-byte file, for
        // example, goes in as 16,384, 16,384 and 7,232 bytes. libtsm parses every byte itself,
        // escape sequences included.
        for (size_t off = 0; off < data.size(); off += 16384)
            tsm->input(vte, data.data() + off, std::min<size_t>(16384, data.size() - off));
        state.PauseTiming();
        size_t grown = heap_in_use() - before;
        // The row count is fixed at the full capacity rather than read back, and no text figure is
        // given.
        report(state, grown, scrollback_rows + screen_rows, cols, 0);
        tsm->vte_unref(vte);
        tsm->screen_unref(screen);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void register_all() {
    for (const char* file : {"plain.txt", "utf8.txt"}) {
        std::string f = file;
        benchmark::RegisterBenchmark(("scrollback/tarnwick/" + f).c_str(), BM_tarnwick, f)
            ->Arg(80)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("scrollback/libtsm/" + f).c_str(), BM_libtsm, f)
            ->Arg(80)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration comes before Initialize so that command-line filters apply to these benchmarks.
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
