/*
 * Starts, cancels and drives file transfers over a tab's own connection. Kermit and X/Ymodem run
 * as a TransferEngine kept with its kind in the tab; Zmodem uploads run as a ZmodemSession. Both
 * start paths return when either one is present or the tab is not Connected. Every engine's events
 * go through carry_out, which writes bytes to the connection, updates the status and, on finish,
 * clears the engine and passes leftover bytes on.
 */
#include "tab/tab_transfers.hpp"

#include "base/utf8.hpp"
#include "config/enums.hpp"
#include "tab/tab.hpp"
#include "transfer/kermit_engine.hpp"
#include "transfer/transfer_start.hpp"

#include <fmt/format.h>

namespace tarnwick::tab {
namespace {

using transfer::TransferKind;

std::vector<std::filesystem::path> as_paths(const std::vector<std::string>& files) {
    return {files.begin(), files.end()};
}

// A Send is dropped when there is no connection. Progress is shown as a whole percentage, for
// example 512 of 2048 gives "25%", or as a byte count when the total is 0. On Finished the engine
// is cleared before its leftover bytes go to process_received_data.
template <class OnFinished>
void carry_out(Tab& tab, transfer::TransferEvents events, std::string_view title, OnFinished on_finished) {
    for (auto& event : events) {
        if (auto* send = std::get_if<transfer::Send>(&event)) {
            if (tab.connection)
                connection::write_connection(*tab.connection,
                                             connection::Bytes(send->bytes.begin(), send->bytes.end()));
        } else if (auto* progress = std::get_if<transfer::Progress>(&event)) {
            tab.status_text = progress->total == 0
                                  ? fmt::format("{}: {} {} bytes", title, progress->name, progress->done)
                                  : fmt::format("{}: {} {}%", title, progress->name,
                                                progress->done * 100 / progress->total);
        } else if (auto* finished = std::get_if<transfer::Finished>(&event)) {
            on_finished();
            tab.detect_carry.clear();
            tab.status_text = finished->message;
            tab.notices.push_back(finished->message);
            process_received_data(tab, finished->leftover);
        }
    }
    tab.needs_repaint = true;
}

}  // namespace

// Only the download folder is set, so the effective folder depends on the profile's value alone.
std::string tab_download_dir(const Tab& tab) {
    transfer::TransferSettings settings;
    settings.download_dir = tab.profile.download_dir;
    return transfer::effective_download_dir(settings);
}

// Gives the name of the profile's existing-file policy, the text form the engines take.
std::string tab_existing_policy(const Tab& tab) {
    return std::string(config::variant_name(tab.profile.zmodem_existing));
}

void start_file_transfer(Tab& tab, TransferKind kind, std::vector<std::string> files,
                         std::optional<std::string_view> initial) {
    // Zmodem uploads and any RDP tab take the Zmodem path, which refuses RDP with a notice.
    if (kind == TransferKind::ZmodemUpload || tab.rdp) {
        request_zmodem_upload(tab, std::move(files));
        return;
    }
    // Only one transfer at a time, and only on a Connected tab; otherwise the request is ignored
    // silently.
    if (tab.zmodem || tab.transfer || tab.connection_state != ConnectionState::Connected) return;
    tab.upload_wanted = false;
    std::string start_bytes(initial.value_or(std::string_view()));
    transfer::TransferSettings settings;
    settings.download_dir = tab.profile.download_dir;
    settings.zmodem_existing = tab_existing_policy(tab);
    settings.modem_packet = tab.profile.modem_packet;
    std::unique_ptr<transfer::TransferEngine> engine;
    transfer::TransferEvents events;
    if (kind == TransferKind::KermitUpload || kind == TransferKind::KermitDownload) {
        std::string dir = transfer::effective_download_dir(settings);
        // For Kermit the folder is created when named; a creation error is ignored here.
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
        }
        auto kermit = transfer::kermit_new(dir, settings.zmodem_existing, *tab.services.clock);
        events = kind == TransferKind::KermitUpload ? transfer::kermit_start_send(*kermit, as_paths(files), start_bytes)
                                                    : transfer::kermit_start_receive(*kermit, start_bytes);
        engine = std::move(kermit);
    } else {
        auto started = transfer::start_xymodem_transfer(kind, settings, as_paths(files), start_bytes,
                                                        *tab.services.clock);
        // When the X/Ymodem start fails, no engine is stored and the status is left unchanged.
        if (!started) return;
        engine = std::move(started->engine);
        events = std::move(started->events);
    }
    // The waiting status is set before the start events are handled, so any progress or finish
    // they report replaces it.
    tab.status_text = fmt::format("{} waiting for the other side", transfer::transfer_kind_display_name(kind));
    tab.transfer = std::move(engine);
    tab.transfer_kind = static_cast<uint8_t>(kind);
    handle_engine_events(tab, std::move(events), kind);
}

void request_zmodem_upload(Tab& tab, std::vector<std::string> files) {
    if (tab.rdp) {
        tab.notices.push_back("File transfer is not available for RDP sessions.");
        return;
    }
    if (tab.zmodem || tab.transfer || tab.connection_state != ConnectionState::Connected) return;
    tab.upload_wanted = false;
    // Until the host has sent its receive start, the files are appended to those already pending
    // and the upload waits.
    if (tab.upload_start_bytes.empty()) {
        tab.pending_upload_files.insert(tab.pending_upload_files.end(), std::make_move_iterator(files.begin()),
                                        std::make_move_iterator(files.end()));
        std::string text = "Zmodem upload waiting for the host to start receiving (run rz on a shell)";
        tab.status_text = text;
        tab.notices.push_back(std::move(text));
        return;
    }
    // The start bytes are consumed by this upload; clearing after the move leaves a defined empty
    // string.
    std::string start = std::move(tab.upload_start_bytes);
    tab.upload_start_bytes.clear();
    // The upload session gets an empty folder and the "Rename" policy.
    auto session = transfer::zmodem_new("", "Rename", *tab.services.clock);
    auto events = transfer::zmodem_start_upload(session, as_paths(files), start);
    tab.zmodem = std::move(session);
    tab.status_text = "Zmodem upload starting";
    handle_zmodem_events(tab, std::move(events));
}

// Cancel events are carried out before the engine is reset, so their bytes still reach the host.
// With no transfer running, cancelling discards any start bytes the host sent.
void cancel_file_transfer(Tab& tab) {
    if (tab.transfer) {
        auto kind = static_cast<TransferKind>(tab.transfer_kind);
        auto events = tab.transfer->cancel("Transfer cancelled.");
        handle_engine_events(tab, std::move(events), kind);
        tab.transfer.reset();
        tab.transfer_kind = transfer::kNoTransferKind;
    } else if (tab.zmodem) {
        transfer::zmodem_cancel(*tab.zmodem, "Transfer cancelled.");
        handle_zmodem_events(tab, transfer::zmodem_take_events(*tab.zmodem));
        tab.zmodem.reset();
    } else {
        tab.upload_start_bytes.clear();
    }
    tab.upload_wanted = false;
}

void handle_engine_events(Tab& tab, transfer::TransferEvents events, TransferKind kind) {
    carry_out(tab, std::move(events), transfer::transfer_kind_display_name(kind), [&] {
        tab.transfer.reset();
        tab.transfer_kind = transfer::kNoTransferKind;
    });
}

void handle_zmodem_events(Tab& tab, transfer::TransferEvents events) {
    carry_out(tab, std::move(events), "Zmodem", [&] { tab.zmodem.reset(); });
}

}  // namespace tarnwick::tab
