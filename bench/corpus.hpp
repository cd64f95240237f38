// The benchmark corpora written by make-corpus: folder TARNWICK_CORPUS, default
// /tmp/tarnwick-corpus. A missing file reads as empty.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace tarnwick::bench {

inline std::string corpus(const char* name) {
    const char* dir = std::getenv("TARNWICK_CORPUS");
    std::ifstream in(std::string(dir ? dir : "/tmp/tarnwick-corpus") + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace tarnwick::bench
