/*
 * Derives what the main window shows from AppState each frame: menu entries, toolbar buttons, the
 * connection indicator, the status bar, the tab strip and the Session Manager rows. menu_facts
 * condenses the active tab into MenuFacts, and menu_items feeds them through MenuBuilder to
 * produce one menu's MenuItems. The tab strip's drag and click results come back through
 * apply_tab_strip_result, which updates the drag state and returns detach requests. session_rows
 * caches its rows in state.session_list. It rebuilds them when the revision, search text or
 * session storage changes, or when a packed key no longer matches its session.
 */
#include "app/menu_entries.hpp"

#include "app/pane_tree.hpp"
#include "app/session_list.hpp"
#include "base/utf8.hpp"
#include "config/key_mapping.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnwick::app {

namespace {

using config::KeyId;

// Null when active_tab is past the end or its entry holds no tab, so a non-null result always has
// entry->tab set.
const TabEntry* active_entry(const AppState& state) {
    if (state.active_tab >= state.tabs.size()) return nullptr;
    const TabEntry& entry = state.tabs[state.active_tab];
    return entry.tab ? &entry : nullptr;
}

bool is_rdp(const tab::Tab& tab) { return tab.rdp != nullptr; }
bool is_disconnected(const tab::Tab& tab) { return tab.connection_state == tab::ConnectionState::Disconnected; }

// A function key with its modifiers, shown beside an entry's shortcut only while function keys
// stay local.
struct FnKey {
    KeyId key;
    bool ctrl = false;
    bool shift = false;
};

class MenuBuilder {
public:
    explicit MenuBuilder(const MenuFacts& facts) : facts_(facts) {}

    void entry(std::string_view label, std::string_view shortcut, std::optional<FnKey> fn, bool enabled,
               MenuCommand command) {
        // keys starts as the fixed shortcut. The chord is added only when the active tab does not
        // send function keys to the session: "Ctrl+Shift+Q" with F4 becomes "Ctrl+Shift+Q / "
        // followed by the chord text. With no fixed shortcut the chord stands alone.
        std::string keys(shortcut);
        if (fn && !facts_.keys_to_session) {
            std::string chord = config::format_key_chord(fn->key, fn->ctrl, fn->shift, false);
            keys = keys.empty() ? chord : keys + " / " + chord;
        }
        MenuItem item;
        item.label = label;
        item.text = menu_entry_text(label, keys);
        item.enabled = enabled;
        item.command = command;
        out_.push_back(std::move(item));
    }
    // Shorthand for an always-enabled entry with neither a shortcut nor a function key.
    void entry(std::string_view label, MenuCommand command) { entry(label, {}, std::nullopt, true, command); }
    // Check items show the bare label and carry the flag they toggle with its current value.
    void check(std::string_view label, MenuFlag flag, bool value) {
        MenuItem item;
        item.kind = MenuItem::Kind::Check;
        item.label = label;
        item.text = label;
        item.flag = flag;
        item.checked = value;
        out_.push_back(std::move(item));
    }
    void separator() {
        MenuItem item;
        item.kind = MenuItem::Kind::Separator;
        out_.push_back(std::move(item));
    }
    // Moves the built list out, leaving the builder empty.
    std::vector<MenuItem> take() { return std::move(out_); }

private:
    const MenuFacts& facts_;
    std::vector<MenuItem> out_;
};

using C = MenuCommand;

void file_menu(MenuBuilder& m, const MenuFacts& f) {
    m.entry("New Session…", "Ctrl+Shift+N", {}, true, C::NewSession);
    m.entry("Quick Connect…", "Ctrl+Shift+Q", FnKey{KeyId::F4}, true, C::QuickConnect);
    m.entry("Open Local Shell", "Ctrl+Shift+T", {}, true, C::OpenLocalShell);
    m.separator();
    m.entry("Save Session", "Ctrl+Shift+S", {}, true, C::SaveSession);
    m.entry("Save Session As…", C::SaveSessionAs);
    m.separator();
    // The label follows the active tab's logging state; both labels carry the same command.
    m.entry(f.logging ? "Stop Logging" : "Log Session…", {}, FnKey{KeyId::F9}, true, C::ToggleLogging);
    m.entry("Reconnect", "Ctrl+Shift+R", FnKey{KeyId::F5}, true, C::Reconnect);
    m.entry("Disconnect", "Ctrl+Shift+D", {}, true, C::Disconnect);
    m.separator();
    m.entry("Exit", "Alt+F4", {}, true, C::RequestExit);
}

void edit_menu(MenuBuilder& m) {
    m.entry("Copy", "Ctrl+Shift+C", {}, true, C::CopySelection);
    m.entry("Paste", "Ctrl+Shift+V", {}, true, C::Paste);
    m.entry("Select All", C::CopyAllTerminalText);
    m.separator();
    m.entry("Find…", "Ctrl+Shift+F", {}, true, C::Find);
    m.entry("Find Next", {}, FnKey{KeyId::F3}, true, C::FindNext);
    m.entry("Find Previous", {}, FnKey{KeyId::F3, false, true}, true, C::FindPrevious);
    m.entry("Clear Screen", C::ClearScreen);
    m.entry("Clear Scrollback", C::ClearScrollback);
}

void view_menu(MenuBuilder& m, const AppState& state, const MenuFacts& f) {
    const config::Settings& s = state.settings;
    m.check("Session Manager", MenuFlag::ShowManager, s.show_manager);
    m.check("Toolbar", MenuFlag::ShowToolbar, s.show_toolbar);
    m.check("Session Tabs", MenuFlag::ShowTabs, s.show_tabs);
    m.check("Command Window", MenuFlag::ShowCommand, s.show_command);
    m.check("Status Bar", MenuFlag::ShowStatus, s.show_status);
    m.separator();
    m.entry("Split Left/Right", "Ctrl+Shift+E", {}, true, C::SplitLeftRight);
    m.entry("Split Top/Bottom", "Ctrl+Shift+O", {}, true, C::SplitTopBottom);
    // Pane commands other than splitting are enabled only with two or more panes.
    m.entry("Next Pane", {}, FnKey{KeyId::F6}, f.several_panes, C::NextPane);
    m.entry("Close Pane", {}, {}, f.several_panes, C::ClosePane);
    m.entry("Single Pane", {}, {}, f.several_panes, C::SinglePane);
    m.separator();
    m.entry("Command Palette…", "Ctrl+Shift+P", {}, true, C::CommandPalette);
    m.entry("Session Options…", {}, FnKey{KeyId::F2}, true, C::SessionOptions);
    m.entry("Global Options…", C::GlobalOptions);
    m.separator();
    m.entry("Full Screen", "F11", {}, true, C::FullScreen);
}

void options_menu(MenuBuilder& m, const MenuFacts& f) {
    m.entry("Session Options…", {}, FnKey{KeyId::F2}, true, C::SessionOptions);
    m.entry("Edit Default Session…", C::EditDefaultSession);
    m.entry("Apply BBS Settings to This Session…", {}, {}, f.has_active_tab, C::ApplyBbsSettingsToTab);
    m.separator();
    m.entry("Global Options…", C::GlobalOptions);
}

void transfer_menu(MenuBuilder& m, const MenuFacts& f) {
    // Every transfer start is disabled for RDP tabs and while a transfer runs; only Cancel
    // Transfer depends on a running transfer.
    const bool can = f.can_start_transfer;
    m.entry("Upload with Zmodem…", {}, FnKey{KeyId::F8}, can, C::UploadZmodem);
    m.entry("Upload with Ymodem…", {}, {}, can, C::UploadYmodem);
    m.entry("Upload with Xmodem…", {}, {}, can, C::UploadXmodem);
    m.separator();
    m.entry("Upload with Kermit…", {}, {}, can, C::UploadKermit);
    m.separator();
    m.entry("Download with Ymodem", {}, {}, can, C::DownloadYmodem);
    m.entry("Download with Xmodem…", {}, {}, can, C::DownloadXmodem);
    m.entry("Download with Kermit", {}, {}, can, C::DownloadKermit);
    m.entry("Cancel Transfer", {}, {}, f.transfer_running, C::CancelTransfer);
    m.separator();
    m.entry("SFTP Browser…", {}, FnKey{KeyId::F7}, true, C::SftpBrowser);
    m.entry("Open SFTP Tab…", C::OpenSftpTab);
    m.entry("Open Download Folder", C::OpenDownloadFolder);
}

void script_menu(MenuBuilder& m, const AppState& state, const MenuFacts& f) {
    m.entry("Run…", {}, FnKey{KeyId::F12}, f.has_active_tab, C::RunScript);
    // Running the last script again also needs a saved last script.
    m.entry("Run Last Script Again", {}, FnKey{KeyId::F12, true}, f.has_active_tab && f.last_script_set,
            C::RunLastScript);
    m.entry("Cancel", {}, FnKey{KeyId::F12, false, true}, f.script_running, C::CancelScript);
    m.separator();
    m.entry(f.recording ? "Stop Recording…" : "Start Recording", {}, {}, f.has_active_tab, C::ToggleRecording);
    m.separator();
    m.check("Activity", MenuFlag::ScriptOutput, state.script_host.output_visible);
}

void tools_menu(MenuBuilder& m) {
    m.entry("BBS Directory…", C::BbsDirectory);
    m.entry("New BBS Session…", C::NewBbsSession);
    m.entry("Import BBS List…", C::ImportBbsList);
    m.entry("Apply BBS Settings to Selected Sessions…", C::ApplyBbsSettingsToSelected);
    m.separator();
    m.entry("Credentials…", C::Credentials);
    m.entry("SSH Agent…", C::SshAgent);
    m.entry("Copy Public Key to Server…", C::CopyPublicKey);
    m.entry("Button Bars…", C::ButtonBars);
    m.separator();
    m.entry("Send Break", C::SendBreak);
    m.entry("Keyboard Shortcuts…", {}, FnKey{KeyId::F1}, true, C::KeyboardShortcuts);
    m.entry("Export Settings…", C::ExportSettings);
}

void window_menu(MenuBuilder& m, const MenuFacts& f) {
    m.entry("Reset Window Size", C::ResetWindowSize);
    m.entry("Close Tab", "Ctrl+Shift+W", {}, true, C::CloseTab);
    m.separator();
    m.entry("Move Tab to New Window", {}, {}, f.has_active_tab, C::MoveTabToNewWindow);
    m.entry("Dock All Tabs to Main Window", {}, {}, f.detached_windows, C::DockAllTabs);
    m.separator();
    m.entry("Next Tab", "Ctrl+Tab", {}, true, C::NextTab);
    m.entry("Previous Tab", "Ctrl+Shift+Tab", {}, true, C::PreviousTab);
}

void help_menu(MenuBuilder& m) {
    m.entry("Keyboard Shortcuts", {}, FnKey{KeyId::F1}, true, C::KeyboardShortcuts);
    m.entry("Check for Updates…", C::CheckForUpdates);
    m.separator();
    m.entry("About Tarnwick Terminal", C::About);
}

constexpr Rgb8 kAmber{170, 120, 20};
constexpr Rgb8 kGreen{38, 126, 62};
constexpr Rgb8 kGrey{160, 160, 160};
constexpr Rgb8 kLoggingRed{186, 55, 42};
constexpr Rgb8 kAccent{0, 100, 173};

// Packs the key fields of a session: id, protocol, then each text with its length before it.
void append_key(std::string& out, const config::SessionProfile& s) {
    // Layout: 8 bytes of id, 1 byte of protocol, then for name, folder, description and hostname a
    // 4-byte length followed by the bytes. Name "ab", empty folder and description, and hostname
    // "h1" give 8+1+(4+2)+4+4+(4+2) = 29 bytes.
    const std::uint64_t id = s.id;
    // Stored as raw in-memory bytes; key_matches reads them back with the same layout.
    out.append(reinterpret_cast<const char*>(&id), sizeof id);
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(s.protocol)));
    for (const std::string* text : {&s.name, &s.folder, &s.description, &s.hostname}) {
        const auto size = static_cast<std::uint32_t>(text->size());
        out.append(reinterpret_cast<const char*>(&size), sizeof size);
        out += *text;
    }
}

// Compared in words and without calls: this runs every frame over every saved session.
bool same_bytes(const char* a, const char* b, std::size_t n) {
    std::size_t i = 0;
    // Whole 8-byte words first, through memcpy so alignment does not matter, then the remaining
    // 0–7 bytes one at a time; n = 19 compares two words and three bytes.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Whether the packed key at `pos` is still the session's.
bool key_matches(const std::string& keys, std::size_t pos, const config::SessionProfile& s) {
    const char* p = keys.data() + pos;
    const char* const end = keys.data() + keys.size();
    std::uint64_t id;
    // Every read is checked against the end of keys first: the 9 bytes of id and protocol, then
    // each 4-byte length and its text, so a short buffer gives false.
    if (end - p < 9) return false;
    std::memcpy(&id, p, sizeof id);
    if (id != s.id || static_cast<std::uint8_t>(p[8]) != static_cast<std::uint8_t>(s.protocol)) return false;
    p += 9;
    for (const std::string* text : {&s.name, &s.folder, &s.description, &s.hostname}) {
        std::uint32_t size;
        if (end - p < 4) return false;
        std::memcpy(&size, p, sizeof size);
        p += 4;
        // The stored length must equal the session's current text and fit in what is left of the
        // buffer before the bytes are compared.
        if (size != text->size() || static_cast<std::size_t>(end - p) < size || !same_bytes(p, text->data(), size))
            return false;
        p += size;
    }
    return true;
}

// The cheap checks come first: any change of revision, search text, vector storage or count
// invalidates the cache outright.
bool rows_current(SessionListCache& cache, const AppState& state) {
    const std::vector<config::SessionProfile>& sessions = state.settings.sessions;
    if (!cache.valid || cache.revision != state.sessions_revision || cache.search != state.session_search ||
        cache.storage != sessions.data() || cache.count != sessions.size())
        return false;
    const std::size_t n = sessions.size();
    // A rolling window of at most kSessionsCheckedPerFrame keys is compared, starting at
    // next_check and wrapping. With 5 sessions and a window of 3, successive calls check 0–2, then
    // 3, 4 and 0, then 1–3. Changes to the packed fields that bypass note_sessions_changed are
    // caught within a few frames.
    for (std::size_t k = 0; k < std::min(n, kSessionsCheckedPerFrame); ++k) {
        const std::size_t i = (cache.next_check + k) % n;
        if (!key_matches(cache.keys, cache.key_starts[i], sessions[i])) return false;
    }
    // With no sessions next_check stays put, which avoids a modulo by zero.
    if (n) cache.next_check = (cache.next_check + kSessionsCheckedPerFrame) % n;
    return true;
}

}  // namespace

MenuFacts menu_facts(const AppState& state) {
    MenuFacts f;
    // These first three facts need no tab; the rest keep their defaults when there is no active
    // tab.
    f.last_script_set = !state.settings.last_script.empty();
    f.detached_windows = !state.detached_windows.empty();
    f.several_panes = count_panes(state.panes) >= 2;
    const TabEntry* entry = active_entry(state);
    if (!entry) return f;
    const tab::Tab& tab = *entry->tab;
    f.has_active_tab = true;
    // Cancel acts on the active tab's script.
    f.script_running = state.services.script_running && state.services.script_running(state, entry->id);
    f.keys_to_session = tab.profile.fn_keys_remote;
    f.logging = tab.session_log.has_value();
    f.transfer_running = tab.zmodem.has_value() || tab.transfer != nullptr;
    // Starting a transfer needs a non-RDP tab with neither a Zmodem transfer nor another transfer
    // running.
    f.can_start_transfer = !is_rdp(tab) && !f.transfer_running;
    f.recording = tab.recorder.has_value();
    return f;
}

std::string menu_entry_text(std::string_view label, std::string_view shortcut) {
    std::string out(label);
    if (shortcut.empty()) return out;
    std::size_t chars = 0;
    // Width is counted in code points, not bytes: "Find…" is 5 code points but 7 bytes. A label
    // shorter than kLabelColumn is padded with the difference in spaces; a longer one gets the
    // shortcut directly after it.
    base::for_each_code_point(label, [&](char32_t) { ++chars; });
    if (chars < kLabelColumn) out.append(kLabelColumn - chars, ' ');
    out += shortcut;
    return out;
}

std::vector<MenuItem> menu_items(std::size_t menu, const AppState& state, const MenuFacts& facts) {
    MenuBuilder m(facts);
    // Menus are numbered 0 to 8, from File to Help; any other index gives an empty list.
    switch (menu) {
    case 0: file_menu(m, facts); break;
    case 1: edit_menu(m); break;
    case 2: view_menu(m, state, facts); break;
    case 3: options_menu(m, facts); break;
    case 4: transfer_menu(m, facts); break;
    case 5: script_menu(m, state, facts); break;
    case 6: tools_menu(m); break;
    case 7: window_menu(m, facts); break;
    case 8: help_menu(m); break;
    default: break;
    }
    return m.take();
}

// Returns a reference so the caller can flip the flag in place; ScriptOutput, and any value not
// listed, reach the script host's output flag.
bool& menu_flag(AppState& state, MenuFlag flag) {
    config::Settings& s = state.settings;
    switch (flag) {
    case MenuFlag::ShowManager: return s.show_manager;
    case MenuFlag::ShowToolbar: return s.show_toolbar;
    case MenuFlag::ShowTabs: return s.show_tabs;
    case MenuFlag::ShowCommand: return s.show_command;
    case MenuFlag::ShowStatus: return s.show_status;
    case MenuFlag::ScriptOutput: break;
    }
    return state.script_host.output_visible;
}

// Disconnect and Paste need a tab that is not disconnected; copy, find, logging and clear need a
// non-RDP tab; the others are always enabled.
std::array<ToolbarButton, 14> toolbar_buttons(const AppState& state) {
    const TabEntry* entry = active_entry(state);
    const bool tab = entry != nullptr;
    const bool terminal = tab && !is_rdp(*entry->tab);
    const bool live = tab && !is_disconnected(*entry->tab);
    return {{
        {"New session", 0, "new", 1, true},
        {"Quick Connect", 1, "quick", 1, true},
        {"Disconnect", 2, "disconnect", 1, live},
        {"Show or hide Session Manager", 3, "manager", 2, true},
        {"New local shell", 4, "local", 2, true},
        {"BBS Directory", 15, "bbsdir", 2, true},
        {"Copy selection", 5, "copy", 3, terminal},
        {"Paste clipboard text", 6, "paste", 3, live},
        {"Search terminal history", 7, "find", 3, terminal},
        {"Start or stop session logging", 8, "log", 4, terminal},
        {"Clear screen and scrollback", 9, "clear", 4, terminal},
        {"Session Options", 10, "options", 5, true},
        {"Command palette", 11, "palette", 5, true},
        {"Open SFTP tab", 12, "sftp", 5, true},
    }};
}

ConnectionIndicator connection_indicator(const AppState& state) {
    const TabEntry* entry = active_entry(state);
    if (!entry) return {"Not connected", kGrey};
    const tab::Tab& tab = *entry->tab;
    // Connected but not yet logged in shows amber "Logging in"; Disconnected and any unlisted
    // state fall through to grey.
    switch (tab.connection_state) {
    case tab::ConnectionState::Connecting: return {"Connecting", kAmber};
    case tab::ConnectionState::Connected:
        if (!tab.logged_in) return {"Logging in", kAmber};
        return {"Connected", kGreen};
    case tab::ConnectionState::Disconnected: break;
    }
    return {"Not connected", kGrey};
}

std::vector<StatusItem> status_items(const AppState& state) {
    std::vector<StatusItem> out;
    auto add = [&out](std::string text, std::optional<Rgb8> colour = std::nullopt, std::string hover = {}) {
        out.push_back(StatusItem{std::move(text), colour, std::move(hover)});
    };
    const TabEntry* entry = active_entry(state);
    // Without an active tab the bar holds only "Ready".
    if (!entry) {
        add("Ready");
        return out;
    }
    const tab::Tab& tab = *entry->tab;
    const config::SessionProfile& p = tab.profile;
    if (is_rdp(tab)) {
        add("RDP  ");
        auto [width, height] = tab.rdp->desktop_size();
        auto switches = tab.rdp->switches();
        // An external RDP program is named instead of a size. The desktop size appears only once
        // connected with a non-zero width; otherwise host:port is shown.
        if (switches.external)
            add("System RDP program");
        else if (width != 0 && tab.connection_state == tab::ConnectionState::Connected)
            add(fmt::format("{}x{}", width, height));
        else
            add(fmt::format("{}:{}", p.hostname, p.port));
        add(switches.clipboard ? "Clipboard on" : "Clipboard off");
        add(tab.status_text);
        return out;
    }
    add(fmt::format("{}  ", config::protocol_display_name(p.protocol)));
    if (tab.emulator) {
        const vt100::Grid& grid = tab.emulator->screen.active_grid();
        // The cursor row and column are shown 1-based; the sizes are padded to three digits, so 24
        // rows shows as "024 Rows".
        add(fmt::format("Ln {}, Col {}", grid.pos.row + 1, grid.pos.col + 1));
        add(fmt::format("{:03} Rows, {:03} Cols", grid.size.rows, grid.size.cols));
    }
    add(fmt::format("{}  {}", p.terminal_type, p.encoding));
    add(tab.status_text);
    if (tab.session_log) add("Logging", kLoggingRed, tab.session_log->path);
    // "Pasting" shows both while the queue is sending and while it is waiting.
    if (tab.paste_queue.pasting() || tab.paste_queue.wait_since) add("Pasting", kAccent);
    return out;
}

std::string tab_strip_title(std::string_view title, bool disconnected) {
    // cut records the byte offset where the code point at index kTabTitleLimit-1 starts. With a
    // limit of 5, "abcdefg" (7 code points) becomes "abcd…", and a title of exactly 5 code points
    // is kept whole.
    std::size_t chars = 0, cut = title.size();
    for (std::size_t pos = 0; pos < title.size();) {
        if (chars == kTabTitleLimit - 1) cut = pos;
        base::next_code_point(title, pos);
        ++chars;
    }
    std::string out = chars <= kTabTitleLimit ? std::string(title) : std::string(title.substr(0, cut)) + "…";
    // Appended after truncation, so a closed tab's title can run past the limit.
    if (disconnected) out += " (closed)";
    return out;
}

std::vector<TabButton> tab_buttons(const AppState& state) {
    std::vector<TabButton> out;
    for (std::size_t i = 0; i < state.tabs.size(); ++i) {
        const TabEntry& entry = state.tabs[i];
        // Null and detached tabs are left out, but each button keeps its index into state.tabs, so
        // the indexes can skip.
        if (!entry.tab || is_detached(state, entry.id)) continue;
        out.push_back({i, entry.id, tab_strip_title(entry.tab->title, is_disconnected(*entry.tab)),
                       i == state.active_tab});
    }
    return out;
}

std::optional<std::string_view> tab_strip_trailing_label(const AppState& state) {
    // None as soon as one tab still sits in the main window's strip.
    if (state.tabs.empty()) return "No sessions";
    for (const TabEntry& entry : state.tabs)
        if (!is_detached(state, entry.id)) return std::nullopt;
    return "All sessions are in their own windows";
}

std::optional<Point> tab_drop_position(Point latest, float pixels_per_point, const std::optional<Rect>& inner) {
    if (!inner) return std::nullopt;
    // The latest pointer, offset by fixed amounts in points, scaled to pixels and moved by the
    // main window's inner origin; none when that origin is unknown.
    return Point{(latest.x - 100) * pixels_per_point + inner->x, (latest.y - 15) * pixels_per_point + inner->y};
}

bool drag_far_enough(const TabDrag& drag, const Rect& strip) {
    // Both conditions must hold: the pointer is more than kDetachDistance below the strip's bottom
    // edge and has moved that far down from where the drag began.
    return drag.latest.y > strip.y + strip.h + kDetachDistance && drag.latest.y > drag.start.y + kDetachDistance;
}

std::optional<std::string_view> tab_drag_hint(const AppState& state) {
    // No hint unless a drag is under way, the strip's rect is known and multiple windows are
    // available.
    if (!state.tab_drag || !state.tab_strip_rect || !state.multi_window) return std::nullopt;
    if (drag_far_enough(*state.tab_drag, *state.tab_strip_rect)) return "Release to open in a new window";
    return "Drag down to open in a new window";
}

std::vector<DetachRequest> apply_tab_strip_result(AppState& state, const TabStripResult& result) {
    std::vector<DetachRequest> detach;
    // A frame with neither a drag position nor a release ends any drag in progress.
    if (!result.drag_position && !result.drag_released) state.tab_drag.reset();
    if (result.drag_position) {
        const std::optional<Point>& pointer = *result.drag_position;
        if (state.tab_drag) {
            // A drag position without a pointer keeps the drag but leaves latest unchanged; the
            // first pointer starts a drag with start and latest equal.
            if (pointer) state.tab_drag->latest = *pointer;
        } else if (pointer) {
            state.tab_drag = TabDrag{*pointer, *pointer};
        }
    }
    if (result.drag_released) {
        // On release the drag is taken and cleared either way; only a drag that went far enough
        // becomes a detach request for the released tab, at the drop position.
        std::optional<TabDrag> drag = std::exchange(state.tab_drag, std::nullopt);
        if (drag && state.tab_strip_rect && drag_far_enough(*drag, *state.tab_strip_rect))
            detach.push_back({*result.drag_released,
                              tab_drop_position(drag->latest, state.pixels_per_point, state.main_inner_rect)});
    }
    // Activation is applied before closing, and the detach requests go back to the caller rather
    // than being carried out here.
    if (result.move_to_window) detach.push_back({*result.move_to_window, std::nullopt});
    if (result.activate) state.active_tab = *result.activate;
    if (result.close) close_tab(state, *result.close);
    return detach;
}

std::string session_hover_text(const config::SessionProfile& session) {
    // A description that is blank after trimming falls back to the protocol's display name and the
    // hostname; otherwise the description is returned untrimmed.
    if (!base::trim_unicode(session.description).empty()) return session.description;
    return fmt::format("{} {}", config::protocol_display_name(session.protocol), session.hostname);
}

// Bumping the revision makes the next session_rows call rebuild the rows.
void note_sessions_changed(AppState& state) { ++state.sessions_revision; }

const std::vector<SessionRow>& session_rows(AppState& state) {
    SessionListCache& cache = state.session_list;
    const std::vector<config::SessionProfile>& sessions = state.settings.sessions;
    if (rows_current(cache, state)) return cache.rows;
    cache.valid = true;
    cache.search = state.session_search;
    cache.revision = state.sessions_revision;
    cache.storage = sessions.data();
    cache.count = sessions.size();
    cache.next_check = 0;
    // generation counts rebuilds of the rows.
    ++cache.generation;
    cache.keys.clear();
    cache.key_starts.clear();
    // Keys are packed for every session, not only the visible ones, because key_starts is indexed
    // by session index.
    for (const config::SessionProfile& s : sessions) {
        cache.key_starts.push_back(cache.keys.size());
        append_key(cache.keys, s);
    }
    cache.rows.clear();
    const std::string* folder = nullptr;
    for (std::size_t index : visible_session_indexes(state)) {
        const config::SessionProfile& s = sessions[index];
        // A folder row (first field true) is added whenever the folder differs from the previous
        // visible session's, so a folder whose sessions are not adjacent gets a second header.
        if (!folder || *folder != s.folder) {
            cache.rows.push_back({true, s.folder, index, 0, false, {}});
            folder = &s.folder;
        }
        // SSH2 and SFTP sessions set the fifth field of their row.
        const bool ssh = s.protocol == config::Protocol::Ssh2 || s.protocol == config::Protocol::Sftp;
        cache.rows.push_back({false, s.name, index, s.id, ssh, session_hover_text(s)});
    }
    return cache.rows;
}

void click_session_row(AppState& state, std::uint64_t id, bool ctrl) {
    if (ctrl) {
        // Ctrl toggles: erase returns 0 when the id was absent, and the id is then inserted. A
        // plain click makes the id the only selection.
        if (!state.selected_sessions.erase(id)) state.selected_sessions.insert(id);
    } else {
        state.selected_sessions = {id};
    }
    // The clicked session becomes last_profile in both cases, even when Ctrl removed it from the
    // selection.
    state.settings.last_profile = id;
}

}  // namespace tarnwick::app
