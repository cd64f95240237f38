// The benchmark corpus that ../shared/bench/make-corpus writes: the folder named by
// TARNWICK_BENCH_CORPUS (tools/run-benchmarks writes the corpus and sets it), else
// build/bench-corpus. A missing file reads as empty.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarnwick::bench {

inline std::filesystem::path corpus_dir() {
    const char* dir = std::getenv("TARNWICK_BENCH_CORPUS");
    return dir && *dir ? dir : "build/bench-corpus";
}

inline std::string corpus(const std::string& name) {
    std::ifstream in(corpus_dir() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace tarnwick::bench
