/*
 * Names transfer kinds for display, turns a stored byte back into a kind, and implements the event
 * queue. The queue merges consecutive sends and hands held terminal bytes to a run's Finished
 * event when its events are taken.
 */
#include "transfer/transfer_engine.hpp"

#include <utility>

namespace tarnwick::transfer {

std::string_view transfer_kind_display_name(TransferKind kind) {
    switch (kind) {
    case TransferKind::ZmodemUpload: return "Zmodem upload";
    case TransferKind::XmodemUpload: return "Xmodem upload";
    case TransferKind::YmodemUpload: return "Ymodem upload";
    case TransferKind::XmodemDownload: return "Xmodem download";
    case TransferKind::YmodemDownload: return "Ymodem download";
    case TransferKind::KermitUpload: return "Kermit upload";
    case TransferKind::KermitDownload: return "Kermit download";
    }
    // Reached only for a value outside the enumerators, such as an unchecked cast from a byte.
    return "";
}

std::optional<TransferKind> transfer_kind_from_byte(uint8_t value) {
    // KermitDownload is the highest enumerator, so 0 to 6 map directly, while 7 or kNoTransferKind
    // (255) give nullopt.
    if (value > static_cast<uint8_t>(TransferKind::KermitDownload)) return std::nullopt;
    return static_cast<TransferKind>(value);
}

void TransferEventQueue::send(std::string bytes) {
    if (bytes.empty()) return;
    // Consecutive sends merge: send("a") then send("b") leaves one Send "ab", but after a Progress
    // a new Send starts.
    if (!events_.empty())
        if (auto* last = std::get_if<Send>(&events_.back())) {
            last->bytes += bytes;
            return;
        }
    events_.push_back(Send {std::move(bytes)});
}

TransferEvents TransferEventQueue::take() {
    if (!leftover_.empty()) {
        // Held bytes join only the first Finished; without one they stay held for a later take.
        for (auto& event : events_)
            if (auto* finished = std::get_if<Finished>(&event)) {
                finished->leftover += leftover_;
                leftover_.clear();
                break;
            }
    }
    return std::exchange(events_, {});
}

}  // namespace tarnwick::transfer
