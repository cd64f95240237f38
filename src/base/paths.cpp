#include "base/paths.hpp"

#include <cstdlib>

namespace tarnwick::base {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string home_folder() {
    if (const char* home = std::getenv("HOME")) return home;
    if (const char* profile = std::getenv("USERPROFILE")) return profile;
    return {};
}

std::string expand_tilde(std::string_view path) {
    if (path != "~" && !path.starts_with("~/")) return std::string(path);
    std::string home = home_folder();
    if (home.empty()) return std::string(path);
    // Drop the "~" component and the separators after it, then join the rest as a relative path.
    std::string_view rest = path.substr(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return (std::filesystem::path(home) / rest).string();
}

std::string public_key_path(std::string_view private_key_path) {
    return std::string(private_key_path) + ".pub";
}

std::filesystem::path default_config_dir() {
    if (const char* config = std::getenv("TARNWICK_CONFIG")) return config;
    // An empty or relative XDG_CONFIG_HOME counts as unset, so the folder never depends on
    // where the program was started from.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "tarnwick";
    return std::filesystem::path(home_folder()) / ".config" / "tarnwick";
}

}  // namespace tarnwick::base
