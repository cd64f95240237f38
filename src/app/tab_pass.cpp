#include "app/tab_pass.hpp"

#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "tab/received_data.hpp"
#include "tab/tab_transfers.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::app {

namespace {

// Polls one tab; on a change repaints the tab's detached window, if it has one. The caller
// repaints the window being drawn.
bool poll_entry(const AppState& state, TabEntry& entry, ToolkitContext& toolkit, std::size_t byte_budget) {
    if (!entry.tab || !tab::poll_tab(*entry.tab, byte_budget)) return false;
    if (is_detached(state, entry.id)) toolkit.request_viewport_repaint(detached_viewport_id(entry.id), {});
    return true;
}

void serve_zmodem_upload(AppState& state, TabEntry& entry, ToolkitContext& toolkit) {
    tab::Tab& tab = *entry.tab;
    if (!tab.pending_upload_files.empty()) {
        tab.upload_wanted = false;
        std::vector<std::string> files = std::move(tab.pending_upload_files);
        tab.pending_upload_files.clear();
        tab::start_file_transfer(tab, transfer::TransferKind::ZmodemUpload, std::move(files));
        return;
    }
    // While another chooser is open the request stays wanted and is served once it closed.
    if (chooser_busy(state)) return;
    PendingChooser request;
    request.purpose = ChooserPurpose::ZmodemUpload;
    request.tab_id = entry.id;
    FileDialog dialog;
    dialog.title = kZmodemChooserTitle;
    dialog.start_dir = upload_start_dir(tab);
    if (start_chooser(state, toolkit, std::move(request), ChooserKind::OpenFiles, dialog)) tab.upload_wanted = false;
}

}  // namespace

std::optional<std::string> upload_start_dir(const tab::Tab& tab) {
    std::string dir = base::expand_tilde(base::trim_unicode(tab.profile.upload_dir));
    if (dir.empty()) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

void poll_all_tabs(AppState& state, ToolkitContext& toolkit) {
    std::vector<std::string> notices;
    std::optional<std::size_t> upload_candidate;
    std::vector<std::size_t> to_close;

    for (std::size_t i = 0; i < state.tabs.size(); ++i) {
        TabEntry& entry = state.tabs[i];
        if (!entry.tab) continue;
        tab::Tab& tab = *entry.tab;
        if (poll_entry(state, entry, toolkit, kFrameBytesPerPoll)) toolkit.request_repaint({});

        // Only the last text the remote side copied counts.
        if (!tab.clipboard_texts.empty()) {
            std::string text = std::move(tab.clipboard_texts.back());
            tab.clipboard_texts.clear();
            toolkit.copy_text(text);
            if (!tab.rdp) notices.emplace_back(kRemoteCopyNotice);
        }
        for (std::string& notice : tab.notices) notices.push_back(std::move(notice));
        tab.notices.clear();

        // A tab out of sight only gets files it asked for; the last candidate wins this frame.
        if (tab.upload_wanted &&
            (i == state.active_tab || is_detached(state, entry.id) || !tab.pending_upload_files.empty()))
            upload_candidate = i;
        if (tab.close_requested) to_close.push_back(i);
    }

    for (std::string& notice : notices) set_status(state, std::move(notice));

    if (upload_candidate) serve_zmodem_upload(state, state.tabs[*upload_candidate], toolkit);

    // From the last index down, so that closing one does not move those still to be closed.
    for (auto it = to_close.rbegin(); it != to_close.rend(); ++it) close_tab(state, *it);
}

bool tab_is_busy(const tab::Tab& tab) {
    return tab.connection_state == tab::ConnectionState::Connecting || tab.paste_queue.pasting() || tab.zmodem ||
           tab.transfer || tab.reconnect_deadline;
}

bool any_tab_busy(const AppState& state) {
    return std::ranges::any_of(state.tabs, [](const TabEntry& e) { return e.tab && tab_is_busy(*e.tab); });
}

bool poll_tabs_in_background(AppState& state, ToolkitContext& toolkit) {
    bool changed = false;
    for (TabEntry& entry : state.tabs) changed = poll_entry(state, entry, toolkit, kBackgroundBytesPerPoll) || changed;
    if (changed) toolkit.request_repaint({});
    return changed;
}

std::chrono::nanoseconds background_wait(const AppState& state, std::chrono::nanoseconds longest) {
    // Even a tab with work due at once leaves a moment between passes: the mutex is not fair,
    // and a thread that locks again straight away can starve the frame waiting for it.
    constexpr std::chrono::nanoseconds kBreath = std::chrono::microseconds(200);
    auto wait = longest;
    for (const TabEntry& entry : state.tabs) {
        if (!entry.tab) continue;
        // Each tab on its own clock.
        if (auto due = tab::next_tab_deadline(*entry.tab))
            wait = std::min(wait, std::max(std::chrono::nanoseconds(0),
                                           std::chrono::nanoseconds(*due - entry.tab->now())));
    }
    return std::max(wait, std::min(kBreath, longest));
}

}  // namespace tarnwick::app
