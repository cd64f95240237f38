// File transfers over a tab's own connection: starting and cancelling them, and carrying out
// the events the engines produce.
#pragma once

#include "transfer/transfer_engine.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::tab {

struct Tab;

// `initial`: bytes already received that belong to the engine's start.
void start_file_transfer(Tab& tab, transfer::TransferKind kind, std::vector<std::string> files,
                         std::optional<std::string_view> initial = std::nullopt);
void request_zmodem_upload(Tab& tab, std::vector<std::string> files);
void cancel_file_transfer(Tab& tab);
void handle_engine_events(Tab& tab, transfer::TransferEvents events, transfer::TransferKind kind);
void handle_zmodem_events(Tab& tab, transfer::TransferEvents events);

// The download folder of the session: trimmed, "~" expanded.
std::string tab_download_dir(const Tab& tab);
std::string tab_existing_policy(const Tab& tab);

}  // namespace tarnwick::tab
