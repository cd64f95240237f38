// SyncTERM dialling directories on any bytes (decoded as the import dialog does): every
// session made has a host that cannot pass for an option and a port from 1 to 65535.
#include "base/utf8.hpp"
#include "config/syncterm_import.hpp"
#include "config/validation.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    static const config::SessionProfile tmpl = config::default_profile();
    std::string text = base::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    auto result = config::import_syncterm_list(text, tmpl);
    for (const auto& [profile, password] : result.sessions) {
        const std::string& host = profile.hostname;
        if (host.empty() || host.front() == '-' || profile.port == 0) std::abort();
        bool space = false;
        base::for_each_code_point(host, [&](char32_t cp) { space = space || config::is_white_space(cp); });
        if (space) std::abort();
        if (!profile.username.empty() && (profile.username.front() == '-' || profile.username.find('@') != std::string::npos))
            std::abort();
        if (config::validate_profile(profile, true) == "Enter a hostname or IP address.") std::abort();
    }
    return 0;
}
