/*
 * Turns a BBS directory entry into a session profile built on the default session, then either
 * opens it as a connection or saves it into the "Sessions" folder of the settings. An SSH2 entry
 * with a blank user name is stopped first: connect_bbs_entry either stores a log-in choice passed
 * in by the caller, or parks a BbsLoginChoice on the window that answer_bbs_login_choice completes
 * later. A new log-in override is validated as a whole profile before set_bbs_login_override keeps
 * it and saves the directory. All of it works on the locked AppState.
 */
#include "app/bbs_connect.hpp"

#include "app/session_actions.hpp"
#include "base/utf8.hpp"
#include "bbs/directory.hpp"
#include "config/settings_store.hpp"
#include "config/validation.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick::app {

namespace {

constexpr std::string_view kSavedFolder = "Sessions";

// Lowers only A to Z; every other byte, UTF-8 sequences included, passes through unchanged, so
// "TELNET" matches "telnet" but non-ASCII letters are not folded.
std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

// Names are compared exactly and only within the "Sessions" folder; a session of the same name in
// another folder does not make the name taken.
bool name_taken(const config::Settings& settings, std::string_view name) {
    return std::any_of(settings.sessions.begin(), settings.sessions.end(), [&](const config::SessionProfile& s) {
        return s.name == name && s.folder == kSavedFolder;
    });
}

BbsResult save_as_session(AppState& state, config::SessionProfile profile, const std::string& entry_name) {
    profile.folder = std::string(kSavedFolder);
    profile.name = entry_name;
    // Each try builds the suffix from the entry name, so suffixes never stack: with "Foo" and "Foo
    // (2)" taken, the loop tries "Foo (2)", then keeps "Foo (3)".
    for (unsigned n = 2; name_taken(state.settings, profile.name); ++n) profile.name = fmt::format("{} ({})", entry_name, n);
    profile.id = config::allocate_session_id(state.settings);
    const std::string message = "Saved as session " + profile.name + ".";
    state.settings.sessions.push_back(std::move(profile));
    // The same message is saved to the window notice and the status bar, and is returned as the
    // success message.
    persist_settings(state);
    state.bbs_directory.notice = message;
    set_status(state, message);
    return message;
}

}  // namespace

std::expected<void, std::string> set_bbs_login_override(AppState& state, std::string_view id, bool telnet,
                                                        std::uint16_t port, std::optional<std::string> username) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    bbsdir::BbsEntry* entry = bbsdir::get_bbs_entry(window.directory, id);
    // An unknown id succeeds without storing anything.
    if (!entry) return {};
    // Starts from a copy of the current override, so fields this call does not set are kept, such
    // as an earlier user name when Telnet is chosen.
    bbsdir::Override chosen = entry->override;
    if (telnet) {
        chosen.protocol = "Telnet";
        chosen.port = port;
    }
    if (username) chosen.username = std::move(*username);
    // A choice that could never connect ("me@bbs", a leading "-") would be asked for no more and
    // fail every later connection: it is refused before it is kept.
    bbsdir::BbsEntry trial = *entry;
    trial.override = chosen;
    const config::SessionProfile profile = bbsdir::make_bbs_session_profile(trial, state.settings.default_session);
    // The trial copy leaves the real entry's override untouched when validation refuses; the
    // problem text is returned as is.
    if (auto problem = config::validate_profile(profile, false)) return std::unexpected(*problem);
    entry->override = std::move(chosen);
    bbsdir::save_bbs_directory_or_report(window);
    return {};
}

BbsResult open_bbs_entry(AppState& state, std::string_view id, bool save) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    const bbsdir::BbsEntry* entry = bbsdir::get_bbs_entry(window.directory, id);
    // An id that is not in the directory is an error here, unlike in set_bbs_login_override.
    if (!entry) return std::unexpected(std::string(kBbsNotInDirectory));
    const std::string name = entry->name;
    config::SessionProfile profile = bbsdir::make_bbs_session_profile(*entry, state.settings.default_session);
    if (auto problem = config::validate_profile(profile, false)) return std::unexpected(*problem);
    // Saving stops here: nothing connects, the entry's use is not recorded and the window stays
    // open.
    if (save) return save_as_session(state, std::move(profile), name);
    // A failed connection returns its error before the use is recorded, so the window stays open
    // on the entry.
    if (auto opened = connect_profile(state, std::move(profile)); !opened) return std::unexpected(opened.error());
    set_status(state, "Opening " + name);
    // Only a successful open records the use, saves the directory and closes the window; the empty
    // success string means the status already says it.
    bbsdir::record_bbs_connection(window.directory, id);
    bbsdir::save_bbs_directory_or_report(window);
    window.is_open = false;
    return std::string();
}

BbsResult connect_bbs_entry(AppState& state, std::string_view id, bool save, std::string_view via,
                            std::string_view username) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    // Loads the directory before the lookup, so callers that never opened the window still find
    // the entry.
    bbsdir::load_bbs_directory(window);
    const bbsdir::BbsEntry* entry = bbsdir::get_bbs_entry(window.directory, id);
    if (!entry) return std::unexpected(std::string(kBbsNotInDirectory));
    // The check uses the entry with its override applied: an override that already holds a user
    // name or switched to Telnet goes straight to open_bbs_entry.
    const bbsdir::BbsEntry e = bbsdir::apply_bbs_entry_override(*entry);
    if (e.protocol == "SSH2" && base::trim_unicode(e.username).empty()) {
        if (via.empty()) {
            // The choice starts with "23" in its Telnet port field and keeps the save flag for
            // later; kBbsChooseLogin comes back as a success message, not an error.
            window.login_choice = bbsdir::BbsLoginChoice{std::string(id), "23", {}, {}, save};
            return std::string(kBbsChooseLogin);
        }
        // `via` is lowered but not trimmed, so " telnet" falls through to kBbsSshNeedsUser, as
        // does "ssh" with a blank user name.
        const std::string way = ascii_lowered(via);
        const std::string_view user = base::trim_unicode(username);
        std::expected<void, std::string> stored;
        if (way == "telnet") stored = set_bbs_login_override(state, id, true, 23, std::nullopt);
        else if (way == "ssh" && !user.empty()) stored = set_bbs_login_override(state, id, false, 0, std::string(user));
        else return std::unexpected(std::string(kBbsSshNeedsUser));
        if (!stored) return std::unexpected(stored.error());
    }
    return open_bbs_entry(state, id, save);
}

void answer_bbs_login_choice(AppState& state, BbsLoginAnswer answer) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    if (!window.login_choice) return;
    bbsdir::BbsLoginChoice& choice = *window.login_choice;
    if (answer == BbsLoginAnswer::Cancel) {
        window.login_choice.reset();
        return;
    }
    const std::string_view port_text = base::trim_unicode(choice.telnet_port);
    const std::string_view user = base::trim_unicode(choice.username);
    std::expected<void, std::string> stored;
    if (answer == BbsLoginAnswer::Telnet) {
        const std::optional<std::uint16_t> port = parse_port_text(port_text);
        // Port 0 or unreadable text leaves the choice open with kBbsTelnetPortProblem instead of
        // storing anything.
        if (!port || *port == 0) {
            choice.problem = kBbsTelnetPortProblem;
            return;
        }
        stored = set_bbs_login_override(state, choice.entry_id, true, *port, std::nullopt);
    } else {
        if (user.empty()) {
            choice.problem = kBbsTypeUserName;
            return;
        }
        stored = set_bbs_login_override(state, choice.entry_id, false, 0, std::string(user));
    }
    // A validation refusal also stays on the open choice as its problem, so the user can try
    // again.
    if (!stored) {
        choice.problem = stored.error();
        return;
    }
    // The id and save flag are copied out first, because the reset destroys the choice that
    // `choice` refers to.
    const std::string id = std::move(choice.entry_id);
    const bool save = choice.save_as_session;
    window.login_choice.reset();
    BbsResult opened = open_bbs_entry(state, id, save);
    // An error, or a non-empty success message such as the saved-session one, becomes the window
    // notice; an empty success leaves the notice as it was.
    if (!opened) window.notice = opened.error();
    else if (!opened->empty()) window.notice = *opened;
}

}  // namespace tarnwick::app
