/*
 * Builds the settings a first start uses: two sample sessions, each made from `default_profile`.
 * Their ids are 1 and 2, matching the `next_id` of 3 in Settings.
 */
#include "config/settings.hpp"

namespace tarnwick::config {

Settings default_settings() {
    Settings settings;
    SessionProfile local = default_profile();
    local.id = 1;
    local.name = "Local Shell";
    local.protocol = Protocol::LocalShell;
    // A local shell has no network port, so it is set to 0.
    local.port = 0;
    SessionProfile router = default_profile();
    router.id = 2;
    router.folder = "Sessions/Network";
    router.name = std::string(kSampleRouterHost);
    router.hostname = std::string(kSampleRouterHost);
    settings.sessions = {std::move(local), std::move(router)};
    settings.default_session = default_profile();
    return settings;
}

}  // namespace tarnwick::config
