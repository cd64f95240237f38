// The small records of the settings document: credentials, button bars, the sync-folder
// settings and the tombstones of deleted synced items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::config {

// A user name for logging in, referred to by its name. The password lives in the desktop
// secret service and is never part of the record.
// X(snake_case_name, Type) for each of these records, for code generated per one.
#define TARNWICK_SMALL_RECORDS(X)  \
    X(credential, Credential)      \
    X(bar_button, BarButton)       \
    X(button_bar, ButtonBar)       \
    X(sync_settings, SyncSettings) \
    X(tombstone, Tombstone)

struct Credential {
    std::string name;
    std::string username;
    std::string uid;
    std::uint64_t modified = 0;  // milliseconds since the Unix epoch
    bool operator==(const Credential&) const = default;
};

struct BarButton {
    std::string label;
    std::string action;
    std::string value;
    bool operator==(const BarButton&) const = default;
};

struct ButtonBar {
    std::string id;
    std::string name;
    std::vector<BarButton> buttons;
    std::string uid;
    std::uint64_t modified = 0;
    bool operator==(const ButtonBar&) const = default;
};

struct SyncSettings {
    bool enabled = false;
    std::string folder;
    bool operator==(const SyncSettings&) const = default;
};

// A deleted synced item; `kind` is "session", "credential" or "button_bar".
struct Tombstone {
    std::string uid;
    std::string kind;
    std::uint64_t deleted = 0;
    bool operator==(const Tombstone&) const = default;
};

}  // namespace tarnwick::config
