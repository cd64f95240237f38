// Shared set-up of the BBS directory tests: a private configuration folder, fixed clocks and a
// fixed time zone (UTC+11), so time texts and file names are known in advance.
#pragma once

#include "support/scoped_env.hpp"
#include "bbs/directory.hpp"
#include "bbs/window_state.hpp"
#include "config/settings_store.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace tarnwick::bbsdir::test {

// 2024-03-05T07:08:09.123Z
inline constexpr std::int64_t kFixedNanos = 1709622489123000000;
inline std::int64_t fixed_nanos() { return kFixedNanos; }
inline std::int64_t fixed_seconds() { return kFixedNanos / 1000000000; }

class ConfigFolder : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "<+11>-11", 1);
        tzset();
        config::set_timestamp_clock(&fixed_seconds);
    }
    void TearDown() override {
        config::set_timestamp_clock(nullptr);
        set_wall_clock(nullptr);
    }
    // A window whose directory is loaded from the folder as it is now.
    BbsDirectoryWindow load() {
        BbsDirectoryWindow window;
        load_bbs_directory(window);
        return window;
    }
    testing::TempDir dir;
    testing::ScopedEnv env{"TARNWICK_CONFIG", dir.path().string()};
};

inline BbsEntry make_entry(std::string id, std::string name, std::string source, std::string host = "h.example",
                           std::uint16_t port = 23, std::string protocol = "Telnet") {
    BbsEntry e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.protocol = std::move(protocol);
    e.host = std::move(host);
    e.port = port;
    e.source = std::move(source);
    return e;
}

}  // namespace tarnwick::bbsdir::test
