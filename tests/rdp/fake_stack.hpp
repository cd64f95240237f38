// A scripted protocol stack and a stepped clock for the worker's tests: the script says what
// the "server" does at each step, the fake records what the worker asked of it. Each pump
// moves the clock on by the time the worker was willing to wait.
#pragma once

#include "rdp/rdp_stack.hpp"

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::rdp::testing {

class SteppedClock final : public RdpClock {
public:
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard lock(mutex);
        return t;
    }
    std::time_t wall_now() override { return wall; }
    void advance(std::chrono::milliseconds ms) {
        std::lock_guard lock(mutex);
        t += ms;
    }
    std::mutex mutex;
    std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
    std::time_t wall = 1'800'000'000;  // 2027-01-15
};

class FakeStack;

// One pump of the session: may draw, change the size, end the session.
using PumpStep = std::function<std::optional<SessionEnd>(FakeStack&, SessionSink&)>;

struct FakeScript {
    std::expected<void, std::string> resolve{};
    std::string certificate_der;
    std::uint32_t protocol = 0x2;  // CredSSP
    bool skip_certificate = false;                   // connect succeeds without showing one
    std::optional<StackFailure> fail_before;         // before the certificate is shown
    std::optional<StackFailure> fail_after;          // after it was accepted
    std::uint16_t width = 0, height = 0;             // 0: what the client asked for
    std::uint32_t chunk = 1600;
    std::deque<PumpStep> pumps;                      // then quiet passes
    bool end_when_script_done = false;               // instead of quiet passes: end of stream
    bool display_channel = true;
    // Runs inside connect before the certificate (e.g. to stop the tab meanwhile).
    std::function<void()> during_connect;
};

// What the worker did, readable once it has ended.
struct FakeLog {
    std::mutex mutex;
    std::optional<StackConfig> config;
    std::optional<StackDesktop> desktop_after_certificate;
    std::vector<RdpInputOp> inputs;
    std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, std::uint32_t>> layouts;
    std::vector<std::chrono::steady_clock::time_point> layout_times;
    // The clipboard calls: "formats 13" or "formats none", "request 13", "data" and the bytes
    // in hexadecimal, or "error".
    std::vector<std::string> clipboard;
    int connects = 0;
    int aborts = 0;
    int shutdowns = 0;
};

class FakeStack final : public RdpStack {
public:
    FakeStack(FakeScript script, std::shared_ptr<FakeLog> log, SteppedClock& clock)
        : script_(std::move(script)), log_(std::move(log)), clock_(clock) {}

    std::expected<void, std::string> resolve(const std::string&, std::uint16_t) override { return script_.resolve; }

    std::expected<void, StackFailure> connect(const StackConfig& config, ConnectHooks& hooks) override {
        {
            std::lock_guard lock(log_->mutex);
            log_->config = config;
            ++log_->connects;
        }
        if (script_.during_connect) script_.during_connect();
        if (aborted_) return std::unexpected(StackFailure{StackFailure::Stage::Aborted, "cancelled"});
        if (script_.fail_before) return std::unexpected(*script_.fail_before);
        StackDesktop desktop = config.desktop;
        if (!script_.skip_certificate) {
            auto answer = hooks.check_certificate(script_.certificate_der, script_.protocol);
            if (!answer) return std::unexpected(StackFailure{StackFailure::Stage::Login, "refused by the client"});
            desktop = *answer;
            std::lock_guard lock(log_->mutex);
            log_->desktop_after_certificate = desktop;
        }
        if (script_.fail_after) return std::unexpected(*script_.fail_after);
        std::uint16_t w = script_.width ? script_.width : desktop.width;
        std::uint16_t h = script_.height ? script_.height : desktop.height;
        if (hooks.check_session(w, h, script_.chunk))
            return std::unexpected(StackFailure{StackFailure::Stage::Login, "post-connect refused"});
        resize_image(w, h);
        return {};
    }

    void abort_connect() override {
        aborted_ = true;
        std::lock_guard lock(log_->mutex);
        ++log_->aborts;
    }

    RdpImage image() override { return RdpImage{pixels.data(), std::uint32_t{width} * 4, width, height}; }

    std::optional<SessionEnd> pump(std::chrono::milliseconds wait, SessionSink& sink) override {
        clock_.advance(wait);
        if (script_.pumps.empty()) {
            if (script_.end_when_script_done) return SessionEnd{SessionEnd::Kind::EndOfStream, {}};
            return std::nullopt;
        }
        PumpStep step = std::move(script_.pumps.front());
        script_.pumps.pop_front();
        return step(*this, sink);
    }

    std::expected<void, std::string> send_input(const RdpInputOp& op) override {
        if (input_error) return std::unexpected(*input_error);
        std::lock_guard lock(log_->mutex);
        log_->inputs.push_back(op);
        return {};
    }

    std::expected<Layout, std::string> send_monitor_layout(std::uint16_t w, std::uint16_t h,
                                                           std::uint32_t scale) override {
        if (!script_.display_channel) return Layout::NoChannel;
        std::lock_guard lock(log_->mutex);
        log_->layouts.push_back({{w, h}, scale});
        log_->layout_times.push_back(clock_.now());
        return Layout::Sent;
    }

    std::vector<ClipboardMessage> take_clipboard_messages() override { return clip_queue.take_all(); }
    bool clipboard_ready() override { return clip_ready; }
    std::expected<void, std::string> clipboard_send_formats(bool text) override {
        return log_clip(text ? "formats 13" : "formats none");
    }
    std::expected<void, std::string> clipboard_request_data(std::uint32_t format) override {
        return log_clip("request " + std::to_string(format));
    }
    std::expected<void, std::string> clipboard_send_data(const std::optional<std::vector<std::uint8_t>>& data) override {
        if (!data) return log_clip("error");
        std::string hex = "data ";
        static constexpr char digits[] = "0123456789abcdef";
        for (auto b : *data) hex += {digits[b >> 4], digits[b & 15]};
        return log_clip(hex);
    }
    std::expected<void, std::string> log_clip(std::string call) {
        if (clipboard_error) return std::unexpected(*clipboard_error);
        std::lock_guard lock(log_->mutex);
        log_->clipboard.push_back(std::move(call));
        return {};
    }

    void shutdown() override {
        std::lock_guard lock(log_->mutex);
        ++log_->shutdowns;
    }

    // Helpers for pump steps.
    void resize_image(std::uint16_t w, std::uint16_t h) {
        width = w;
        height = h;
        pixels.assign(std::size_t{w} * h * 4, 0);
    }
    void fill(RdpRect r, std::uint8_t b, std::uint8_t g, std::uint8_t red) {
        for (int y = r.top; y < r.bottom && y < height; ++y)
            for (int x = r.left; x < r.right && x < width; ++x) {
                auto* p = &pixels[(std::size_t(y) * width + x) * 4];
                p[0] = b, p[1] = g, p[2] = red, p[3] = 0;
            }
    }
    void set_script_display_channel(bool open) { script_.display_channel = open; }

    std::vector<std::uint8_t> pixels;
    std::uint16_t width = 0, height = 0;
    std::optional<std::string> input_error;
    // The clipboard channel: ready when the "server" said so; pump steps queue its messages.
    bool clip_ready = true;
    ClipboardQueue clip_queue;
    std::optional<std::string> clipboard_error;
    SteppedClock& clock() { return clock_; }

private:
    FakeScript script_;
    std::shared_ptr<FakeLog> log_;
    SteppedClock& clock_;
    bool aborted_ = false;
};

}  // namespace tarnwick::rdp::testing
