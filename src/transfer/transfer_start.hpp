// Building the engine for a transfer the user asked for: the session's transfer settings
// decide the download folder, the policy for existing names and the Xmodem block size.
#pragma once

#include "transfer/clock.hpp"
#include "transfer/transfer_engine.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::transfer {

// The session settings a transfer reads; the tab fills it from the session profile.
struct TransferSettings {
    std::string download_dir;              // may start with "~"; surrounding blanks ignored
    std::string zmodem_existing = "Rename";  // "Rename", "Overwrite" or "Skip"
    uint16_t modem_packet = 1024;          // 128 or 1024: Xmodem or Xmodem-1K
};

// The download folder as the engines get it: trimmed and with "~" expanded.
std::string effective_download_dir(const TransferSettings& settings);

struct StartedTransfer {
    std::unique_ptr<TransferEngine> engine;
    TransferEvents events;  // what the start produced, to carry out at once
};

// Starts an Xmodem, Xmodem-1K or Ymodem engine for kinds 1 to 4, after creating the download
// folder when it is set (a failure there is left for the engine to report). Nothing starts
// for other kinds, nor for an Xmodem upload or download without a path.
std::optional<StartedTransfer> start_xymodem_transfer(TransferKind kind, const TransferSettings& settings,
                                                      const std::vector<std::filesystem::path>& paths,
                                                      std::string_view initial,
                                                      const Clock& clock = steady_clock());

}  // namespace tarnwick::transfer
