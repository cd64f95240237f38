// The "connect" thread of one attempt: pre-connect command, the transport the session's
// protocol asks for, then relaying every transport event to the tab.
#pragma once

#include "connection/connection.hpp"

namespace tarnwick::connection {

// Starts the detached thread "connect" and returns at once.
void start_connection(ConnectRequest request, base::Sender<ConnectionEvent> events);

// The thread body. Only this thread posts on the tab's channel, so the tab sees Connected
// before any Data of the same attempt.
void run_connection_thread(ConnectRequest request, base::Sender<ConnectionEvent> events);

// The transport for the request's protocol, posting on `internal`.
TransportResult open_transport(const ConnectRequest& request, const EventSender& internal);

}  // namespace tarnwick::connection
