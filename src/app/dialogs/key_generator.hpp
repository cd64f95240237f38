// The key-pair generator's carrying out. "Generate" runs the key tool on a "key-gen" thread of
// its own (an RSA key of 16384 bits takes minutes), never under the application lock; each
// dialogs pass takes its result, which reaches only the form that asked for it.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "keys/key_gen.hpp"

#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::app {

// One run of the key tool, shared by the thread that runs it and the state that waits for it.
struct KeygenJob {
    std::uint64_t form_serial = 0;
    std::mutex mutex;
    std::optional<std::expected<keys::GeneratedKey, std::string>> result;  // set once, by the thread
};

struct KeygenRequests {
    bool generate = false;
    bool copy_public_key = false;
    bool copy_to_server = false;
    bool close = false;  // close box, "Cancel" or "Done"
};

// The comment a new key gets for the session named `name`: "tarnwick" for a blank name, else
// "tarnwick-" and the trimmed name with each apostrophe, backslash and control character made
// "-", which the copy-to-server script could not take.
std::string key_comment_for(std::string_view name);

// The window's requests of this frame, after it was drawn.
void apply_keygen_requests(AppState& state, ToolkitContext& toolkit, const KeygenRequests& requests);

// Takes a finished run's result into the form that asked for it; a result for a closed or a
// newer form is dropped. Whether a run is still going.
bool poll_keygen_job(AppState& state);

}  // namespace tarnwick::app
