// The "connect" thread of one attempt: pre-connect command, the transport the session's
// protocol asks for, then relaying every transport event to the tab.
#pragma once

#include "connection/connection.hpp"

namespace tarnwick::connection {

// The built-in SSH engine sits above this layer and registers itself at start-up: it gets the
// request's profile, the start size and the attempt's sender, and returns a handle at once.
using SshEngineSpawner = TransportResult (*)(const config::SessionProfile& profile, std::uint16_t columns,
                                             std::uint16_t rows, const EventSender& events);
void register_ssh_engine(SshEngineSpawner spawner);

// Starts the detached thread "connect" and returns at once.
void start_connection(ConnectRequest request, base::Sender<ConnectionEvent> events);

// The thread body. Only this thread posts on the tab's channel, so the tab sees Connected
// before any Data of the same attempt.
void run_connection_thread(ConnectRequest request, base::Sender<ConnectionEvent> events);

// The transport for the request's protocol, posting on `internal`.
TransportResult open_transport(const ConnectRequest& request, const EventSender& internal);

}  // namespace tarnwick::connection
