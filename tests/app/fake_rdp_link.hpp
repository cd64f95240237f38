// A remote desktop stand-in until the program has an RDP layer: it records what it is asked
// to type and reports the desktop size the test sets. Unconnected otherwise.
#pragma once

#include "tab/rdp_link.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::app::testing {

class FakeRdpLink final : public tab::RdpLink {
public:
    void start(const config::SessionProfile&) override {}
    void stop() override {}
    std::vector<tab::RdpEvent> take_events() override { return {}; }
    bool settings_differ(const config::SessionProfile&, const config::SessionProfile&) const override { return false; }
    void type_text(std::string_view text) override { typed->append(text); }
    std::pair<std::uint16_t, std::uint16_t> desktop_size() const override { return size; }
    Switches switches() const override { return switch_values; }

    std::shared_ptr<std::string> typed = std::make_shared<std::string>();
    std::pair<std::uint16_t, std::uint16_t> size{0, 0};
    Switches switch_values{true, false};
};

}  // namespace tarnwick::app::testing
