/*
 * Brings up a private D-Bus session bus and a gnome-keyring secrets daemon under a temporary
 * folder, and points this process's environment at them. `start` checks for the programs, makes
 * the folders, starts the bus and reads back its address and pid. It then sets the environment
 * through `set_env`, spawns the keyring with its password on standard input, and polls the bus
 * until the secrets name has an owner. `stop` ends both daemons and restores every variable
 * `set_env` touched, and the destructor calls it, so an unfinished `start` is undone too.
 */
#include "support/secret_service.hpp"

#include "base/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace tarnwick::testing {

namespace fs = std::filesystem;

void PrivateKeyring::set_env(const std::string& name, const std::string& value) {
    // Only the first value is saved, so setting a name twice still restores the tester's own value
    // and not an earlier private one.
    if (!saved_env_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

std::string PrivateKeyring::start() {
    for (auto [program, package] : {std::pair{"dbus-daemon", "dbus"}, std::pair{"dbus-send", "dbus"},
                                    std::pair{"gnome-keyring-daemon", "gnome-keyring"},
                                    std::pair{"secret-tool", "libsecret-tools"}})
        if (!base::find_program(program)) return std::string(program) + " is not installed (" + package + ")";
    for (const char* sub : {"home", "data", "runtime"}) fs::create_directories(dir_ / sub);
    // Owner-only access (0700) is what the XDG runtime folder must have.
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);

    base::ProcessSpec bus;
    // With `--fork` the daemon detaches. The two print flags put the address and then the pid on
    // standard output, the order in which they are read back below.
    bus.argv = {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1",
                "--address=unix:path=" + (dir_ / "bus").string()};
    bus.time_limit = std::chrono::seconds(20);
    auto started = base::run_process(bus);
    if (!started || !started->success()) return "dbus-daemon did not start: " + (started ? started->err : started.error());
    std::istringstream lines(started->out);
    std::string address;
    // A failed read leaves the address empty or the pid at zero or below, which the next check
    // catches.
    lines >> address >> bus_pid_;
    if (address.empty() || bus_pid_ <= 0) return "dbus-daemon printed no address and pid: " + started->out;

    // Set before the keyring is spawned, so it starts on the private bus and in the private
    // folders.
    set_env("DBUS_SESSION_BUS_ADDRESS", address);
    set_env("HOME", (dir_ / "home").string());
    set_env("XDG_DATA_HOME", (dir_ / "data").string());
    set_env("XDG_RUNTIME_DIR", (dir_ / "runtime").string());

    base::ProcessSpec keyring;
    // `exec` makes the daemon replace the shell and keep its pid. The second "sh" is $0, so the
    // log path is $1.
    keyring.argv = {"sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets >\"$1\" 2>&1",
                    "sh", (dir_ / "keyring.log").string()};
    keyring.stdin_bytes = "";
    keyring.capture_stdout = false;
    keyring.capture_stderr = false;
    auto daemon = base::spawn_process(keyring);
    if (!daemon) return daemon.error();
    keyring_pid_ = daemon->pid;
    // The keyring's password, read up to the end of input.
    (void)!write(daemon->stdin_fd, "throwaway", 9);
    close(daemon->stdin_fd);

    // Asks the bus daemon whether anyone owns org.freedesktop.secrets. Only a successful reply
    // containing "boolean true" counts.
    auto owned = [] {
        base::ProcessSpec ask;
        ask.argv = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"};
        ask.time_limit = std::chrono::seconds(5);
        auto reply = base::run_process(ask);
        return reply && reply->success() && reply->out.find("boolean true") != std::string::npos;
    };
    // Polled every 50 ms for up to 20 s.
    if (!wait_until(owned, std::chrono::seconds(20), std::chrono::milliseconds(50)))
        return "gnome-keyring-daemon did not take org.freedesktop.secrets on the private bus";
    return "";
}

void PrivateKeyring::stop() {
    // The keyring is our child in its own group, so the whole group is ended. The reset pid makes
    // a second `stop` skip it.
    if (keyring_pid_ > 0) base::end_process_group(keyring_pid_, std::chrono::seconds(2));
    keyring_pid_ = -1;
    if (bus_pid_ > 0) {
        // The bus forked itself and is not our child, so it is signalled by pid and its end is
        // polled for rather than waited on.
        kill(bus_pid_, SIGTERM);
        wait_until([&] { return process_ended(bus_pid_); }, std::chrono::seconds(5));
    }
    bus_pid_ = -1;
    // A saved nullopt means the variable was unset before, so it is removed again.
    for (const auto& [name, value] : saved_env_) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    // Cleared so a later `start` saves fresh originals.
    saved_env_.clear();
}

// Stopping here restores the environment even when a test leaves between `start` and `stop`.
PrivateKeyring::~PrivateKeyring() { stop(); }

}  // namespace tarnwick::testing
