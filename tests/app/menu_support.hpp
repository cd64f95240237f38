// Tabs for the menu tests: terminal tabs whose connection the test plays (tab fixture), and
// an RDP tab, which until the RDP layer joins is a tab holding an unconnected stand-in link.
#pragma once

#include "app/app_state.hpp"
#include "fake_rdp_link.hpp"
#include "app/menu_entries.hpp"
#include "tab/tab_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::app::testing {

struct MenuFixture : ::testing::Test {
    AppState state;
    std::vector<std::unique_ptr<tab::testing::TabHarness>> harnesses;

    // A Raw TCP tab, connected unless asked otherwise; it becomes the active tab.
    tab::Tab& terminal_tab(bool connect = true, const std::string& title = "test") {
        harnesses.push_back(std::make_unique<tab::testing::TabHarness>());
        tab::testing::TabHarness& h = *harnesses.back();
        auto made = h.make(tab::testing::TabHarness::raw_profile());
        tab::Tab& tab = *made;
        tab.title = title;
        add_tab(state, std::move(made));
        if (connect) h.connect(tab);
        return tab;
    }

    FakeRdpLink* rdp_tab(const std::string& host = "desk.lan", std::uint16_t port = 3389) {
        auto tab = std::make_unique<tab::Tab>();
        tab->profile = config::default_profile();
        tab->profile.protocol = config::Protocol::Rdp;
        tab->profile.hostname = host;
        tab->profile.port = port;
        tab->title = host;
        auto link = std::make_unique<FakeRdpLink>();
        FakeRdpLink* raw = link.get();
        tab->rdp = std::move(link);
        add_tab(state, std::move(tab));
        return raw;
    }

    // The entry whose label is `label` (the text up to its padding), in any menu.
    std::optional<MenuItem> entry(const std::string& label) const {
        const MenuFacts facts = menu_facts(state);
        for (std::size_t m = 0; m < kMenuTitles.size(); ++m)
            for (const MenuItem& item : menu_items(m, state, facts))
                if (item.text == label || item.text.starts_with(label + "  ")) return item;
        return std::nullopt;
    }
    bool enabled(const std::string& label) const {
        auto item = entry(label);
        EXPECT_TRUE(item) << label;
        return item && item->enabled;
    }
};

}  // namespace tarnwick::app::testing
