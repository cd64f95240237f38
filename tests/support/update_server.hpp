// An HTTPS server on loopback for the update checker's tests (tests/support/update_server.py),
// with a certificate authority of the test's own made by `openssl req`: curl trusts it through
// CURL_CA_BUNDLE. It serves the files the test puts in its folder and logs each request's path
// and user agent.
#pragma once

#include "base/process.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Runs a program to its end; its standard output, or a failed assertion.
inline std::string run_ok(std::vector<std::string> argv) {
    base::ProcessSpec spec;
    spec.argv = std::move(argv);
    auto run = base::run_process(spec);
    if (!run || !run->success()) {
        ADD_FAILURE() << spec.argv[0] << " " << spec.argv[1] << " failed: " << (run ? run->err : run.error());
        return {};
    }
    return run->out;
}

class UpdateServer {
public:
    explicit UpdateServer(const TempDir& dir) : log_(dir / "server-log.jsonl"), root_(dir / "www") {
        std::filesystem::create_directories(root_);
        const std::string python = require_program("python3", "python3");
        openssl_ = require_program("openssl", "openssl");
        if (python.empty() || openssl_.empty() || require_program("curl", "curl").empty()) return;
        // A certificate authority of the test's own, and the server's certificate signed by it.
        const std::string ca_key = (dir / "ca-key.pem").string(), ca = (dir / "ca.pem").string();
        const std::string key = (dir / "key.pem").string(), csr = (dir / "req.pem").string(),
                          cert = (dir / "cert.pem").string();
        run_ok({openssl_, "req", "-x509", "-newkey", "ed25519", "-nodes", "-days", "1", "-keyout", ca_key, "-out", ca,
                "-subj", "/CN=Test Update CA"});
        run_ok({openssl_, "req", "-newkey", "ed25519", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"});
        dir.write("ext.cnf", "subjectAltName=IP:127.0.0.1\n");
        run_ok({openssl_, "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "1",
                "-extfile", (dir / "ext.cnf").string(), "-out", cert});
        ca_ = ca;
        if (!process_.start({python, std::string(TARNWICK_SOURCE_DIR) + "/tests/support/update_server.py",
                             (dir / "server-port").string(), log_.string(), root_.string(), cert, key},
                            {}, dir / "server-output")) {
            ADD_FAILURE() << "could not start the update server";
            return;
        }
        if (!wait_until([&] { return std::filesystem::exists(dir / "server-port"); }, std::chrono::seconds(20))) {
            ADD_FAILURE() << "the update server did not start: " << read_text(dir / "server-output");
            return;
        }
        port_ = std::stoi(read_text(dir / "server-port"));
    }
    bool ready() const { return port_ != 0; }
    std::string url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(port_) + std::string(path); }
    const std::string& ca() const { return ca_; }
    const std::string& openssl() const { return openssl_; }
    std::filesystem::path serve(const std::string& name, const std::string& body) const {
        const std::filesystem::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << body;
        return path;
    }
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(read_text(log_));
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }

private:
    std::filesystem::path log_, root_;
    std::string ca_, openssl_;
    BackgroundProcess process_;
    int port_ = 0;
};


}  // namespace tarnwick::testing
