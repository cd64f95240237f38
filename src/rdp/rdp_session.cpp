/*
 * Runs one RDP connection attempt at a time on a detached worker thread and gives the tab a locked
 * view of it. start builds RdpConnectSettings from the profile, makes a fresh RdpShared block and
 * a channel, and hands both to run_rdp_thread. The worker fills the block with frames, pointer and
 * events under its mutex; the tab reads them through take_events, with_frame and the other getters
 * and sends input, answers and clipboard text down the channel. stop and a restart set the old
 * block's stop flag, and a restart then swaps in a new block. Credentials persist across attempts
 * until a login failure clears them.
 */
#include "rdp/rdp_session.hpp"

#include "base/text.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "config/settings_store.hpp"
#include "rdp/rdp_text.hpp"

#include <algorithm>
#include <system_error>

namespace tarnwick::rdp {

namespace {

// Sets stop under the same mutex the worker uses; without a block there is nothing to stop.
void stop_attempt(const std::shared_ptr<RdpShared>& shared) {
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    shared->stop = true;
    // The stack only notices the stop flag between its own exchanges; this cuts them short.
    if (shared->abort_connect) shared->abort_connect();
}

}  // namespace

RdpConnectSettings rdp_connect_settings(const config::SessionProfile& profile,
                                        const std::optional<RdpCredentials>& credentials,
                                        const std::filesystem::path& certificate_file) {
    RdpConnectSettings settings;
    settings.credentials = credentials;
    settings.certificate_file = certificate_file;
    std::tie(settings.user, settings.domain) = split_rdp_user_name(profile.username, profile.rdp_domain);
    settings.host = std::string(base::trim_unicode(profile.hostname));
    // Port 0 means the default 3389.
    settings.port = profile.port == 0 ? 3389 : profile.port;
    if (!profile.rdp_fit) {
        // A fixed size is clamped to 200–8192 and the width made even: 1365 becomes 1364, 100
        // becomes 200, 9000 becomes 8192; the height is only clamped.
        auto width = static_cast<std::uint16_t>(std::clamp<int>(profile.rdp_width, 200, 8192) & ~1);
        auto height = static_cast<std::uint16_t>(std::clamp<int>(profile.rdp_height, 200, 8192));
        settings.fixed_size = std::pair{width, height};
    }
    settings.clipboard = profile.rdp_clipboard;
    settings.ignore_certificate = profile.rdp_ignore_certificate;
    return settings;
}

RdpSession::RdpSession(std::optional<RdpCredentials> credentials, std::filesystem::path certificate_file,
                       std::shared_ptr<const RdpWorkerServices> services)
    : services_(std::move(services)),
      certificate_file_(std::move(certificate_file)),
      credentials_(std::move(credentials)),
      shared_(std::make_shared<RdpShared>()) {}

RdpSession::~RdpSession() { stop(); }

void RdpSession::start(const config::SessionProfile& profile) {
    if (still_) return;
    // The previous attempt is told to stop and its sender dropped first, so it gets no input meant
    // for the new one.
    stop_attempt(shared_);
    sender_.reset();
    ++attempt_;
    // Emptied at each attempt, so no key counts as held on the new connection.
    view_.keyboard = {};
    clipboard_switch_ = profile.rdp_clipboard;
    external_switch_ = profile.rdp_external;

    // A new block per attempt, so a worker still winding down writes only into its old one; the
    // requested size is copied under the old block's lock so a resize asked for before the restart
    // is kept.
    auto fresh = std::make_shared<RdpShared>();
    {
        std::lock_guard lock(shared_->mutex);
        fresh->size_requested = shared_->size_requested;
        fresh->requested_width = shared_->requested_width;
        fresh->requested_height = shared_->requested_height;
        fresh->requested_scale = shared_->requested_scale;
    }
    auto [sender, receiver] = base::channel<RdpInput>();
    RdpThreadStart begin{rdp_connect_settings(profile, credentials_, certificate_file_),
                         external_switch_ ? std::optional(profile) : std::nullopt, fresh, std::move(receiver)};
    try {
        // The start data goes behind a shared pointer so the lambda captures only shared pointers;
        // the services are held the same way and so stay alive as long as the thread needs them.
        auto body = std::make_shared<RdpThreadStart>(std::move(begin));
        base::spawn_detached("rdp", [body, services = services_] { run_rdp_thread(std::move(*body), *services); });
    } catch (const std::system_error& e) {
        // A failed spawn shows up as an ordinary Disconnected event in the new block, which
        // take_events then hands out; system_error is caught first to report its error code's
        // message.
        fresh->events.push_back(tab::RdpEvent{tab::RdpEvent::Kind::Disconnected,
                                              "Cannot start the RDP connection: " + e.code().message(), false});
    } catch (const std::exception& e) {
        fresh->events.push_back(
            tab::RdpEvent{tab::RdpEvent::Kind::Disconnected, std::string("Cannot start the RDP connection: ") + e.what(),
                          false});
    }
    // The new block and sender are installed even after a failure, so later calls read that
    // attempt's events.
    shared_ = std::move(fresh);
    sender_ = std::move(sender);
}

void RdpSession::stop() {
    stop_attempt(shared_);
    sender_.reset();
}

std::vector<tab::RdpEvent> RdpSession::take_events() {
    std::vector<tab::RdpEvent> events;
    {
        std::lock_guard lock(shared_->mutex);
        events.swap(shared_->events);
    }
    // A disconnect whose text starts with "Login failed" or mentions a refused user name drops the
    // stored credentials, so the next attempt does not reuse them.
    for (const auto& event : events) {
        if (event.kind == tab::RdpEvent::Kind::Disconnected &&
            (event.text.starts_with("Login failed") || event.text.find("refused the user name") != std::string::npos))
            credentials_.reset();
        // Remote clipboard text is remembered so offer_clipboard_text does not send it straight
        // back.
        if (event.kind == tab::RdpEvent::Kind::Clipboard) last_clipboard_ = event.text;
    }
    return events;
}

bool RdpSession::settings_differ(const config::SessionProfile& a, const config::SessionProfile& b) const {
    return compare_rdp_settings(a, b);
}

void RdpSession::type_text(std::string_view text) { send_input(rdp_text_ops(text)); }

std::pair<std::uint16_t, std::uint16_t> RdpSession::desktop_size() const {
    std::lock_guard lock(shared_->mutex);
    return {shared_->frame_width, shared_->frame_height};
}

bool RdpSession::take_frame_news() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->frame_news, false);
}

RdpWorkerState RdpSession::worker_state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->worker_state;
}

void RdpSession::request_resize(std::uint16_t width, std::uint16_t height, std::uint32_t scale) {
    std::lock_guard lock(shared_->mutex);
    shared_->size_requested = true;
    shared_->requested_width = width;
    shared_->requested_height = height;
    shared_->requested_scale = scale;
}

void RdpSession::send_input(std::vector<RdpInputOp> ops) {
    if (ops.empty() || !sender_) return;
    sender_.send(RdpInput{RdpInput::Ops{std::move(ops)}});
}

void RdpSession::release_keys() {
    if (sender_) sender_.send(RdpInput{RdpInput::ReleaseAll{}});
}

void RdpSession::submit_login(std::optional<RdpCredentials> credentials) {
    // Only credentials with a password are kept for later attempts; the answer itself is forwarded
    // as given, empty or not.
    if (credentials && !credentials->password.empty()) credentials_ = credentials;
    if (sender_) sender_.send(RdpInput{RdpInput::LoginAnswer{std::move(credentials)}});
}

void RdpSession::answer_certificate(bool accept) {
    if (sender_) sender_.send(RdpInput{RdpInput::CertificateAnswer{accept}});
}

void RdpSession::offer_clipboard_text(const std::string& text) {
    // Skipped when clipboard sharing was off at start, for empty text, or when the text equals the
    // last one seen in either direction.
    if (!clipboard_switch_ || text.empty() || last_clipboard_ == text) return;
    last_clipboard_ = text;
    if (sender_) sender_.send(RdpInput{RdpInput::LocalClipboard{text}});
}

void RdpSession::with_frame(const std::function<void(const RdpFrameView&)>& fn) {
    std::lock_guard lock(shared_->mutex);
    RdpShared& s = *shared_;
    RdpFrameView view;
    // Pixels are handed over only when the buffer holds exactly width × height × 4 bytes,
    // 4,096,000 for 1280×800; otherwise the view carries no image but still the dirty state.
    if (s.frame.size() == std::size_t{s.frame_width} * s.frame_height * 4) {
        view.pixels = s.frame;
        view.width = s.frame_width;
        view.height = s.frame_height;
    }
    // Reading clears the dirty area, so each update is reported once; fn runs while the lock is
    // held.
    view.dirty = s.dirty && !s.dirty_rect.empty();
    view.dirty_rect = s.dirty_rect;
    s.dirty = false;
    s.dirty_rect = {};
    fn(view);
}

RdpSession::PointerView RdpSession::pointer() const {
    std::lock_guard lock(shared_->mutex);
    return {shared_->pointer, shared_->pointer_hidden, shared_->pointer_serial};
}

std::unique_ptr<RdpSession> open_rdp_session(const config::SessionProfile& profile,
                                             std::optional<RdpCredentials> credentials,
                                             std::shared_ptr<const RdpWorkerServices> services) {
    // Without services the defaults are used.
    if (!services) services = std::make_shared<const RdpWorkerServices>(default_rdp_worker_services());
    auto session =
        std::make_unique<RdpSession>(std::move(credentials), config::get_rdp_certificates_path(), std::move(services));
    session->start(profile);
    return session;
}

}  // namespace tarnwick::rdp
