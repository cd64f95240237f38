/*
 * Starts, watches and cancels scripts, one per tab, kept in the host's running map under the tab's
 * id. The Run Script dialog and Run Last Script Again both check a path and an argument string,
 * and then hand the active tab to start_script. The dialog also saves the path and arguments in
 * the settings. watch_scripts runs each frame: it moves script output into the Activity log,
 * reports and removes finished scripts, then launches logon scripts that tabs have flagged. Every
 * refusal or failure becomes an error line of that log through log_error.
 */
#include "app/script_host.hpp"

#include "app/session_actions.hpp"
#include "base/hooks.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "base/words.hpp"
#include "connection/pre_connect.hpp"
#include "script/script_launch.hpp"

#include <filesystem>

namespace tarnwick::app {

namespace {

// Copies the trimmed text into an owned string, so the result outlives the view it came from.
std::string trimmed(std::string_view text) { return std::string(base::trim_unicode(text)); }

// The true flag marks the line as error output in the log.
void log_error(AppState& state, std::string text) { script::push_output_line(state.script_host, true, std::move(text)); }

void save_settings_now(AppState& state) { persist_settings(state); }

}  // namespace

void install_script_host(AppState& state, script::ApiServerLimits limits) {
    // The host's wake callback only calls base::wake_background. A host that could not start
    // leaves an unavailable message, which is logged at once.
    state.script_host = script::start_script_host([] { base::wake_background(); }, limits);
    if (state.script_host.unavailable_message) log_error(state, *state.script_host.unavailable_message);
    // None of these lambdas captures anything; each receives the state as its argument and calls
    // the function of the same name here.
    ActionServices& s = state.services;
    s.open_run_script_dialog = [](AppState& st) { open_run_script_dialog(st); };
    s.cancel_script = [](AppState& st, std::uint64_t tab_id) { return cancel_script(st, tab_id); };
    s.run_last_script = [](AppState& st) { run_last_script(st); };
    s.script_dialog_pending = [](const AppState& st) { return !st.script_host.dialogs.empty(); };
    s.script_running = [](const AppState& st, std::optional<std::uint64_t> tab_id) { return script_running(st, tab_id); };
}

void start_script(AppState& state, std::size_t tab_index, const std::string& path, const std::vector<std::string>& args,
                  bool logon) {
    script::ScriptHost& host = state.script_host;
    // Without an environment nothing can launch; the host's own message is preferred over the
    // generic one.
    if (!host.environment) {
        log_error(state, host.unavailable_message.value_or(std::string(script::kScriptingUnavailable)));
        return;
    }
    // A bad index or an empty slot is dropped silently, unlike the logged refusals around it.
    if (tab_index >= state.tabs.size() || !state.tabs[tab_index].tab) return;
    TabEntry& entry = state.tabs[tab_index];
    const tab::Tab& tab = *entry.tab;
    // An entry whose exit was already seen does not block a new script, and neither does one whose
    // exit this poll reports. Only a live script refuses the start.
    if (auto it = host.running.find(entry.id); it != host.running.end() && !it->second.exit_seen_at) {
        if (!script::poll_script_exit(it->second, monotonic_now(state))) {
            log_error(state, "A script is already running in tab " + tab.title + "; cancel it first.");
            return;
        }
    }
    // A logon script's stream starts where the connection came up, so a prompt that arrived
    // before the script started is still in front of it.
    const std::optional<std::uint64_t> stream_start = logon ? std::optional(tab.connect_stream_position) : std::nullopt;
    const connection::Environment session_env = connection::session_environment(tab.profile);
    const std::string expanded = base::expand_tilde(path);
    // The tab id goes with the launch, along with the session's environment and, for logon
    // scripts, the stream start.
    auto launched = script::launch_script_process(*host.environment, expanded, args, entry.id, stream_start, session_env);
    if (!launched) {
        log_error(state, launched.error());
        return;
    }
    script::push_output_line(host, false, "Started " + launched->name + " in " + tab.title);
    // insert_or_assign replaces a finished record still left in the map for this tab.
    host.running.insert_or_assign(entry.id, std::move(*launched));
}

bool cancel_script(AppState& state, std::uint64_t tab_id) {
    script::ScriptHost& host = state.script_host;
    auto it = host.running.find(tab_id);
    if (it == host.running.end()) return false;
    // The entry leaves the map before the kill, so watch_scripts never meets a cancelled script.
    // Returns false when watch_scripts has already removed it.
    script::RunningScript running = std::move(it->second);
    host.running.erase(it);
    // Cancel stops whatever the script started as well: they share its process group.
    running.kill_group();
    script::push_output_line(host, false, "Cancelled " + running.name);
    return true;
}

void open_run_script_dialog(AppState& state) {
    if (state.tabs.empty()) {
        set_status(state, kOpenSessionFirst);
        return;
    }
    script::ScriptHost& host = state.script_host;
    host.dialog_error.clear();
    // A fresh form serial ties later Browse… answers to this opening of the dialog.
    state.run_script_serial = next_form_serial(state);
    // Prefills only an empty field, so a path left over from an earlier opening wins over the
    // saved one.
    if (host.dialog_path.empty() && !state.settings.last_script.empty()) {
        host.dialog_path = state.settings.last_script;
        host.dialog_args = state.settings.last_script_args;
    }
    state.dialog = Dialog::RunScript;
}

void run_script_from_dialog(AppState& state) {
    script::ScriptHost& host = state.script_host;
    // Every tab may have closed while the dialog was open: the script would have nowhere to run.
    if (!active_entry(state)) {
        host.dialog_error = kOpenSessionFirst;
        return;
    }
    auto words = base::split_words(host.dialog_args);
    if (!words) {
        host.dialog_error = kUnmatchedQuote;
        return;
    }
    const std::string path = trimmed(host.dialog_path);
    if (path.empty()) {
        host.dialog_error = kChooseScript;
        return;
    }
    // Closes only when Run Script is still the open dialog, never another one.
    if (state.dialog == Dialog::RunScript) state.dialog.reset();
    host.output_visible = true;
    const std::filesystem::path folder = std::filesystem::path(base::expand_tilde(path)).parent_path();
    std::error_code ec;
    // The folder is remembered only if it exists. The error_code overload keeps a bad path from
    // throwing.
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) state.settings.last_script_dir = folder.string();
    state.settings.last_script = path;
    state.settings.last_script_args = host.dialog_args;
    // Settings are saved before the start, so the choice is kept even when the launch then fails.
    save_settings_now(state);
    start_script(state, state.active_tab, path, *words, false);
}

std::string script_browse_folder(const config::Settings& settings) {
    // The saved folder is trimmed and tilde-expanded; a blank or vanished folder falls back to
    // home.
    const std::string dir = base::expand_tilde(base::trim_unicode(settings.last_script_dir));
    std::error_code ec;
    if (!dir.empty() && std::filesystem::is_directory(dir, ec)) return dir;
    return base::home_folder();
}

void browse_for_script(AppState& state, ToolkitContext& toolkit) {
    FileDialog dialog;
    dialog.start_dir = script_browse_folder(state.settings);
    dialog.filters = {{"Scripts", {"py", "lua"}}};
    start_form_chooser(state, toolkit, ChooserForm::RunScript, state.run_script_serial, "script", ChooserKind::Open, dialog);
}

void take_chosen_script(AppState& state, const std::string& path) {
    // Unlike the Run button, this remembers the folder without checking that it exists.
    state.settings.last_script_dir = std::filesystem::path(path).parent_path().string();
    state.script_host.dialog_path = path;
}

void run_last_script(AppState& state) {
    if (state.tabs.empty()) {
        set_status(state, kOpenSessionFirst);
        return;
    }
    const std::string path = trimmed(state.settings.last_script);
    auto words = base::split_words(state.settings.last_script_args);
    // An empty path or unbalanced quotes sends the user to the dialog instead of failing.
    if (path.empty() || !words) {
        open_run_script_dialog(state);
        return;
    }
    state.script_host.output_visible = true;
    start_script(state, state.active_tab, path, *words, false);
}

std::vector<std::pair<std::size_t, std::string>> take_pending_logon_scripts(std::vector<TabEntry>& tabs) {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (!tabs[i].tab || !tabs[i].tab->logon_script_pending) continue;
        tab::Tab& tab = *tabs[i].tab;
        // Clearing the flag here means each pending logon script is handed out once.
        tab.logon_script_pending = false;
        out.emplace_back(i, tab.profile.logon_script);
    }
    return out;
}

void watch_scripts(AppState& state) {
    script::ScriptHost& host = state.script_host;
    const SteadyTime now = monotonic_now(state);
    std::vector<base::OutputLine> entries;
    std::vector<std::uint64_t> finished;
    // Output and finished ids are collected first, and the map is changed only after the loop, so
    // erasing never disturbs the iteration.
    for (auto& [tab_id, running] : host.running) {
        bool closed = false;
        std::vector<base::OutputLine> lines = script::drain_script_output_channel(running, closed);
        for (base::OutputLine& line : script::prefix_script_output_lines(std::move(lines), running.name))
            entries.push_back(std::move(line));
        script::poll_script_exit(running, now);
        if (script::script_finished(running, now)) finished.push_back(tab_id);
    }
    // All output lines are logged before any end line, so a script's last output comes before its
    // end report.
    for (base::OutputLine& line : entries) script::push_output_line(host, line.is_stderr, std::move(line.text));
    for (std::uint64_t tab_id : finished) {
        auto it = host.running.find(tab_id);
        base::OutputLine end = script::script_end_line(it->second);
        host.running.erase(it);
        script::push_output_line(host, end.is_stderr, std::move(end.text));
    }
    // Logon scripts start after finished entries are erased, with no arguments and logon set.
    for (auto& [index, text] : take_pending_logon_scripts(state.tabs)) start_script(state, index, text, {}, true);
}

bool script_running(const AppState& state, std::optional<std::uint64_t> tab_id) {
    // No tab id asks whether any script runs at all.
    if (!tab_id) return !state.script_host.running.empty();
    return state.script_host.running.contains(*tab_id);
}

void hide_script_output(AppState& state) { state.script_host.output_visible = false; }

void clear_script_output(AppState& state) {
    state.script_host.output.clear();
    // Emptying the log also raises output_dirty.
    state.script_host.output_dirty = true;
}

std::string copy_script_output(const AppState& state) { return script::output_log_text(state.script_host); }

}  // namespace tarnwick::app
