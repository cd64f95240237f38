// Showing a session in the system's FreeRDP program (or the Windows client, through a
// connection file) instead of the built-in client: choosing the program, its command line or
// file, and watching it until it ends or the tab lets go.
#pragma once

#include "rdp/rdp_worker.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::rdp {

// True when the program's file name, ASCII case ignored, is "mstsc" or "mstsc.exe".
bool is_mstsc_program(std::string_view program);

// The first candidate found as a regular file in a directory of `path` (candidates first,
// directories second); the Wayland programs lead the list only with `wayland`.
std::optional<std::string> find_system_rdp_program(const char* path, bool wayland);

// "host:port", with an IPv6 literal in brackets so the port stays apart.
std::string rdp_program_address(std::string_view host, std::uint16_t port);

// The FreeRDP arguments after the program name; the password goes on standard input.
std::vector<std::string> freerdp_program_arguments(const config::SessionProfile& profile, const std::string& user,
                                                   const std::string& domain);

// The connection file for the Windows client, lines ending in CR LF.
std::string rdp_connection_file_text(const config::SessionProfile& profile, const std::string& user,
                                     const std::string& domain);

// The worker's body for a session in the system program; returns the final text.
std::string run_system_rdp_program(const config::SessionProfile& profile, const RdpConnectSettings& settings,
                                   RdpShared& shared, RdpAnswers& answers);

}  // namespace tarnwick::rdp
