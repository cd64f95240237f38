// A SoftHSM2 token (softhsm2) holding one RSA key, its configuration and store in a test folder:
// a real PKCS#11 library for the smartcard operations.
#pragma once

#include "support/fixtures.hpp"
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tarnwick::testing {

inline constexpr const char* kSoftHsmLibrary = "/usr/lib/softhsm/libsofthsm2.so";

// Makes the token "tw" (PIN 1234) with the key "card key" under `dir`/hsm; the configuration
// file's path, to be given as SOFTHSM2_CONF before the agent starts (its PKCS#11 helper inherits
// it), and the key's private file in `key`. Fails the test when softhsm2 is missing.
inline std::string make_softhsm_token(const TempDir& dir, std::string& key) {
    EXPECT_FALSE(require_program("softhsm2-util", "softhsm2").empty());
    EXPECT_TRUE(std::filesystem::exists(kSoftHsmLibrary)) << "install the Debian package softhsm2";
    std::filesystem::create_directories(dir / "hsm/tokens");
    auto conf = dir.write("hsm/softhsm2.conf", "directories.tokendir = " + (dir / "hsm/tokens").string() +
                                                   "\nobjectstore.backend = file\nlog.level = ERROR\n");
    EXPECT_TRUE(run_program({"softhsm2-util", "--init-token", "--free", "--label", "tw", "--pin", "1234", "--so-pin", "5678"},
                            {{"SOFTHSM2_CONF", conf.string()}}));
    key = (dir / "hsm/key").string();
    EXPECT_TRUE(run_program({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PKCS8", "-N", "", "-f", key}));
    EXPECT_TRUE(run_program({"softhsm2-util", "--import", key, "--token", "tw", "--label", "card key", "--id", "01",
                             "--pin", "1234"},
                            {{"SOFTHSM2_CONF", conf.string()}}));
    return conf.string();
}

}  // namespace tarnwick::testing
