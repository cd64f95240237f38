// The command line, environment and working folder of a pseudo-terminal child: the user's
// shell, `sftp`, or the OpenSSH client `ssh` with the session's SSH settings as its options.
#pragma once

#include "config/session_profile.hpp"
#include "connection/pty_process.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::connection {

// The child of a Local Shell, SFTP or SSH2 (OpenSSH client) session.
std::expected<ChildCommand, std::string> build_child_command(const config::SessionProfile& profile);

// Appends the option arguments that `ssh` and `sftp` share.
void openssh_option_args(const config::SessionProfile& profile, std::vector<std::string>& arguments);

// Appends "-o" and name=value when the trimmed value is not empty.
void push_openssh_option(std::vector<std::string>& arguments, std::string_view name, std::string_view value);

// The same for a path: the value goes in double quotes (with '"' and '\' escaped), so that a
// path with a space stays one value for `ssh`.
void push_openssh_path_option(std::vector<std::string>& arguments, std::string_view name, std::string_view path);

// user@host, or the host alone when the user name is empty; both trimmed.
std::string ssh_destination(const config::SessionProfile& profile);

// The text written into the terminal before an SSH2 session moves to the OpenSSH client.
std::string openssh_fallback_notice(std::string_view reason);

}  // namespace tarnwick::connection
