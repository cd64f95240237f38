// The state of the BBS directory window, kept in AppState: the loaded directory, the table's
// cached rows, the open secondary windows and a running list update.
#pragma once

#include "bbs/directory.hpp"
#include "bbs/list_download.hpp"
#include "base/channel.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::bbsdir {

struct BbsHeaderRow {
    std::string label;
    std::uint64_t count = 0;  // entry rows that follow under this header
};
// The window looks the entry up by id when it draws the row, so a row never holds a stale copy.
struct BbsEntryRow {
    std::string id;
};
using BbsRow = std::variant<BbsHeaderRow, BbsEntryRow>;

struct BbsLoginChoice {
    std::string entry_id;
    std::string telnet_port = "23";
    std::string username;
    std::string problem;
    bool save_as_session = false;
};

struct BbsEntryEditor {
    std::string title;
    BbsEntry entry;
    std::string port;
    std::string problem;
    std::optional<std::string> editing;  // the id OK replaces; absent: OK adds an own entry
};

struct BbsListDownloads {
    std::size_t running = 0;
    base::Receiver<BbsListReport> receiver;  // empty while no update runs
    std::vector<std::string> summary;
};

struct BbsDirectoryWindow {
    BbsDirectory directory;
    std::string search;
    std::string notice;
    std::vector<BbsRow> table_rows;
    // Built with `table_rows`: where each shown entry sat in `directory.entries` then. A reader
    // checks the id at that index, since the directory may have changed since.
    std::unordered_map<std::string, std::size_t> entry_index;
    std::optional<std::string> selected;
    std::optional<BbsLoginChoice> login_choice;
    std::optional<BbsEntryEditor> editor;
    std::optional<std::vector<std::pair<std::string, std::string>>> list_editor;
    std::string list_problem;
    std::optional<std::string> pending_removal;
    BbsListDownloads downloads;
    bool is_open = false;
    bool loaded = false;
    bool regroup = false;
};

}  // namespace tarnwick::bbsdir
