// A private desktop secret service for peer tests: a session bus of its own in a temporary
// folder and gnome-keyring's secret component on it, unlocked with a throwaway password. While
// it runs, this process's DBUS_SESSION_BUS_ADDRESS, HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR name
// it (so secret-tool children reach it and nothing of the tester's own keyring); they are
// restored, and both daemons ended by their process ids, when the object goes.
#pragma once

#include "support/fixtures.hpp"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tarnwick::testing {

class PrivateKeyring {
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Empty text once the service answers on the bus, else why not (naming a missing package).
    std::string start();
    void stop();
    const TempDir& dir() const { return dir_; }

private:
    void set_env(const std::string& name, const std::string& value);
    TempDir dir_;
    pid_t bus_pid_ = -1;      // forked by dbus-daemon itself: not our child
    pid_t keyring_pid_ = -1;  // our child, in a process group of its own
    std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace tarnwick::testing
