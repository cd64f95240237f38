// The update checker and installer: the release manifest fetched with curl, the version
// comparison, the package download with its sum and release signature checked, and the
// install through pkexec and apt-get. The network and installer work runs on the
// "update-check" and "update-install" threads, each reporting one result over a channel.
#pragma once

#include "base/channel.hpp"
#include "base/process.hpp"
#include "config/release.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::app {

// How the running copy was installed.
enum class InstallKind : std::uint8_t { WindowsSetup = 0, LinuxDeb = 1, NoPackage = 2 };

using CheckResult = std::expected<config::Release, std::string>;
using InstallResult = std::expected<void, std::string>;

// The manifest is a few kilobytes; a server sending more is not believed.
inline constexpr std::size_t kManifestLimit = 1 << 20;
// An Ed25519 signature, as `openssl pkeyutl -sign -rawin` writes it.
inline constexpr std::size_t kSignatureSize = 64;

inline constexpr std::string_view kThreadEndedText = "The update thread ended without a result";
inline constexpr std::string_view kNotSignedText =
    "The download is not signed with the Tarnwick Terminal release key, so it was not installed.";

// "Tarnwick-Terminal/1.9.3 (linux)".
std::string update_user_agent();
// The built-in addresses on the host the build was configured with.
std::string builtin_manifest_address();
std::string builtin_download_page();
// The folder downloads go to: "tarnwick/updates" below XDG_CACHE_HOME when it is absolute,
// else below "~/.cache".
std::filesystem::path update_folder();
// The public key (PEM) whose signature a download must carry before it is installed.
std::string_view release_public_key();

// Starts the "update-check" thread; its one result arrives on the receiver.
base::Receiver<CheckResult> start_update_check();
// Starts the "update-install" thread: download, checks and install, checked against the
// built-in release key.
base::Receiver<InstallResult> start_update_install(config::Release release, InstallKind kind);

// The manifest from TARNWICK_UPDATE_URL (when set, even empty) or the built-in address.
CheckResult fetch_latest_release();
using config::is_newer_version;
InstallKind is_package_install();
// The same decision for a given executable path and package list.
InstallKind is_package_install_at(const std::filesystem::path& executable, const std::filesystem::path& package_list);

using config::download_file_name;
// The expected sum of the package `key`: 64 hexadecimal digits once trimmed, or the checksum
// error.
std::expected<std::string, std::string> expected_sha256(const config::Release& release, const std::string& key);

// Downloads the package of `kind`, checks its sum and its signature by `public_key_pem`, and
// returns the path of the verified file. The program passes only the built-in key.
std::expected<std::filesystem::path, std::string> download_and_install_update(const config::Release& release,
                                                                              InstallKind kind,
                                                                              std::string_view public_key_pem);
InstallResult install_package(const std::filesystem::path& path, InstallKind kind);
// xdg-open on the address when it is https, else on the built-in page; not waited for.
void open_download_page(std::string_view address);

// True when `signature` is a valid Ed25519 signature over the whole file by the key.
bool verify_release_signature(const std::filesystem::path& file, std::string_view signature,
                              std::string_view public_key_pem);

std::string curl_start_failure(std::string_view error);
std::string curl_failure_text(const base::ProcessResult& run);
// "exit status: N", or the signal that ended the program.
std::string exit_status_text(const base::ProcessResult& run);
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace tarnwick::app
