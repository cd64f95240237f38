// What the main window keeps of the update checker: the window's state and the receivers of a
// running check and a running install.
#pragma once

#include "app/update_checker.hpp"
#include "config/release.hpp"

#include <string>
#include <variant>

namespace tarnwick::app {

namespace update_status {
struct Checking {};
struct NewVersion {
    config::Release release;
};
struct UpToDate {};
struct CheckFailed {
    std::string error;
};
struct Installing {
    std::string version;
};
struct Installed {
    std::string version;
};
struct InstallFailed {
    std::string error;
};
}  // namespace update_status

// What the update window shows; the order is the one its states are listed in.
using UpdateStatus = std::variant<update_status::Checking, update_status::NewVersion, update_status::UpToDate,
                                  update_status::CheckFailed, update_status::Installing, update_status::Installed,
                                  update_status::InstallFailed>;

// A running install and the version it installs.
struct UpdateInstall {
    base::Receiver<InstallResult> receiver;
    std::string version;
};

}  // namespace tarnwick::app
