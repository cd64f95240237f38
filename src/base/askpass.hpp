// Answering the passphrase question of an OpenSSH tool (ssh-keygen, ssh-add) without putting the
// secret on a command line: the tool runs the program named in SSH_ASKPASS, which prints the
// secret found in its environment, a bounded number of times.
//
// Environment of the answer: TARNWICK_ASKPASS (marks the mode), TARNWICK_KEY_PASSPHRASE (the
// secret), TARNWICK_ASKPASS_MARK (path prefix of the marker files; absent: no limit) and
// TARNWICK_ASKPASS_TIMES (how many answers the markers allow).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::base {

// The shell script written as "askpass": it claims the first free marker file <mark>.1 ...
// <mark>.N with the shell's no-clobber rule, refuses with status 1 when all are taken, and
// prints the secret and a line feed.
extern const std::string_view ASKPASS_SCRIPT;

// Makes a fresh private folder (mode 0700, never an existing one) under XDG_RUNTIME_DIR when that
// names a folder, else under TMPDIR or /tmp, and writes the script into "askpass" (mode 0700)
// inside it. The caller removes the folder when the child has ended. The error is
// "Cannot prepare key generation: " and the system's reason.
std::expected<std::filesystem::path, std::string> write_askpass_script();

// The environment edits (for ProcessSpec::env) of an OpenSSH tool run with the askpass folder.
// With a secret: SSH_ASKPASS names the script, SSH_ASKPASS_REQUIRE is "force", DISPLAY is
// removed, and the secret travels only in TARNWICK_KEY_PASSPHRASE; with `times`, the answers are
// limited through the markers "<folder>/answered.N". Without a secret: SSH_ASKPASS_REQUIRE is
// "never" and no askpass variable is passed on.
std::map<std::string, std::optional<std::string>> askpass_environment(const std::filesystem::path& folder,
                                                                      const std::optional<std::string>& secret,
                                                                      std::optional<uint32_t> times = std::nullopt);

// Creates "<mark>.<n>" exclusively; true when this call created it.
bool claim_askpass_attempt(std::string_view mark, uint32_t n);

// True when another answer is allowed: always without a mark, else when one of the first
// TARNWICK_ASKPASS_TIMES (default 1) markers can still be claimed.
bool run_askpass_helper();

// The askpass mode of the executable, chosen when TARNWICK_ASKPASS is present at all. Prints the
// secret and a line feed (nothing when it is unset or not UTF-8) and returns the exit status:
// 0 after answering, 1 when the attempts are used up or the answer could not be written.
int run_askpass_mode();

}  // namespace tarnwick::base
