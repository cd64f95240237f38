// A tab whose connection attempts the test plays itself: each attempt's event sender is kept,
// the handle given with Connected writes into a channel the test reads, and time moves only
// when the test steps it.
#pragma once

#include "tab/tab.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::tab::testing {

// A child process whose exit status the test sets.
class FakeChild final : public connection::PtyChild {
public:
    explicit FakeChild(std::optional<int> status) : status_(status) {}
    std::expected<std::optional<int>, std::string> try_wait() override { return status_; }
    void kill() override {}
    void wait() override {}

private:
    std::optional<int> status_;
};

struct TabHarness {
    ManualClock clock;
    int64_t wall_seconds = 1'767'225'600;  // 2026-01-01 00:00:00 UTC
    std::vector<base::Sender<connection::ConnectionEvent>> attempts;
    std::vector<connection::ConnectRequest> requests;
    std::vector<base::Receiver<connection::Bytes>> writers;
    int sounds = 0;

    TabServices services() {
        TabServices s;
        s.clock = &clock;
        s.wall_clock = [this] { return wall_seconds; };
        s.start_connection = [this](connection::ConnectRequest request,
                                    base::Sender<connection::ConnectionEvent> events) {
            requests.push_back(std::move(request));
            attempts.push_back(std::move(events));
        };
        s.ring_bell = [this] { ++sounds; };
        return s;
    }

    static config::SessionProfile raw_profile() {
        auto p = config::default_profile();
        p.protocol = config::Protocol::Raw;
        p.name = "test";
        p.hostname = "127.0.0.1";
        p.port = 2323;
        return p;
    }

    std::unique_ptr<Tab> make(const config::SessionProfile& profile) {
        auto tab = create_tab(profile, "", "", 80, 24, services());
        EXPECT_TRUE(tab.has_value()) << (tab ? "" : tab.error());
        return tab ? std::move(*tab) : nullptr;
    }

    // Posts Connected on the latest attempt with a handle whose writes the test reads.
    void connect(Tab& tab, std::optional<int> exit_status = std::nullopt, bool pty = false) {
        auto [tx, rx] = base::channel<connection::Bytes>();
        connection::ConnectionHandle handle;
        handle.writer = std::move(tx);
        // Nothing is written to a host here: whatever is queued stays counted.
        write_queue = std::make_shared<connection::WriteQueue>();
        handle.queue = write_queue;
        if (pty)
            handle.kind.value = connection::ConnectionKind::Pty{std::make_unique<FakeChild>(exit_status), {}};
        writers.push_back(std::move(rx));
        attempts.back().send(connection::Connected{std::move(handle)});
        poll_tab(tab);
    }

    std::shared_ptr<connection::WriteQueue> write_queue;  // the latest handle's

    void post(connection::ConnectionEvent event) { attempts.back().send(std::move(event)); }

    void data(Tab& tab, std::string_view bytes) {
        post(connection::Data{connection::Bytes(bytes.begin(), bytes.end()), {}});
        poll_tab(tab);
    }

    // Everything written on the latest handle so far.
    std::string written() {
        std::string out;
        if (writers.empty()) return out;
        while (auto bytes = writers.back().try_recv()) out.append(bytes->begin(), bytes->end());
        return out;
    }
};

inline std::string stream_text(const Tab& tab) { return read_output_stream(tab.output_stream, 0).text; }

}  // namespace tarnwick::tab::testing
