// An application state for the action tests: tabs whose connections the test plays itself
// (the tab harness), settings writes recorded instead of written, and a manual clock for the
// serial device cache.
#pragma once

#include "app/app_state.hpp"
#include "fake_rdp_link.hpp"
#include "app/session_actions.hpp"
#include "support/recording_toolkit.hpp"
#include "tab/tab_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::app::testing {

struct ActionWorld {
    AppState state;
    tarnwick::testing::RecordingToolkit toolkit;
    tab::testing::TabHarness harness;
    std::vector<config::Settings> saves;
    std::vector<std::optional<RdpLogin>> rdp_logins;
    std::shared_ptr<std::string> rdp_typed = std::make_shared<std::string>();

    ActionWorld() {
        // Tests keep references to entries while they open more tabs.
        state.tabs.reserve(64);
        state.settings = config::default_settings();
        state.settings.sessions.clear();
        state.services.tab = harness.services();
        state.services.tab.check_child_command = [](const config::SessionProfile&) -> std::expected<void, std::string> {
            return {};
        };
        state.services.save_settings = [this](const config::Settings& s) -> std::expected<void, std::string> {
            saves.push_back(s);
            return {};
        };
        state.services.open_rdp = [this](const config::SessionProfile&, const std::optional<RdpLogin>& login) {
            rdp_logins.push_back(login);
            auto link = std::make_unique<FakeRdpLink>();
            link->typed = rdp_typed;
            return link;
        };
    }

    static config::SessionProfile raw(const std::string& name = "raw", std::uint64_t id = 0) {
        auto p = tab::testing::TabHarness::raw_profile();
        p.name = name;
        p.id = id;
        return p;
    }

    // Opens the session through the action and connects it; the new tab's entry.
    TabEntry& open(config::SessionProfile p) {
        const std::size_t before = state.tabs.size();
        open_session_tab(state, std::move(p));
        EXPECT_EQ(state.tabs.size(), before + 1) << state.status;
        TabEntry& entry = state.tabs.back();
        if (!entry.tab->rdp) harness.connect(*entry.tab);
        return entry;
    }
    TabEntry& open_rdp() {
        auto p = config::default_profile();
        p.protocol = config::Protocol::Rdp;
        p.name = "desk";
        p.hostname = "desk.example";
        return open(p);
    }
    // What the latest connected tab's peer received.
    std::string written() { return harness.written(); }
};

struct ActionFixture : ::testing::Test, ActionWorld {};

// A window system whose file chooser runs something of the test's while it is open, as a
// desktop chooser lets the user go on working with the window behind it.
class LateChooser final : public ToolkitContext {
public:
    std::function<void()> meanwhile;
    tarnwick::testing::RecordingToolkit record;

    void request_repaint(std::chrono::milliseconds delay) override { record.request_repaint(delay); }
    void request_viewport_repaint(const std::string& id, std::chrono::milliseconds delay) override {
        record.request_viewport_repaint(id, delay);
    }
    void copy_text(const std::string& text) override { record.copy_text(text); }
    void set_title(const std::string& title) override { record.set_title(title); }
    void minimize() override { record.minimize(); }
    void close() override { record.close(); }
    void request_screenshot() override { record.request_screenshot(); }
    void start_chooser(ChooserKind kind, const FileDialog& dialog, std::uint64_t token) override {
        record.start_chooser(kind, dialog, token);
    }
    // The user works on while the chooser is open; it answers afterwards.
    std::optional<ChooserAnswer> poll_chooser(std::uint64_t token) override {
        if (meanwhile) meanwhile();
        return record.poll_chooser(token);
    }
};

}  // namespace tarnwick::app::testing
