// The "ssh-session" thread of a built-in SSH session: log in, open the shell or command, then
// move bytes both ways, apply sizes, send keepalives and end with a closing text.
#pragma once

#include "connection/connection.hpp"
#include "ssh/session_io.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace tarnwick::ssh {

// Starts the thread and returns its handle at once.
connection::TransportResult spawn_ssh_session(const config::SessionProfile& profile, std::uint16_t columns,
                                              std::uint16_t rows, const connection::EventSender& events);

// The closing text (a clean end) or the error text.
std::expected<std::string, std::string> run_ssh_session(const config::SessionProfile& profile, std::uint16_t columns,
                                                        std::uint16_t rows, SshSessionIo& terminal);

// The pseudo-terminal type asked of the server for a session's terminal type.
std::string pty_terminal_type(const std::string& terminal_type);

// Makes the connection thread start built-in SSH sessions with `spawn_ssh_session`.
void register_ssh_engine();

}  // namespace tarnwick::ssh
