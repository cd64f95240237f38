// The TCP connection that Telnet, RLogin and Raw TCP sessions start with, and the Raw TCP
// transport, which passes bytes through unchanged.
#pragma once

#include "connection/connection.hpp"

#include <chrono>

namespace tarnwick::connection {

inline constexpr std::chrono::milliseconds kTcpConnectTimeout{15000};

// Resolves the trimmed `hostname` and tries each address in turn with the timeout; the first
// connected socket (TCP_NODELAY, close-on-exec) or the error sentence of the last failure.
std::expected<UniqueFd, std::string> tcp_connect(const config::SessionProfile& profile,
                                                 std::chrono::milliseconds timeout = kTcpConnectTimeout);

TransportResult connect_raw_tcp(const ConnectRequest& request, const EventSender& events);

// Returns the handle of a Socket connection around `fd` with a fresh close wake.
ConnectionHandle make_socket_handle(UniqueFd fd, base::Sender<Bytes> writer);

}  // namespace tarnwick::connection
