// The update download's checks on a 256 MiB package against the bare tools, in the same run:
// ours is sha256_file_hex then verify_release_signature (Ed25519 over the mapped file); the
// bare side is `sha256sum` then `openssl pkeyutl -verify -rawin`. The key and signature are
// made by the openssl program. The "ratio" counter is our time over the bare tools' time.
#include "app/update_checker.hpp"
#include "base/process.hpp"
#include "in_turns.hpp"
#include "support/fixtures.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;
using bench::compare_in_turns;

bool run(std::vector<std::string> argv) {
    base::ProcessSpec spec;
    spec.argv = std::move(argv);
    auto result = base::run_process(spec);
    return result && result->success();
}

struct Package {
    testing::TempDir dir;
    std::string file = (dir / "tarnwick_2.0_amd64.deb").string();
    std::string key = (dir / "release.pem").string();
    std::string public_key = (dir / "release.pub.pem").string();
    std::string signature_file = file + ".sig";
    std::string public_pem, signature, sum;
    bool ok = false;
    Package() {
        {
            std::ofstream out(file, std::ios::binary);
            std::string block(1 << 20, '\0');
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
            for (int i = 0; i < 256; ++i) {
                block[0] = static_cast<char>(i);
                out << block;
            }
        }
        ok = run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}) &&
             run({"openssl", "pkey", "-in", key, "-pubout", "-out", public_key}) &&
             run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", file, "-out", signature_file});
        public_pem = testing::read_text(public_key);
        signature = testing::read_text(signature_file);
        auto ours = app::sha256_file_hex(file);
        sum = ours ? *ours : "";
    }
};

void BM_HashAndSignature256MiB(benchmark::State& state) {
    static Package package;
    if (!package.ok) return state.SkipWithError("openssl could not make the key or signature (openssl)");
    auto ours = [] {
        auto sum = app::sha256_file_hex(package.file);
        return sum && *sum == package.sum &&
               app::verify_release_signature(package.file, package.signature, package.public_pem);
    };
    auto bare = [] {
        return run({"sha256sum", package.file}) &&
               run({"openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", package.public_key, "-in",
                    package.file, "-sigfile", package.signature_file});
    };
    compare_in_turns(state, ours, bare, "our check refused the package", "the bare tools failed (coreutils, openssl)");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (256 << 20));
}

BENCHMARK(BM_HashAndSignature256MiB)
    ->Name("app/update_hash_and_signature_256MiB")
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
