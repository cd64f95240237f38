// check_public_key_text on any text: an accepted key builds the remote script, and nothing it
// puts between single quotes can end them.
#include "keys/copy_key.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = tarnwick::keys::check_public_key_text(text);
    if (!key) return 0;
    for (const std::string* value : {&key->line(), &key->key_data(), &key->comment(), &key->key_type()})
        if (value->find('\'') != std::string::npos || value->find('\\') != std::string::npos ||
            value->find('\n') != std::string::npos)
            std::abort();
    const std::string script = tarnwick::keys::build_copy_key_script(*key);
    if (script.size() != 634 + key->key_data().size() + key->line().size() +
                             tarnwick::keys::kRemoteKeyFolder.size())
        std::abort();
    return 0;
}
