/*
 * Builds and runs the state of one Copy Key window frame by frame. prepare_copy_key_window fills
 * the key list, the default key path, the target and a new answer slot. current_key_check checks
 * the chosen file again only when its stat data changes. start_copy_key_job checks the file once
 * more and hands a cloned session, the key, any private key beside it and the sending end of a
 * channel to a detached thread, keeping the receiving end. Each frame take_copy_key_events drains
 * that receiver into transcript, progress and outcome, while transcript_prompt and
 * send_copy_key_answer pass the user's answers through the shared slot.
 */
#include "keys/copy_key_window.hpp"

#include "base/paths.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "keys/agent_window.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <sys/stat.h>
#include <system_error>

namespace tarnwick::keys {

namespace {

std::string path_text(const std::filesystem::path& path) { return base::decode_utf8_lossy(path.native()); }

// stat follows links, so a link to a regular file counts; a failed stat gives false.
bool is_regular(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Both the check shown in the window and the job's start go through this trim-then-expand, so they
// look at the same file.
std::string expanded_key_path(const std::string& key_path) {
    return base::expand_tilde(base::trim_unicode(key_path));
}

}  // namespace

// The name needs a non-empty part before its last dot and exactly "pub" after it: "id_ed25519.pub"
// passes, ".pub" (dot at 0) and "key.PUB" fail, and "id_ed25519-cert.pub" is left out as a
// certificate.
bool is_public_key_file(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return false;
    const std::string& text = name.native();
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0 || text.substr(dot + 1) != "pub") return false;
    return !path_text(path).ends_with("-cert.pub");
}

// A missing folder, or an error while advancing, ends the walk quietly with what was found so far.
// Directory order is unspecified, so callers sort.
std::vector<std::filesystem::path> list_public_key_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error))
        if (is_public_key_file(it->path())) found.push_back(it->path());
    return found;
}

// Equal native bytes or equal paths by std::filesystem comparison count as the same entry, which
// keeps the identity file's key from appearing twice.
bool path_list_contains(const std::filesystem::path& path, const std::vector<std::filesystem::path>& list) {
    return std::ranges::any_of(list, [&](const std::filesystem::path& p) { return p.native() == path.native() || p == path; });
}

CopyKeyWindow prepare_copy_key_window(std::uint64_t window_id, const config::SessionProfile& session,
                                      const std::optional<std::string>& key_path) {
    CopyKeyWindow window;
    const std::string_view identity = base::trim_unicode(session.identity_file);
    if (!identity.empty()) {
        const std::string own = base::expand_tilde(identity) + ".pub";
        if (is_regular(own)) window.candidates.push_back(own);
    }
    const std::string home = base::home_folder();
    auto listed = list_public_key_files(std::filesystem::path(home) / ".ssh");
    std::sort(listed.begin(), listed.end());
    for (auto& path : listed)
        if (!path_list_contains(path, window.candidates)) window.candidates.push_back(std::move(path));
    if (key_path) window.key_path = *key_path;
    else if (!window.candidates.empty()) window.key_path = path_text(window.candidates.front());
    window.target = session.username.empty() ? session.hostname : session.username + "@" + session.hostname;
    window.session = config::clone_session_profile(session);
    window.remote_folder = std::string(kRemoteKeyFolder);
    window.answer_slot = std::make_shared<CopyKeyAnswerSlot>();
    window.window_id = window_id;
    return window;
}

std::string copy_key_title(const CopyKeyWindow& window) { return "Copy Public Key \u2014 " + window.target; }

// Six slots from 90 to 270 in steps of 36: window 7 gives 7 % 6 = 1, so 126.
float copy_key_window_offset(std::uint64_t window_id) { return 90.0f + 36.0f * static_cast<float>(window_id % 6); }

std::string copy_key_face(const std::string& key_path) {
    const std::filesystem::path name = std::filesystem::path(key_path).filename();
    return name.empty() ? std::string("Choose\u2026") : path_text(name);
}

void take_copy_key_events(CopyKeyWindow& window) {
    if (!window.events) return;
    // try_recv never blocks, so the loop ends as soon as the channel holds nothing more.
    while (auto event = window.events->try_recv()) {
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, copy_key_event::Output>) {
                    window.transcript += e.text;
                } else if constexpr (std::is_same_v<E, copy_key_event::Progress>) {
                    // A progress line must not run on from login output that has no line end yet.
                    if (!window.transcript.empty() && !window.transcript.ends_with('\n')) window.transcript += '\n';
                    window.progress = std::move(e.text);
                } else if constexpr (std::is_same_v<E, copy_key_event::Done>) {
                    // A final event ends any progress line and turns the window into its outcome
                    // view.
                    window.progress.clear();
                    window.outcome = CopyKeyOutcome{true, std::move(e.summary)};
                } else {
                    window.progress.clear();
                    window.outcome = CopyKeyOutcome{false, std::move(e.text)};
                }
            },
            *event);
    }
}

std::optional<std::expected<CheckedPublicKey, std::string>> current_key_check(CopyKeyWindow& window) {
    // A blank path drops the cache, so the next path typed is always checked afresh.
    if (base::trim_unicode(window.key_path).empty()) {
        window.check.reset();
        return std::nullopt;
    }
    const std::string path = expanded_key_path(window.key_path);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    KeyCheckCache seen;
    seen.path = path;
    seen.exists = exists;
    if (exists) {
        seen.size = static_cast<std::uintmax_t>(st.st_size);
        seen.mtime = st.st_mtim;
    }
    // Path, existence, size and mtime to the nanosecond must all match. A missing file keeps size
    // 0 and time 0, so its cached error stays until the file appears.
    const bool same = window.check && window.check->path == seen.path && window.check->exists == seen.exists &&
                      window.check->size == seen.size && window.check->mtime.tv_sec == seen.mtime.tv_sec &&
                      window.check->mtime.tv_nsec == seen.mtime.tv_nsec;
    if (!same) {
        seen.result = check_public_key_file(path);
        window.check = std::move(seen);
    }
    return window.check->result;
}

PromptKind transcript_prompt(std::string_view transcript) {
    std::size_t end = transcript.size();
    // Trailing ASCII whitespace goes first, then Unicode trimming, then ASCII lowercasing.
    // "Password: " becomes "password:" and gives Secret; a host-key question ending
    // "(yes/no/[fingerprint])?" gives Visible; text ending in neither ':' nor '?' gives None.
    while (end > 0 && (transcript[end - 1] == ' ' || transcript[end - 1] == '\t' || transcript[end - 1] == '\n' ||
                       transcript[end - 1] == '\r' || transcript[end - 1] == '\v' || transcript[end - 1] == '\f'))
        --end;
    std::string text(base::trim_unicode(transcript.substr(0, end)));
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!text.ends_with(':') && !text.ends_with('?')) return PromptKind::None;
    if (text.ends_with("(yes/no)?") || text.ends_with("(yes/no/[fingerprint])?")) return PromptKind::Visible;
    return PromptKind::Secret;
}

void send_copy_key_answer(CopyKeyWindow& window) {
    // The answer is copied into bytes before the field is wiped. When no login listens, send's
    // false is ignored and the answer is dropped.
    connection::Bytes bytes(window.answer.begin(), window.answer.end());
    bytes.push_back('\r');
    wipe_secret(window.answer);
    if (window.answer_slot) (void)window.answer_slot->send(std::move(bytes));
    // The answer itself is not echoed, so only a line end marks that it was sent.
    window.transcript += '\n';
}

std::optional<std::string> private_key_beside(const std::string& public_key_path) {
    // "keys/id_ed25519.pub" gives "keys/id_ed25519"; a path without ".pub", or one whose private
    // file is not regular, gives none.
    if (!public_key_path.ends_with(".pub")) return std::nullopt;
    std::string private_key = public_key_path.substr(0, public_key_path.size() - 4);
    if (!is_regular(private_key)) return std::nullopt;
    return private_key;
}

void start_copy_key_job(CopyKeyWindow& window) {
    const std::string path = expanded_key_path(window.key_path);
    // The file is read again rather than trusting the cached check, since it may have changed
    // since the last frame. A failure shows as the outcome and starts no thread.
    auto key = check_public_key_file(path);
    if (!key) {
        window.outcome = CopyKeyOutcome{false, key.error()};
        return;
    }
    auto [sender, receiver] = base::channel<CopyKeyEvent>();
    if (!window.answer_slot) window.answer_slot = std::make_shared<CopyKeyAnswerSlot>();
    try {
        // The thread gets its own copies of session, key and sender. Only the slot is shared, so
        // the window can end a waiting login.
        base::spawn_detached("copy-key", [session = config::clone_session_profile(window.session), key = *key,
                                          private_key = private_key_beside(base::decode_utf8_lossy(path)),
                                          sender = std::move(sender), slot = window.answer_slot]() mutable {
            run_copy_key_job(std::move(session), std::move(key), std::move(private_key), std::move(sender),
                             std::move(slot));
        });
    } catch (const std::system_error& e) {
        // A thread that cannot start is reported as a failed outcome, and no receiver is kept.
        window.outcome = CopyKeyOutcome{false, e.what()};
        return;
    }
    // The receiver is stored only after the thread started; clearing outcome is what makes
    // copy_key_job_running true.
    window.events = std::move(receiver);
    window.outcome.reset();
}

void copy_key_try_again(CopyKeyWindow& window) {
    // Dropping the receiver stops reading a job that may still run; the key path and the answer
    // slot stay.
    window.events.reset();
    window.outcome.reset();
    window.transcript.clear();
}

void close_copy_key_window(CopyKeyWindow& window) {
    window.open = false;
    wipe_secret(window.answer);
    // Emptying the slot ends a login that waits at a question.
    if (window.answer_slot) window.answer_slot->clear();
}

CopyKeyWindow::~CopyKeyWindow() {
    if (answer_slot) answer_slot->clear();
}

// Running means a receiver is held and neither Done nor Failed has arrived.
bool copy_key_job_running(const CopyKeyWindow& window) { return window.events && !window.outcome; }

}  // namespace tarnwick::keys
