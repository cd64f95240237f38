/*
 * Builds and starts an Xmodem, Xmodem-1K or Ymodem engine from the session's transfer settings. It
 * resolves and creates the download folder and builds the engine with the existing-name policy. It
 * then calls the start routine that matches the kind and returns the engine together with the
 * events that start produced.
 */
#include "transfer/transfer_start.hpp"

#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "transfer/xymodem_engine.hpp"

namespace tarnwick::transfer {

std::string effective_download_dir(const TransferSettings& settings) {
    return base::expand_tilde(base::trim_unicode(settings.download_dir));
}

std::optional<StartedTransfer> start_xymodem_transfer(TransferKind kind, const TransferSettings& settings,
                                                      const std::vector<std::filesystem::path>& paths,
                                                      std::string_view initial, const Clock& clock) {
    bool needs_path = kind == TransferKind::XmodemUpload || kind == TransferKind::XmodemDownload;
    bool xymodem = needs_path || kind == TransferKind::YmodemUpload || kind == TransferKind::YmodemDownload;
    // The Xmodem kinds use paths.front() below, so an empty list must stop here; a Ymodem send
    // takes the list as it is.
    if (!xymodem || (needs_path && paths.empty())) return std::nullopt;

    std::string folder = effective_download_dir(settings);
    if (!folder.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failure from throwing.
        std::filesystem::create_directories(folder, ec);
    }
    auto engine = xymodem_new(folder, settings.zmodem_existing, clock);
    StartedTransfer started;
    switch (kind) {
    case TransferKind::XmodemUpload:
        // Any modem_packet above 1023, such as the default 1024, selects Xmodem-1K; 128 gives
        // plain Xmodem.
        started.events = xymodem_start_send(*engine, paths.front(), settings.modem_packet > 1023, initial);
        break;
    case TransferKind::YmodemUpload: started.events = ymodem_start_batch_send(*engine, paths, initial); break;
    case TransferKind::XmodemDownload:
        started.events = xymodem_start_receive(*engine, paths.front(), initial);
        break;
    // After the check above, only YmodemDownload reaches this case; it ignores paths, since file
    // names come from the Ymodem headers.
    default: started.events = ymodem_start_batch_receive(*engine, initial); break;
    }
    started.engine = std::move(engine);
    return started;
}

}  // namespace tarnwick::transfer
