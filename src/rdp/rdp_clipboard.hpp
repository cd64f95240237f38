// Plain text between the local clipboard and the remote desktop's: what the stack's clipboard
// channel reports, queued for the session loop (the stack calls us where nothing can be sent),
// and the text forms on the wire.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::rdp {

// CF_UNICODETEXT; winpr defines that name as a macro.
inline constexpr std::uint32_t kRdpUnicodeTextFormat = 13;
// A server answer longer than this is taken as an error answer: the stack reassembles any
// length, and the text would go to the local clipboard whole.
inline constexpr std::size_t kRdpClipboardLimit = 16u << 20;

struct ClipboardMessage {
    struct Advertise {};
    struct RemoteFormats {
        std::vector<std::uint32_t> formats;
    };
    struct DataRequest {
        std::uint32_t format = 0;
    };
    struct Data {
        std::optional<std::string> text;  // none: the server answered with an error
    };
    std::variant<Advertise, RemoteFormats, DataRequest, Data> value;
};

// Shared by the stack's clipboard backend and the session loop; each holds it only to append
// one message or to take them all.
class ClipboardQueue {
public:
    void push(ClipboardMessage message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    std::vector<ClipboardMessage> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }

private:
    std::mutex mutex_;
    std::vector<ClipboardMessage> messages_;
};

// The server's answer: UTF-16LE up to the first zero unit (a trailing odd byte ignored,
// unpaired surrogates as U+FFFD), CR LF as LF. None for an answer over the limit.
std::optional<std::string> decode_rdp_clipboard_text(std::span<const std::uint8_t> bytes);

// The local text for the server: every line end as CR LF, UTF-16LE, one zero unit at the end.
std::vector<std::uint8_t> encode_rdp_clipboard_text(std::string_view text);

}  // namespace tarnwick::rdp
