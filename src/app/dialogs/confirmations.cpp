/*
 * Builds the wording of the pending yes/no question and carries out its action on a yes. Session
 * questions carry ids, which are hashed into an IdSet and matched against the saved sessions.
 * Paste questions carry the text and a tab id, and their line count and preview are cached in
 * state.paste_question between frames. answer_confirmation takes the question out of state before
 * acting, so each answer runs once. The actions that change settings persist them and set a status
 * line.
 */
#include "app/dialogs/confirmations.hpp"

#include "app/session_actions.hpp"
#include "config/settings_store.hpp"
#include "tab/paste.hpp"
#include "tab/send_input.hpp"
#include "tab/tab.hpp"

#include <algorithm>
#include <unordered_set>
#include <fmt/format.h>

namespace tarnwick::app {

namespace {

constexpr std::size_t kShortListNames = 10;
// The paste preview keeps at most six pieces; a paste of seven or more lines gets a trailing "…".
constexpr std::size_t kPreviewPieces = 6;
// Texts of at most this many bytes are counted again on every call instead of being matched
// against the cache.
constexpr std::size_t kShortPaste = 256;

// The question's ids, hashed once: a question may name thousands of the saved sessions.
class IdSet {
public:
    // Duplicate ids collapse into one entry, and each lookup is a hash probe rather than a scan.
    explicit IdSet(const std::vector<std::uint64_t>& ids) : ids_(ids.begin(), ids.end()) {}
    bool has(std::uint64_t id) const { return ids_.contains(id); }

private:
    std::unordered_set<std::uint64_t> ids_;
};

const PasteQuestion& paste_question(AppState& state, const Confirmation& question) {
    const PasteQuestion* kept = state.paste_question ? &*state.paste_question : nullptr;
    // A short text lives inside the question itself, at the same place for every question, so
    // its buffer does not tell two questions apart; it is cheap to count again.
    const bool is_short = question.text.size() <= kShortPaste;
    // The cache is reused only when the text's buffer pointer, size and tab all match the stored
    // ones; any mismatch rebuilds the count and the preview.
    if (is_short || !kept || kept->text_data != question.text.data() || kept->text_size != question.text.size() ||
        kept->tab_id != question.tab_id) {
        PasteQuestion fresh{question.text.data(), question.text.size(), question.tab_id, 0, {}};
        fresh.lines = tab::paste_line_count(question.text);
        std::string preview;
        const auto pieces = tab::collect_paste_preview_lines(question.text, kPreviewPieces);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i) preview += '\n';
            preview += pieces[i];
        }
        fresh.preview = std::move(preview);
        state.paste_question = std::move(fresh);
    }
    return *state.paste_question;
}

// The count and short list of the named sessions, copying only the names it shows.
std::pair<std::size_t, std::string> named_sessions(const std::vector<config::SessionProfile>& sessions,
                                                   const std::vector<std::uint64_t>& ids) {
    const IdSet wanted(ids);
    std::vector<std::string> shown;
    std::size_t count = 0;
    for (const config::SessionProfile& s : sessions) {
        if (!wanted.has(s.id)) continue;
        // Counting goes on past the tenth match so the total is exact, while only ten names are
        // copied. Because at most ten reach format_short_list, it adds no tail of its own. With 13
        // matches, the text ends in "… and 3 more".
        if (++count <= kShortListNames) shown.push_back(s.name);
    }
    std::string text = format_short_list(shown);
    if (count > kShortListNames) text += fmt::format("\n… and {} more", count - kShortListNames);
    return {count, std::move(text)};
}

void delete_sessions(AppState& state, const std::vector<std::uint64_t>& ids) {
    remove_sessions_by_ids(state.settings.sessions, ids);
    // Deleted ids also leave the selection, so it holds no ids of missing sessions.
    for (std::uint64_t id : ids) state.selected_sessions.erase(id);
    persist_settings(state);
    // The count is of the requested ids, which may include ids that no longer match a saved
    // session.
    set_status(state, fmt::format("Deleted {} session(s)", ids.size()));
    if (state.dialog == Dialog::SessionOptions) state.dialog.reset();
}

void apply_bbs_settings(AppState& state, const std::vector<std::uint64_t>& ids) {
    const IdSet wanted(ids);
    for (config::SessionProfile& session : state.settings.sessions)
        if (wanted.has(session.id)) config::apply_bbs_preset(session);
    // Open tabs whose profile id matches an updated session get a copy of that profile; entries
    // with no tab are skipped.
    const std::vector<config::SessionProfile> copies = collect_profiles_by_ids(state.settings.sessions, ids);
    for (TabEntry& entry : state.tabs) {
        if (!entry.tab) continue;
        auto copy = std::find_if(copies.begin(), copies.end(),
                                 [&](const config::SessionProfile& c) { return c.id == entry.tab->profile.id; });
        if (copy != copies.end()) tab::apply_profile_to_tab(*entry.tab, *copy);
    }
    persist_settings(state);
    set_status(state, fmt::format("BBS settings applied to {} session(s)", ids.size()));
}

void apply_bbs_settings_to_tab(AppState& state, std::uint64_t tab_id) {
    // The tab that was active when the user asked: a later Ctrl+Tab does not move the question.
    TabEntry* entry = find_tab(state, tab_id);
    // If the tab has closed since the question was asked, nothing changes and nothing is saved.
    if (!entry) return;
    // The preset goes onto a copy that is pushed to the tab. An id of 0 skips the update of the
    // saved session, so only the tab changes.
    config::SessionProfile copy = entry->tab->profile;
    config::apply_bbs_preset(copy);
    tab::apply_profile_to_tab(*entry->tab, copy);
    if (copy.id != 0) {
        auto saved = std::find_if(state.settings.sessions.begin(), state.settings.sessions.end(),
                                  [&](const config::SessionProfile& s) { return s.id == copy.id; });
        if (saved != state.settings.sessions.end()) config::apply_bbs_preset(*saved);
    }
    persist_settings(state);
    set_status(state, "BBS settings applied");
}

}  // namespace

std::vector<std::string> collect_session_names_by_ids(const std::vector<config::SessionProfile>& sessions,
                                                      const std::vector<std::uint64_t>& ids) {
    const IdSet wanted(ids);
    std::vector<std::string> names;
    for (const config::SessionProfile& s : sessions)
        if (wanted.has(s.id)) names.push_back(s.name);
    return names;
}

std::string format_short_list(const std::vector<std::string>& names) {
    std::string out;
    // At most ten names, one per line; with 12 names the result is ten lines and then "… and 2
    // more".
    const std::size_t shown = std::min(names.size(), kShortListNames);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += '\n';
        out += names[i];
    }
    if (names.size() > kShortListNames) out += fmt::format("\n… and {} more", names.size() - kShortListNames);
    return out;
}

void remove_sessions_by_ids(std::vector<config::SessionProfile>& sessions, const std::vector<std::uint64_t>& ids) {
    const IdSet wanted(ids);
    std::erase_if(sessions, [&](const config::SessionProfile& s) { return wanted.has(s.id); });
}

std::vector<config::SessionProfile> collect_profiles_by_ids(const std::vector<config::SessionProfile>& sessions,
                                                            const std::vector<std::uint64_t>& ids) {
    const IdSet wanted(ids);
    std::vector<config::SessionProfile> out;
    for (const config::SessionProfile& s : sessions)
        if (wanted.has(s.id)) out.push_back(s);
    return out;
}

ConfirmationWording confirmation_wording(AppState& state, const Confirmation& question) {
    switch (question.kind) {
    case ConfirmationKind::DeleteSessions: {
        // The count shown is of saved sessions that still match, not of the ids asked for.
        const auto [count, list] = named_sessions(state.settings.sessions, question.ids);
        return {"Delete Sessions", "Delete",
                fmt::format("Delete {} saved session(s)?\n\n{}\n\nThis cannot be undone.", count, list)};
    }
    case ConfirmationKind::RestoreDefaults:
        return {"Restore Defaults", "Restore",
                "Reset the display options and the default session?\n\nSaved sessions, credentials and button bars "
                "are kept."};
    case ConfirmationKind::ApplyBbsSettings: {
        const auto [count, list] = named_sessions(state.settings.sessions, question.ids);
        return {"Apply BBS Settings", "Apply",
                fmt::format("Apply the BBS settings (CP437, ANSI-BBS, VGA font, 80×25 scaled, BBS keys) to {} "
                            "session(s)?\n\n{}",
                            count, list)};
    }
    case ConfirmationKind::ApplyBbsSettingsToTab:
        return {"Apply BBS Settings", "Apply",
                "Apply the BBS settings to this tab's session? Saved sessions are updated too."};
    case ConfirmationKind::PasteLines: {
        // Count and preview come from the cache, so drawing the question every frame does not
        // rescan a long paste.
        const PasteQuestion& paste = paste_question(state, question);
        return {"Paste Several Lines", "Paste",
                fmt::format("Paste {} lines? Each line may run as a command.\n\n{}{}", paste.lines, paste.preview,
                            paste.lines >= kPreviewPieces + 1 ? "\n…" : "")};
    }
    }
    // Reached only for a kind outside the cases above; the wording is then empty.
    return {};
}

void answer_confirmation(AppState& state, bool yes) {
    if (!state.confirmation) return;
    // The question is moved out and cleared before any action, so a second call finds nothing and
    // returns.
    Confirmation question = std::move(*state.confirmation);
    state.confirmation.reset();
    // The paste cache goes with the question even on a no, so a later question never reuses its
    // count.
    state.paste_question.reset();
    if (!yes) return;
    switch (question.kind) {
    case ConfirmationKind::DeleteSessions: delete_sessions(state, question.ids); break;
    case ConfirmationKind::RestoreDefaults:
        config::restore_default_settings(state.settings);
        persist_settings(state);
        set_status(state, "Default settings restored");
        break;
    case ConfirmationKind::ApplyBbsSettings: apply_bbs_settings(state, question.ids); break;
    case ConfirmationKind::ApplyBbsSettingsToTab: apply_bbs_settings_to_tab(state, question.tab_id); break;
    case ConfirmationKind::PasteLines:
        // The text is moved into the paste. If its tab has closed, the paste is dropped with no
        // message.
        if (TabEntry* entry = find_tab(state, question.tab_id)) tab::paste_text(*entry->tab, std::move(question.text));
        break;
    }
}

}  // namespace tarnwick::app
