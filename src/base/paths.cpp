#include "base/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tarnwick::base {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::filesystem::path home_dir() {
    std::string home = env_or_empty("HOME");
    if (home.empty()) home = env_or_empty("USERPROFILE");
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    return home;
}

std::string expand_tilde(std::string_view path) {
    if (path == "~") return home_dir().string();
    if (path.starts_with("~/")) {
        std::string home = home_dir().string();
        if (home.empty()) return std::string(path);
        return home + std::string(path.substr(1));
    }
    return std::string(path);
}

}  // namespace tarnwick::base
