/*
 * Runs one RDP connection attempt on a worker thread. `run_rdp_thread` either hands off to the
 * system RDP program or builds a stack and calls `rdp_connect`. That function gets credentials,
 * asking the tab when none are stored, then resolves the host and connects while `Hooks` answers
 * the certificate and desktop-size questions. It then hands over to `SessionLoop`, which repeats a
 * cycle: drain tab input, serve the clipboard channel, maybe send a resize, pump the server and
 * publish changed pixels. The tab sees every state and message only through the shared record, and
 * the final text becomes the Disconnected event.
 */
#include "rdp/rdp_worker.hpp"

#include "base/hooks.hpp"
#include "rdp/rdp_certificates.hpp"
#include "rdp/rdp_external.hpp"
#include "rdp/rdp_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

namespace tarnwick::rdp {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// This is the upper bound for each side of any desktop size the server announces, both at connect
// time and after a reactivation.
constexpr std::uint16_t kMaxDesktop = 8192;
constexpr std::uint32_t kMinChunk = 1600, kMaxChunk = 16256;
// This is how often the blocking waits for a certificate or login answer recheck the stop flag.
constexpr auto kAnswerPoll = 200ms;
constexpr auto kReceiveWait = 15ms;
// During a long burst of graphics updates, changed pixels are published at most this often.
constexpr auto kPublishEvery = 15ms;
// A requested size must stay the same for this long before it is sent, and layout requests are
// spaced at least `kResizeSpacing` apart.
constexpr auto kResizeSettle = 400ms;
constexpr auto kResizeSpacing = 800ms;

class SystemClock final : public RdpClock {
public:
    Clock::time_point now() override { return Clock::now(); }
    std::time_t wall_now() override { return std::time(nullptr); }
};

std::optional<std::string> desktop_problem(std::uint16_t width, std::uint16_t height) {
    // A server may name any 16-bit size; 65535 x 65535 would be 16 GiB twice over.
    if (width > kMaxDesktop || height > kMaxDesktop || width == 0 || height == 0)
        return fmt::format("the server's desktop of {}x{} pixels is outside 1 to {} pixels each way", width, height,
                           kMaxDesktop);
    return std::nullopt;
}

bool chunk_valid(std::uint32_t chunk) { return chunk >= kMinChunk && chunk <= kMaxChunk; }

// Scales below 101 send none and larger ones are capped: 100 gives 0, 150 gives 150 and 600 gives
// 500.
std::uint32_t desktop_scale_of(std::uint32_t scale) { return scale >= 101 ? std::min<std::uint32_t>(scale, 500) : 0; }

// The connection's answers to the stack's questions.
class Hooks final : public ConnectHooks {
public:
    Hooks(const RdpConnectSettings& settings, RdpShared& shared, RdpAnswers& answers, RdpClock& clock,
          StackDesktop desktop)
        : settings_(settings), shared_(shared), answers_(answers), clock_(clock), desktop_(desktop) {}

    // The worker's own reason for a refusal; when it is set, `rdp_connect` returns it in place of
    // the stack's error text. `asked` records that the certificate was checked at all.
    std::optional<std::string> failure;
    bool asked = false;

    std::optional<StackDesktop> check_certificate(std::string_view der, std::uint32_t selected_protocol) override {
        asked = true;
        const std::string server = fmt::format("{}:{}", settings_.host, settings_.port);
        // The stack reports the certificate once its handshake is done; this is the first
        // moment the worker hears of TLS.
        post_rdp_status(shared_, fmt::format("TLS handshake with {}", server));
        // Validity is judged against the clock's wall time, so a test clock can move it.
        auto read = read_rdp_certificate(der, server, clock_.wall_now());
        if (!read) return refuse(read.error());
        read->info.security = rdp_security_description(selected_protocol);
        if (auto problem = check_step(read->info)) return refuse(*problem);
        // A stop may have arrived while the user was answering the certificate question.
        if (rdp_stop_requested(shared_)) return refuse("Disconnected");
        post_rdp_status(shared_, fmt::format("Logging in ({})", read->info.security));
        // The tab may have asked for a new size while the question was open, so the latest request
        // overrides the size `rdp_connect` started with.
        if (!settings_.fixed_size) {
            std::lock_guard lock(shared_.mutex);
            if (shared_.size_requested && shared_.requested_width && shared_.requested_height) {
                desktop_.width = shared_.requested_width;
                desktop_.height = shared_.requested_height;
            }
            std::uint32_t scale = shared_.requested_scale;
            desktop_.desktop_scale = desktop_scale_of(scale);
            // The device scale is bucketed from the requested scale: 100 gives 0, 110 gives 100,
            // 125 and 150 give 140, and 175 or more gives 180.
            desktop_.device_scale = scale < 101 ? 0 : scale < 120 ? 100 : scale < 160 ? 140 : 180;
        }
        return desktop_;
    }

    std::optional<std::string> check_session(std::uint16_t width, std::uint16_t height,
                                             std::uint32_t chunk) override {
        std::optional<std::string> problem = desktop_problem(width, height);
        if (!problem && !chunk_valid(chunk)) problem = "the server sent an invalid channel setting";
        // This text is kept in `failure` so that `rdp_connect` reports it instead of the stack's
        // generic error.
        if (problem) failure = "The RDP connection failed: " + *problem;
        return failure;
    }

private:
    // Returning nothing makes the stack refuse the server, and the reason is recorded for
    // `rdp_connect`.
    std::nullopt_t refuse(std::string text) {
        failure = std::move(text);
        return std::nullopt;
    }

    std::optional<std::string> check_step(const RdpCertificateInfo& info) {
        // With checking off, nothing is looked up and nothing is saved.
        if (settings_.ignore_certificate) {
            post_rdp_status(shared_, "Certificate not checked (Ignore certificate errors is on)");
            return std::nullopt;
        }
        auto found = lookup_rdp_certificate(settings_.certificate_file, settings_.host, settings_.port,
                                            info.fingerprint);
        if (std::holds_alternative<CertificateKnown>(found)) return std::nullopt;
        // A changed fingerprint is refused outright without asking; only removing the stored line
        // lets the next attempt ask again.
        if (auto* changed = std::get_if<CertificateChanged>(&found))
            return fmt::format(
                "WARNING: the certificate of {} has changed since it was accepted. Someone may be intercepting the "
                "connection, so it was refused. Accepted: {}. Now: {}. If the server's certificate was replaced on "
                "purpose, remove the line for {} from {} and connect again.",
                info.server, changed->stored, info.fingerprint, format_rdp_host_key(settings_.host, settings_.port),
                settings_.certificate_file.string());
        // For an unknown certificate, the stack's connect blocks on this thread until an answer
        // arrives, a stop is requested or the input channel closes. The state returns to
        // Connecting in every case.
        set_rdp_worker_state(shared_, RdpWorkerState{RdpWorkerState::CertificateQuestion{info}});
        post_rdp_status(shared_, "Check the server certificate");
        CertificateAnswer answer = wait_for_certificate_answer(shared_, answers_);
        set_rdp_worker_state(shared_, RdpWorkerState{RdpWorkerState::Connecting{}});
        // Both a refusal and a stop or closed channel give this text.
        if (answer != CertificateAnswer::Accepted) return "The server certificate was not accepted.";
        // A failed save is only shown as a status, and the connection goes on with the accepted
        // certificate.
        if (auto saved = save_rdp_certificate(settings_.certificate_file, settings_.host, settings_.port,
                                              info.fingerprint);
            !saved)
            post_rdp_status(shared_, saved.error());
        return std::nullopt;
    }

    const RdpConnectSettings& settings_;
    RdpShared& shared_;
    RdpAnswers& answers_;
    RdpClock& clock_;
    StackDesktop desktop_;
};

// The loop's state: the accumulated changes, the resize candidate, what is held down.
class SessionLoop final : public SessionSink {
public:
    SessionLoop(const RdpConnectSettings& settings, RdpShared& shared, RdpAnswers& answers, RdpStack& stack,
                RdpClock& clock)
        : settings_(settings), shared_(shared), answers_(answers), stack_(stack), clock_(clock) {}

    std::string run();

    // Regions are merged into one bounding rectangle, the same way `publish_rdp_frame` widens its
    // dirty region.
    void graphics(RdpRect rect) override {
        if (rect.empty()) return;
        if (changed_ && !pending_.empty()) {
            pending_.left = std::min(pending_.left, rect.left);
            pending_.top = std::min(pending_.top, rect.top);
            pending_.right = std::max(pending_.right, rect.right);
            pending_.bottom = std::max(pending_.bottom, rect.bottom);
        } else {
            pending_ = rect;
        }
        changed_ = true;
        // A long burst still shows now and then, not only once it is over.
        if (clock_.now() - last_publish_ >= kPublishEvery) publish();
    }

    // This applies the same limits as `Hooks::check_session`; a returned text ends the session.
    std::optional<std::string> check_reactivation(std::uint16_t width, std::uint16_t height,
                                                   std::uint32_t chunk) override {
        if (auto problem = desktop_problem(width, height)) return format_rdp_session_error(*problem);
        if (!chunk_valid(chunk)) return std::string("The server sent an invalid channel setting after a resize.");
        return std::nullopt;
    }

    // The pending region and the resize candidate refer to the old size, so they are dropped. The
    // whole new image is then published, and `publish_rdp_frame` rebuilds the buffer for it.
    void reactivated() override {
        RdpImage image = stack_.image();
        changed_ = false;
        pending_ = {};
        candidate_.reset();
        publish_whole(image);
        post_rdp_status(shared_, fmt::format("Connected, {}x{}", image.width, image.height));
    }

    void pointer(std::optional<RdpPointerImage> shape, bool hidden) override {
        {
            std::lock_guard lock(shared_.mutex);
            shared_.pointer = std::move(shape);
            shared_.pointer_hidden = hidden;
            // The serial grows even when the shape is the same, so the view can tell that the
            // pointer changed.
            ++shared_.pointer_serial;
        }
        base::request_repaint();
        base::wake_background();
    }

private:
    // The image is fetched here because it is valid only until the next pump.
    void publish() {
        if (!changed_) return;
        publish_rdp_frame(shared_, stack_.image(), pending_);
        changed_ = false;
        pending_ = {};
        last_publish_ = clock_.now();
        base::request_repaint();
        base::wake_background();
    }

    void publish_whole(const RdpImage& image) {
        publish_rdp_frame(shared_, image, RdpRect{0, 0, image.width, image.height});
        last_publish_ = clock_.now();
        base::request_repaint();
        base::wake_background();
    }

    // The held state is recorded only after the stack has accepted the operation. Keys are stored
    // by extended flag and scancode, buttons under group 2, so `release_all` can send the matching
    // ups.
    std::optional<std::string> send(const RdpInputOp& op) {
        auto sent = stack_.send_input(op);
        if (!sent) return sent.error();
        using K = RdpInputOp::Kind;
        auto key = std::pair<int, int>{op.extended ? 1 : 0, op.scancode};
        auto button = std::pair<int, int>{2, static_cast<int>(op.button)};
        switch (op.kind) {
        case K::KeyDown: held_.insert(key); break;
        case K::KeyUp: held_.erase(key); break;
        case K::ButtonDown: held_.insert(button); break;
        case K::ButtonUp: held_.erase(button); break;
        default: break;
        }
        return std::nullopt;
    }

    std::optional<std::string> release_all() {
        // The set is emptied first, and the ups go straight to the stack, so they are not recorded
        // again. Keys, ordered by group then code, come before buttons.
        auto held = std::exchange(held_, {});
        for (auto [group, code] : held) {
            RdpInputOp op;
            if (group == 2) {
                op.kind = RdpInputOp::Kind::ButtonUp;
                op.button = static_cast<RdpInputOp::Button>(code);
            } else {
                op.kind = RdpInputOp::Kind::KeyUp;
                op.extended = group == 1;
                op.scancode = static_cast<std::uint8_t>(code);
            }
            if (auto sent = stack_.send_input(op); !sent) return sent.error();
        }
        return std::nullopt;
    }

    // Returns the final text when the input ends the session.
    std::optional<std::string> drain_input() {
        // This reads until the queue is empty. An empty queue with every sender gone means the tab
        // has dropped the session, which ends it gracefully.
        for (;;) {
            auto message = answers_.try_recv();
            if (!message) {
                if (answers_.senders_gone()) return graceful_end();
                return std::nullopt;
            }
            if (auto* ops = std::get_if<RdpInput::Ops>(&message->message)) {
                for (const auto& op : ops->ops)
                    if (auto error = send(op)) return error;
            } else if (std::holds_alternative<RdpInput::ReleaseAll>(message->message)) {
                if (auto error = release_all()) return error;
            } else if (auto* clip = std::get_if<RdpInput::LocalClipboard>(&message->message)) {
                // The text is kept so the server can fetch it later. If the channel is not ready
                // yet, the server's Advertise message announces it instead.
                pending_clipboard_ = clip->text;
                // Before the channel is ready the text waits for its ready message.
                if (settings_.clipboard && stack_.clipboard_ready())
                    if (auto sent = stack_.clipboard_send_formats(true); !sent) return sent.error();
            }
            // Answers to questions that are over are dropped.
        }
    }

    // Answers what the server said on the clipboard channel.
    std::optional<std::string> serve_clipboard() {
        // Messages are taken before the switch is checked, so with the clipboard off they are
        // discarded.
        auto messages = stack_.take_clipboard_messages();
        if (!settings_.clipboard) return std::nullopt;
        for (auto& message : messages) {
            // A default `expected<void>` holds success, so messages that need no reply send
            // nothing and pass the check below.
            std::expected<void, std::string> sent;
            if (std::holds_alternative<ClipboardMessage::Advertise>(message.value)) {
                // The text format is offered only while local text is held.
                sent = stack_.clipboard_send_formats(pending_clipboard_.has_value());
            } else if (auto* formats = std::get_if<ClipboardMessage::RemoteFormats>(&message.value)) {
                if (std::ranges::find(formats->formats, kRdpUnicodeTextFormat) != formats->formats.end())
                    sent = stack_.clipboard_request_data(kRdpUnicodeTextFormat);
            } else if (auto* request = std::get_if<ClipboardMessage::DataRequest>(&message.value)) {
                std::optional<std::vector<std::uint8_t>> data;
                // Any format other than Unicode text, or a request while no text is held, gets the
                // error answer.
                if (request->format == kRdpUnicodeTextFormat && pending_clipboard_)
                    data = encode_rdp_clipboard_text(*pending_clipboard_);
                sent = stack_.clipboard_send_data(data);
            } else if (auto* data = std::get_if<ClipboardMessage::Data>(&message.value)) {
                // Received text also becomes the local copy, so a later request from the server
                // returns it; empty text is ignored.
                if (data->text && !data->text->empty()) {
                    pending_clipboard_ = *data->text;
                    push_rdp_event(shared_, tab::RdpEvent{tab::RdpEvent::Kind::Clipboard, *data->text, false});
                }
            }
            if (!sent) return sent.error();
        }
        return std::nullopt;
    }

    // This debounces the tab's size requests. Suppose 1600x900 is requested at 0 ms: it becomes
    // the candidate, a check at 200 ms waits, and at 400 ms it is sent if the last request was at
    // least 800 ms ago. A different size restarts the wait.
    std::optional<std::string> check_resize() {
        std::uint16_t width, height;
        std::uint32_t scale;
        {
            std::lock_guard lock(shared_.mutex);
            if (!shared_.size_requested) return std::nullopt;
            width = shared_.requested_width;
            height = shared_.requested_height;
            scale = shared_.requested_scale;
        }
        RdpImage image = stack_.image();
        std::pair size{width, height};
        // Sizes that are zero, already current or already requested are skipped.
        if (width == 0 || height == 0 || (width == image.width && height == image.height) || size == last_requested_)
            return std::nullopt;
        auto now = clock_.now();
        if (!candidate_ || candidate_->size != size) {
            candidate_ = Candidate{size, now};
            return std::nullopt;
        }
        if (now - candidate_->since < kResizeSettle) return std::nullopt;
        // The candidate is kept, so the request is retried on a later pass once the spacing has
        // passed.
        if (last_request_ && now - *last_request_ < kResizeSpacing) return std::nullopt;
        last_request_ = now;
        auto sent = stack_.send_monitor_layout(width, height, desktop_scale_of(scale));
        if (!sent) return sent.error();
        // `last_request_` is already set, so with no channel the same size is tried again after
        // each spacing interval.
        if (*sent == RdpStack::Layout::NoChannel) return std::nullopt;
        post_rdp_status(shared_, fmt::format("Resizing the remote desktop to {}x{}", width, height));
        // Remembering the sent size stops the same request from being repeated while the server
        // has not applied it yet.
        last_requested_ = size;
        candidate_.reset();
        return std::nullopt;
    }

    std::string graceful_end() {
        // Used both for a stop request and for a closed input channel.
        stack_.shutdown();
        return "Disconnected";
    }

    std::string end_text(const SessionEnd& end) {
        using K = SessionEnd::Kind;
        switch (end.kind) {
        case K::ByUser: return "Disconnected";
        case K::ByServer: return "The server ended the session";
        case K::ServerReason: return "The server ended the session: " + end.text;
        case K::EndOfStream: return "The server closed the connection";
        case K::Lost: return "The connection was lost: " + end.text;
        case K::Error: return format_rdp_session_error(end.text);
        case K::Redirect: return "The server redirected the session to another server; redirection is not supported.";
        case K::Final: return end.text;
        }
        // This is reached only for a value outside the listed kinds.
        return end.text;
    }

    struct Candidate {
        std::pair<std::uint16_t, std::uint16_t> size;
        Clock::time_point since;
    };

    const RdpConnectSettings& settings_;
    RdpShared& shared_;
    RdpAnswers& answers_;
    RdpStack& stack_;
    RdpClock& clock_;
    RdpRect pending_;
    bool changed_ = false;
    Clock::time_point last_publish_{};
    std::optional<Candidate> candidate_;
    std::optional<Clock::time_point> last_request_;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> last_requested_;
    std::set<std::pair<int, int>> held_;  // (0 key, 1 extended key, 2 button; code)
    std::optional<std::string> pending_clipboard_;
};

// The first full frame is published before the state turns Connected and before the Connected
// event is queued.
std::string SessionLoop::run() {
    RdpImage image = stack_.image();
    publish_whole(image);
    set_rdp_worker_state(shared_, RdpWorkerState{RdpWorkerState::Connected{}});
    push_rdp_event(shared_, tab::RdpEvent{tab::RdpEvent::Kind::Connected, {}, false});
    post_rdp_status(shared_, fmt::format("Connected, {}x{}", image.width, image.height));
    for (;;) {
        // Each pass handles input first, then the clipboard, a resize and finally the server. On
        // an end, changes already gathered are published before returning.
        if (auto end = drain_input()) {
            publish();
            return *end;
        }
        if (auto error = serve_clipboard()) {
            publish();
            return *error;
        }
        if (!settings_.fixed_size)
            if (auto error = check_resize()) return *error;
        // This is the loop's only wait, up to 15 ms. The sink methods above are called from inside
        // it, on this thread.
        auto end = stack_.pump(kReceiveWait, *this);
        publish();
        if (end) return end_text(*end);
        // A stop is therefore noticed at most about one pump wait after it is requested.
        if (rdp_stop_requested(shared_)) return graceful_end();
    }
}

}  // namespace

RdpClock& system_rdp_clock() {
    // A single clock is built on the first call and shared by every later caller.
    static SystemClock clock;
    return clock;
}

RdpWorkerServices default_rdp_worker_services() {
    RdpWorkerServices services;
    services.make_stack = make_freerdp_stack;
    services.clock = &system_rdp_clock();
    services.run_external = run_system_rdp_program;
    // If HOSTNAME is unset, `hostname` stays empty and `rdp_client_name` falls back to its
    // default.
    if (const char* value = std::getenv("HOSTNAME")) services.hostname = value;
    return services;
}

std::optional<RdpCredentials> wait_for_rdp_credentials(RdpShared& shared, RdpAnswers& answers, std::string user,
                                                       std::string domain, std::string note) {
    // While waiting, messages other than a login answer are discarded. The result is empty on a
    // stop, a closed channel or an answer without credentials, and the state returns to Connecting
    // in each case.
    set_rdp_worker_state(shared, RdpWorkerState{RdpWorkerState::LoginQuestion{std::move(user), std::move(domain),
                                                                              std::move(note)}});
    post_rdp_status(shared, "Waiting for the user name and password");
    std::optional<RdpCredentials> result;
    while (!rdp_stop_requested(shared)) {
        base::RecvStatus status;
        auto message = answers.recv_for(kAnswerPoll, &status);
        if (status == base::RecvStatus::Disconnected) break;
        if (!message) continue;
        if (auto* login = std::get_if<RdpInput::LoginAnswer>(&message->message)) {
            result = login->credentials;
            break;
        }
    }
    set_rdp_worker_state(shared, RdpWorkerState{RdpWorkerState::Connecting{}});
    return result;
}

// Other messages are discarded while waiting; a stop or a closed channel gives Stopped.
CertificateAnswer wait_for_certificate_answer(RdpShared& shared, RdpAnswers& answers) {
    while (!rdp_stop_requested(shared)) {
        base::RecvStatus status;
        auto message = answers.recv_for(kAnswerPoll, &status);
        if (status == base::RecvStatus::Disconnected) break;
        if (!message) continue;
        if (auto* answer = std::get_if<RdpInput::CertificateAnswer>(&message->message))
            return answer->accept ? CertificateAnswer::Accepted : CertificateAnswer::Refused;
    }
    return CertificateAnswer::Stopped;
}

std::string rdp_security_description(std::uint32_t selected_protocol) {
    // The tests run in order: any bit of 0xA wins over 0x1, and a value with only other bits
    // prints in hex, so 0x4 gives "protocol 0x4".
    if (selected_protocol & 0xA) return "TLS with Network Level Authentication (CredSSP)";
    if (selected_protocol & 0x1) return "TLS without Network Level Authentication";
    if (selected_protocol == 0) return "Standard RDP Security";
    return fmt::format("protocol 0x{:X}", selected_protocol);
}

std::string rdp_connect(const RdpConnectSettings& settings, RdpShared& shared, RdpAnswers& answers, bool& connected,
                        RdpStack& stack, RdpClock& clock, const std::optional<std::string>& hostname) {
    // Stored credentials are used without asking. The given domain falls back to the profile's,
    // and then "CORP\bob" with no domain anywhere becomes user bob in domain CORP.
    std::optional<RdpCredentials> given = settings.credentials;
    if (!given) given = wait_for_rdp_credentials(shared, answers, settings.user, settings.domain, "");
    if (!given) return "Login cancelled";
    auto [user, domain] = split_rdp_user_name(given->user, given->domain.empty() ? settings.domain : given->domain);

    const std::string server = fmt::format("{}:{}", settings.host, settings.port);
    post_rdp_status(shared, fmt::format("Connecting to {}", server));
    if (auto resolved = stack.resolve(settings.host, settings.port); !resolved) {
        if (resolved.error().empty()) return fmt::format("Cannot find {}", settings.host);
        return fmt::format("Cannot find {}: {}", settings.host, resolved.error());
    }
    if (rdp_stop_requested(shared)) return "Disconnected";

    // The start size is the fixed size, else the tab's latest request, else the `StackDesktop`
    // default of 1280x800. `Hooks` gets a copy of it and may still replace it with a newer
    // request.
    StackDesktop desktop;
    if (settings.fixed_size) {
        desktop.width = settings.fixed_size->first;
        desktop.height = settings.fixed_size->second;
    } else {
        std::lock_guard lock(shared.mutex);
        if (shared.size_requested && shared.requested_width && shared.requested_height) {
            desktop.width = shared.requested_width;
            desktop.height = shared.requested_height;
        }
    }
    StackConfig config;
    config.host = settings.host;
    config.port = settings.port;
    config.user = user;
    config.password = given->password;
    config.domain = domain;
    config.client_name = rdp_client_name(hostname ? hostname->c_str() : nullptr);
    config.desktop = desktop;
    config.clipboard = settings.clipboard;

    Hooks hooks(settings, shared, answers, clock, desktop);
    {
        std::lock_guard lock(shared.mutex);
        // The hook captures the stack by reference, so it is cleared as soon as `connect` returns
        // and never outlives the stack.
        shared.abort_connect = [&stack] { stack.abort_connect(); };
        // A stop that came before the hook was there still cuts the connection short.
        if (shared.stop) stack.abort_connect();
    }
    auto result = stack.connect(config, hooks);
    {
        std::lock_guard lock(shared.mutex);
        shared.abort_connect = nullptr;
    }
    if (!result) {
        // A reason recorded by the hooks takes precedence over the stack's stage text.
        if (hooks.failure) return *hooks.failure;
        const auto& failure = result.error();
        using S = StackFailure::Stage;
        switch (failure.stage) {
        case S::Tcp: return fmt::format("Cannot connect to {}: {}", server, failure.text);
        case S::Security:
            return "The server refused the security settings (it needs TLS or NLA): " + failure.text;
        case S::Connect: return "The RDP connection failed: " + failure.text;
        case S::Tls: return "The TLS handshake with the server failed: " + failure.text;
        case S::Login: return format_rdp_connect_error(failure.text);
        case S::Redirect:
            return "The server redirected the connection to another server; redirection is not supported.";
        case S::Aborted: return "Disconnected";
        }
    }
    // A successful connect in which `check_certificate` never ran means the server's certificate
    // was never checked, so the connection is closed.
    if (!hooks.asked) {
        stack.shutdown();
        return "The server sent no certificate.";
    }
    // `connected` becomes true only past this point; the Disconnected event carries it to the tab.
    connected = true;
    return rdp_session_loop(settings, shared, answers, stack, clock);
}

std::string rdp_session_loop(const RdpConnectSettings& settings, RdpShared& shared, RdpAnswers& answers,
                             RdpStack& stack, RdpClock& clock) {
    SessionLoop loop(settings, shared, answers, stack, clock);
    return loop.run();
}

void run_rdp_thread(RdpThreadStart start, const RdpWorkerServices& services) {
    bool connected = false;
    std::string text;
    RdpShared& shared = *start.shared;
    // The system program's attempt counts as connected from the start.
    if (start.external_profile) {
        connected = true;
        if (services.run_external)
            text = services.run_external(*start.external_profile, start.settings, shared, start.answers);
        else
            text = "The system RDP program is not available in this build.";
    } else {
        // A missing factory and a factory that returns nothing both lead to the same text.
        std::unique_ptr<RdpStack> stack = services.make_stack ? services.make_stack() : nullptr;
        if (!stack) {
            text = "The RDP connection failed: no RDP client library";
        } else {
            text = rdp_connect(start.settings, shared, start.answers, connected, *stack,
                               services.clock ? *services.clock : system_rdp_clock(), services.hostname);
        }
    }
    // After whichever branch ran, the Ended state is set before the Disconnected event with the
    // final text is queued.
    set_rdp_worker_state(shared, RdpWorkerState{RdpWorkerState::Ended{}});
    push_rdp_event(shared, tab::RdpEvent{tab::RdpEvent::Kind::Disconnected, std::move(text), connected});
}

}  // namespace tarnwick::rdp
