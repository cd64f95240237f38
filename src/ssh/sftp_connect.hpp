// An authenticated SSH session for the SFTP browser and the key-copy job, which have no tab:
// the console is the caller's own pair of channels.
#pragma once

#include "connection/connection.hpp"
#include "ssh/engine.hpp"

#include <expected>
#include <string>

namespace tarnwick::ssh {

std::expected<SharedSshSession, std::string> connect_sftp_session(const config::SessionProfile& profile,
                                                                  connection::EventSender events,
                                                                  base::Receiver<connection::Bytes> input);

}  // namespace tarnwick::ssh
