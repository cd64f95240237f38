// Environment variables set (or removed) for the length of one test, then restored.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tarnwick::testing {

// Sets (or with nullopt removes) environment variables for one test and restores them after.
class ScopedEnv {
public:
    explicit ScopedEnv(std::map<std::string, std::optional<std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            apply(name, value);
        }
    }
    ScopedEnv(const std::string& name, std::optional<std::string> value)
        : ScopedEnv(std::map<std::string, std::optional<std::string>>{{name, std::move(value)}}) {}
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) apply(name, value);
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tarnwick::testing
