/*
 * Builds starting values for the quick-connect and key-generation forms from environment
 * variables, and overwrites secret strings before emptying them.
 */
#include "app/dialog_state.hpp"

#include "base/utf8.hpp"

#include <cstdlib>
#include <filesystem>

#include <openssl/crypto.h>

namespace tarnwick::app {

QuickConnectForm default_quick_connect_form() {
    QuickConnectForm form;
    if (const char* user = std::getenv("USER"); user && base::is_valid_utf8(user)) form.username = user;
    return form;
}

KeyGenForm default_key_path() {
    KeyGenForm form;
    std::string home;
    // With neither variable set, home stays empty and the key path becomes the relative
    // ".ssh/id_ed25519".
    if (const char* h = std::getenv("HOME")) home = h;
    else if (const char* p = std::getenv("USERPROFILE")) home = p;
    form.key_path = (std::filesystem::path(home) / ".ssh" / "id_ed25519").string();
    return form;
}

void wipe_secret(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace tarnwick::app
