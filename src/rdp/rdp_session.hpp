// The RDP state of a tab: it starts one worker per connection attempt and meets it only in the
// attempt's `RdpShared` record and through the input channel.
#pragma once

#include "base/channel.hpp"
#include "rdp/rdp_input.hpp"
#include "rdp/rdp_shared.hpp"
#include "rdp/rdp_worker.hpp"
#include "tab/rdp_link.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::rdp {

// The frame as the view copies it: pixels of the whole frame, its size, and the region changed
// since the last copy (cleared by the call).
struct RdpFrameView {
    std::span<const std::uint8_t> pixels;  // blue, green, red, alpha
    std::uint16_t width = 0, height = 0;
    bool dirty = false;
    RdpRect dirty_rect;
};

// What the tab's view keeps between frames.
struct RdpViewState {
    RdpKeyboardState keyboard;  // emptied at every attempt
    RdpPointerState pointer;
    // The log-in form; the password only until it is submitted or cancelled.
    std::string form_user, form_password, form_domain;
    std::uint64_t form_attempt = 0;
    bool had_focus = false;
    std::chrono::steady_clock::time_point last_clipboard_poll{};
    // A clipboard read ran into its time limit: the owner hangs, so ask seldom until it answers.
    bool clipboard_owner_slow = false;
};

class RdpSession final : public tab::RdpLink {
public:
    RdpSession(std::optional<RdpCredentials> credentials, std::filesystem::path certificate_file,
               std::shared_ptr<const RdpWorkerServices> services);
    ~RdpSession() override;  // release_rdp_session
    RdpSession(const RdpSession&) = delete;
    RdpSession& operator=(const RdpSession&) = delete;

    // start_rdp: a new attempt; the old worker ends by itself.
    void start(const config::SessionProfile& profile) override;
    // stop_rdp_session
    void stop() override;
    // take_rdp_events
    std::vector<tab::RdpEvent> take_events() override;
    bool settings_differ(const config::SessionProfile& a, const config::SessionProfile& b) const override;
    void type_text(std::string_view text) override;
    std::pair<std::uint16_t, std::uint16_t> desktop_size() const override;
    Switches switches() const override { return {clipboard_switch_, external_switch_}; }
    bool take_frame_news() override;

    RdpWorkerState worker_state() const;
    void request_resize(std::uint16_t width, std::uint16_t height, std::uint32_t scale);
    void send_input(std::vector<RdpInputOp> ops);
    void release_keys();
    void submit_login(std::optional<RdpCredentials> credentials);
    void answer_certificate(bool accept);
    void offer_clipboard_text(const std::string& text);
    // Runs `fn` on the frame under the record's lock, so the worker cannot change it meanwhile.
    void with_frame(const std::function<void(const RdpFrameView&)>& fn);

    struct PointerView {
        std::optional<RdpPointerImage> shape;  // nothing: the system's default pointer
        bool hidden = false;
        std::uint64_t serial = 0;
    };
    // The server's pointer as last set; the serial tells the view whether it changed.
    PointerView pointer() const;

    std::uint64_t attempt() const { return attempt_; }
    RdpViewState& view() { return view_; }
    const std::optional<RdpCredentials>& remembered_credentials() const { return credentials_; }
    const std::optional<std::string>& last_clipboard_text() const { return last_clipboard_; }

private:
    friend std::unique_ptr<RdpSession> open_demo_rdp_session(bool certificate_question);

    std::shared_ptr<const RdpWorkerServices> services_;
    std::filesystem::path certificate_file_;
    std::optional<RdpCredentials> credentials_;
    std::shared_ptr<RdpShared> shared_;
    base::Sender<RdpInput> sender_;
    std::uint64_t attempt_ = 0;
    bool clipboard_switch_ = false;
    bool external_switch_ = false;
    std::optional<std::string> last_clipboard_;
    RdpViewState view_;
    bool still_ = false;  // a picture for screenshots: no worker ever starts
};

// The settings an attempt starts with.
RdpConnectSettings rdp_connect_settings(const config::SessionProfile& profile,
                                        const std::optional<RdpCredentials>& credentials,
                                        const std::filesystem::path& certificate_file);

// Creates the tab's session and starts its first attempt.
std::unique_ptr<RdpSession> open_rdp_session(const config::SessionProfile& profile,
                                             std::optional<RdpCredentials> credentials,
                                             std::shared_ptr<const RdpWorkerServices> services = nullptr);

// A session that never connects, for screenshots: a 1280 × 800 desktop painted here, or the
// question about a certificate made at this moment. Reconnect and answers change nothing.
std::unique_ptr<RdpSession> open_demo_rdp_session(bool certificate_question);

}  // namespace tarnwick::rdp
