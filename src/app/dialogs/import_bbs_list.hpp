// Import BBS List: a SyncTERM dialling directory read into a preview, then added as saved BBS
// sessions, RLogin passwords kept in the password store on request.
#pragma once

#include "app/app_state.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace tarnwick::app {

// A dialling list is a few kilobytes; anything past this is not one.
inline constexpr std::size_t kImportListLimit = std::size_t{16} << 20;

// The first of the usual list locations under the home folder that is a regular file, else empty.
std::string default_import_list_path();

// A fresh form (default location, the password store's availability) and the dialog open.
void open_import_bbs_list_dialog(AppState& state);

// Reads the list named by the path, exactly as typed. A failure keeps the earlier preview and
// says why in the form; never blocks on a FIFO nor reads past kImportListLimit.
void read_import_list(AppState& state);

// A preview row: name, protocol, host and port, and whether a password comes with it and the
// name is already saved. Never the password itself.
std::string import_preview_row(const config::Settings& settings,
                               const std::pair<config::SessionProfile, std::optional<std::string>>& entry);

// The Import button: adds the entries, saves, closes the dialog and reports in the status bar.
void import_bbs_list(AppState& state);

// The dialog closes (its close box, or after the import); the list's passwords go with it.
void close_import_bbs_list(AppState& state);

}  // namespace tarnwick::app
