// What a tab needs of a remote-desktop session. The RDP layer sits above the tab, so it
// implements this interface and the application hands `create_tab` a factory for it.
#pragma once

#include "config/session_profile.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::tab {

struct RdpEvent {
    enum class Kind : uint8_t { Connected, Status, Disconnected, Clipboard };
    Kind kind = Kind::Status;
    std::string text;
    bool established = false;  // Disconnected: the session had been established
};

class RdpLink {
public:
    virtual ~RdpLink() = default;
    // Starts a new worker for the same state (a reconnect).
    virtual void start(const config::SessionProfile& profile) = 0;
    // Asks the worker to stop and drops the input channel to it.
    virtual void stop() = 0;
    virtual std::vector<RdpEvent> take_events() = 0;
    // True when any RDP connection setting differs between the two.
    virtual bool settings_differ(const config::SessionProfile& a, const config::SessionProfile& b) const = 0;
    // Types text into the remote desktop; CR and LF as the Enter key.
    virtual void type_text(std::string_view text) = 0;
    // The remote desktop's width and height in pixels; 0 until the session reported them.
    virtual std::pair<std::uint16_t, std::uint16_t> desktop_size() const { return {0, 0}; }
    // The clipboard and external switches of the running attempt, taken at its start: an
    // edited profile only applies from the next connection.
    struct Switches {
        bool clipboard = false;
        bool external = false;
    };
    virtual Switches switches() const { return {}; }
    // True once per newly published desktop frame, so the tab's poll asks for a repaint.
    virtual bool take_frame_news() { return false; }
};

// Makes the session state and starts its worker; the application binds the RDP login in.
using RdpLinkFactory = std::function<std::unique_ptr<RdpLink>(const config::SessionProfile& profile)>;

}  // namespace tarnwick::tab
