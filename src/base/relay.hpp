// Turning terminal output into plain text for a window that has no terminal (the SFTP browser's
// and the Copy Key job's SSH connections), and the relay thread body that does it for a channel
// of connection events.
#pragma once

#include "base/channel.hpp"
#include "base/hooks.hpp"
#include "base/utf8.hpp"

#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::base {

// Decodes bytes as UTF-8 (U+FFFD for each invalid sequence), turns CR LF into LF and removes
// every other CR. Taking out all CRs does both, whatever the split between events.
std::string relay_output_text(std::string_view bytes);

// The same for output that arrives in pieces: a character split between two pieces is kept
// until its end arrives instead of becoming two U+FFFD.
class RelayTextDecoder {
public:
    std::string feed(std::string_view bytes);
    // The end of the output: an unfinished character becomes U+FFFD.
    std::string finish();

private:
    Utf8StreamDecoder utf8_;
};

// Relay body: receives connection events until every sender is gone; `data_of(event)` gives a
// pointer (or optional) to the event's bytes (a string or vector of bytes) or null for other events,
// which are dropped; `make_output(text)` builds the window's output-text event. Each piece of
// text is sent (dropped when the window's channel is gone, the relay goes on), then a repaint is
// asked for and the background thread woken.
template <class Event, class Output, class DataOf, class MakeOutput>
void relay_connection_output(Receiver<Event> events, Sender<Output> output, DataOf data_of,
                             MakeOutput make_output) {
    RelayTextDecoder decoder;
    auto deliver = [&](std::string text) {
        if (text.empty()) return;
        (void)output.send(make_output(std::move(text)));
        request_repaint();
        wake_background();
    };
    while (auto event = events.recv()) {
        auto bytes = data_of(*event);
        if (!bytes) continue;
        deliver(decoder.feed(std::string_view(reinterpret_cast<const char*>(std::data(*bytes)), std::size(*bytes))));
    }
    deliver(decoder.finish());
    events.close();
    output.reset();
}

}  // namespace tarnwick::base
