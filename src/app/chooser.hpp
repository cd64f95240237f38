// The one file chooser the program may have open at a time. An action starts it and returns;
// the main frame takes the answer in a later frame and hands it to what asked, unless that is
// gone by then (a closed tab, a closed or reopened form).
#pragma once

#include "app/toolkit.hpp"
#include "tab/logon.hpp"
#include "transfer/transfer_engine.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::app {

struct AppState;

enum class ChooserPurpose : std::uint8_t {
    ZmodemUpload,    // files the remote side asked for
    Upload,          // an upload the user started (`kind`)
    XmodemDownload,  // the file an Xmodem download is written to
    SessionLog,      // the file a session log starts in
    ExportSettings,
    Recording,       // the script file a stopped recording is saved as (`recording`)
    FormField,       // a Browse button of a dialog's form (`form`, `serial`, `field`)
    ApiFile,         // a script's "dialog.file" (the oldest waiting in the script host)
};

// The dialog forms whose Browse buttons ask for files; each carries a serial that its opener
// renews, so an answer for a form that was closed or opened afresh is dropped.
// The Copy Key windows' serial is the window's number.
enum class ChooserForm : std::uint8_t { SessionOptions, KeyGen, SshAgent, CopyKey, ImportList, RunScript, GlobalOptions };

struct PendingChooser {
    std::uint64_t token = 0;
    ChooserPurpose purpose = ChooserPurpose::FormField;
    std::optional<std::uint64_t> tab_id;
    transfer::TransferKind kind = transfer::TransferKind::ZmodemUpload;
    std::vector<tab::RecordedInput> recording;
    ChooserForm form = ChooserForm::SessionOptions;
    std::uint64_t serial = 0;
    std::string field;
};

// A path a form's Browse brought back, waiting for the form's next frame.
struct FormChoice {
    ChooserForm form = ChooserForm::SessionOptions;
    std::uint64_t serial = 0;
    std::string field;
    std::vector<std::string> paths;
};

// A new serial for a form that opens.
std::uint64_t next_form_serial(AppState& state);
// The serial of the form while its dialog is open; none when it is closed.
std::optional<std::uint64_t> open_form_serial(const AppState& state, ChooserForm form);

// Whether the form with `serial` is still open (any Copy Key window with that number).
bool form_is_open(const AppState& state, ChooserForm form, std::uint64_t serial);

// Whether a chooser is open: Browse buttons are disabled meanwhile.
bool chooser_busy(const AppState& state);

// Opens the chooser for `request` (its token is filled in). False, and nothing opens, while
// another chooser is still open.
bool start_chooser(AppState& state, ToolkitContext& toolkit, PendingChooser request, ChooserKind kind,
                   const FileDialog& dialog);
// A form's Browse: a chooser whose answer goes to `field` of the form opened as `serial`.
bool start_form_chooser(AppState& state, ToolkitContext& toolkit, ChooserForm form, std::uint64_t serial,
                        std::string field, ChooserKind kind, const FileDialog& dialog);
// The main frame's step: takes the open chooser's answer when there is one and carries it out.
void poll_chooser(AppState& state, ToolkitContext& toolkit);
// The paths a form's Browse brought back for `field` of the form with `serial`, taken once.
std::optional<std::vector<std::string>> take_form_choice(AppState& state, ChooserForm form, std::uint64_t serial,
                                                         std::string_view field);

}  // namespace tarnwick::app
