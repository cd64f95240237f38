// Sixel decoding speed: ours (parse and RGBA conversion) beside libsixel's sixel_decode_raw on
// the same bytes. Prints "<file> <decoder> <MB/s>" for each file, best of several passes.
// Files: a generated 800 x 480, 256-colour picture encoded by img2sixel, every *.six file in the
// corpus folder (TARNWICK_BENCH_CORPUS, else build/bench-corpus) and any file named on the
// command line.
#include "corpus.hpp"
#include "base/process.hpp"
#include "vt100/sixel.hpp"

#include <dlfcn.h>
#include <sixel/sixel.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A picture with smooth gradients and a little texture, so that img2sixel needs its full
// 256-colour palette and long runs are rare, as in a photograph.
std::string make_picture() {
    // Writes a binary PPM (P6) image: the header, then 3 bytes of RGB per pixel, which is
    // 1,152,000 bytes of pixel data for 800 x 480.
    const int w = 800, h = 480;
    std::string ppm = "P6\n800 480\n255\n";
    ppm.reserve(ppm.size() + w * h * 3);
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245 + 12345;
            // The top 5 bits of the 32-bit state, 0 to 31, minus 16, give a noise value from -16
            // to 15 that is added to every channel.
            int n = static_cast<int>(noise >> 27) - 16;
            double fx = x / double(w), fy = y / double(h);
            auto clamp = [](double v) { return static_cast<char>(std::clamp(static_cast<int>(v), 0, 255)); };
            // Red ramps from left to right, green follows a sine across both axes, and blue ramps
            // from top to bottom.
            ppm += clamp(255 * fx + n);
            ppm += clamp(255 * (0.5 + 0.5 * std::sin(fx * 9 + fy * 5)) + n);
            ppm += clamp(255 * fy + n);
        }
    }
    // The folder is named by process id so that runs going at the same time do not share it; it is
    // removed before the result is checked.
    fs::path dir = fs::temp_directory_path() / ("tarnwick-sixel-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path ppm_path = dir / "picture.ppm";
    std::ofstream(ppm_path, std::ios::binary) << ppm;
    base::ProcessSpec spec;
    spec.argv = {"img2sixel", "-p", "256", ppm_path.string()};
    spec.time_limit = std::chrono::seconds(60);
    auto run = base::run_process(spec);
    fs::remove_all(dir);
    if (!run || !run->success()) {
        std::fprintf(stderr, "img2sixel failed (libsixel-bin): %s\n", run ? run->err.c_str() : run.error().c_str());
        // An empty picture tells main to leave it out.
        return {};
    }
    return run->out;
}

// The data of a sixel string: what the escape-sequence parser hands to the decoder.
std::pair<uint16_t, std::string_view> sixel_data(std::string_view s) {
    // Strips the DCS envelope "ESC P params q" and the trailing ESC backslash. If the second
    // parameter starts with '1', background is 1. For example, "\x1bP0;1q" has params "0;1", semi
    // is 1 and params[2] is '1'. Input without the ESC P prefix passes through whole, with
    // background 0.
    uint16_t background = 0;
    if (s.starts_with("\x1bP")) {
        size_t q = s.find('q');
        if (q != std::string_view::npos) {
            std::string_view params = s.substr(2, q - 2);
            size_t semi = params.find(';');
            if (semi != std::string_view::npos && semi + 1 < params.size()) background = params[semi + 1] == '1';
            s.remove_prefix(q + 1);
        }
    }
    if (s.ends_with("\x1b\\")) s.remove_suffix(2);
    return {background, s};
}

// Wall time of one call, measured on the monotonic clock.
double seconds(auto&& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

using decode_raw_fn = decltype(&sixel_decode_raw);
using allocator_new_fn = decltype(&sixel_allocator_new);
using allocator_free_fn = decltype(&sixel_allocator_free);
using allocator_unref_fn = decltype(&sixel_allocator_unref);

// The two decoders take turns, so a busy machine slows both alike; the best pass of each counts.
void measure(const std::string& name, const std::string& bytes) {
    auto [background, data] = sixel_data(bytes);
    uint32_t width = 0, height = 0;
    // The parse, finish and image conversion all count in the timed work. data points into bytes,
    // which outlives every call.
    auto ours = [&, background = background, data = data] {
        vt100::SixelParser p = vt100::new_sixel_parser(background);
        vt100::sixel_parse(p, data);
        auto img = vt100::sixel_finish(p);
        width = img ? img->width : 0;
        height = img ? img->height : 0;
    };

    void* lib = dlopen("libsixel.so.1", RTLD_NOW);
    auto decode_raw = lib ? reinterpret_cast<decode_raw_fn>(dlsym(lib, "sixel_decode_raw")) : nullptr;
    auto alloc_new = lib ? reinterpret_cast<allocator_new_fn>(dlsym(lib, "sixel_allocator_new")) : nullptr;
    auto alloc_free = lib ? reinterpret_cast<allocator_free_fn>(dlsym(lib, "sixel_allocator_free")) : nullptr;
    auto alloc_unref = lib ? reinterpret_cast<allocator_unref_fn>(dlsym(lib, "sixel_allocator_unref")) : nullptr;
    sixel_allocator_t* allocator = nullptr;
    // Any missing symbol, or an allocator that cannot be made, turns off the libsixel side; our
    // figures are still printed.
    bool have_libsixel = decode_raw && alloc_new && alloc_free && alloc_unref &&
                         SIXEL_SUCCEEDED(alloc_new(&allocator, nullptr, nullptr, nullptr, nullptr));
    // sixel_decode_raw takes a non-const pointer, so it gets its own buffer. It is given the whole
    // string, escape envelope included.
    std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    bool theirs_ok = true;
    auto theirs = [&] {
        unsigned char* pixels = nullptr;
        unsigned char* palette = nullptr;
        int w = 0, h = 0, ncolors = 0;
        // theirs_ok becomes false after any failed pass and stays false.
        theirs_ok = SIXEL_SUCCEEDED(decode_raw(copy.data(), static_cast<int>(copy.size()), &pixels, &w, &h, &palette,
                                               &ncolors, allocator)) &&
                    theirs_ok;
        // The decoded pixels and palette are freed on every pass, so memory does not build up
        // across passes.
        alloc_free(allocator, pixels);
        alloc_free(allocator, palette);
    };

    double best_ours = 1e30, best_theirs = 1e30;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    // Runs at least 10 passes, then keeps going while the 4-second deadline has not passed, up to
    // 200 passes at most.
    for (int pass = 0; pass < 200 && (pass < 10 || std::chrono::steady_clock::now() < deadline); ++pass) {
        best_ours = std::min(best_ours, seconds(ours));
        if (have_libsixel) best_theirs = std::min(best_theirs, seconds(theirs));
    }
    // Uses decimal megabytes. For example, 1.5 MB decoded in 0.01 s prints as 150.0.
    const double mb = double(bytes.size()) / 1e6;
    std::printf("%s tarnwick %.1f\n", name.c_str(), mb / best_ours);
    std::fprintf(stderr, "  (%s: %u x %u pixels)\n", name.c_str(), width, height);
    if (!have_libsixel) {
        std::printf("%s libsixel unavailable\n", name.c_str());
        return;
    }
    alloc_unref(allocator);
    if (!theirs_ok) {
        std::printf("%s libsixel failed\n", name.c_str());
        return;
    }
    std::printf("%s libsixel %.1f\n", name.c_str(), mb / best_theirs);
    // The ratio is libsixel's best time over ours, so a value above 1 means ours is faster; 0.02 s
    // against 0.01 s prints 2.00.
    std::printf("%s ratio %.2f\n", name.c_str(), best_theirs / best_ours);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> files;
    std::string picture = make_picture();
    if (!picture.empty()) files.emplace_back("img2sixel-800x480-256.six", picture);
    fs::path corpus = bench::corpus_dir();
    std::error_code ec;
    // With ec set, a missing corpus folder yields no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(corpus, ec))
        if (entry.path().extension() == ".six") files.emplace_back(entry.path().filename().string(), read_file(entry.path()));
    for (int i = 1; i < argc; ++i)
        if (!std::string_view(argv[i]).starts_with("--")) files.emplace_back(fs::path(argv[i]).filename().string(), read_file(argv[i]));
    for (const auto& [name, bytes] : files) measure(name, bytes);
    // Exits with 1 when there was nothing to measure.
    return files.empty() ? 1 : 0;
}
