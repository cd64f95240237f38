// One API request line against a fixed token: it comes to exactly one request or one failure
// reply (or nothing, for bytes that are not UTF-8), and a reply is always one of the two lines.
#include "script/api_server.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::script;
    static const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string_view line(reinterpret_cast<const char*>(data), size);
    ApiDecoded decoded = decode_api_request(line, token);
    if (auto* reply = std::get_if<ApiReply>(&decoded)) {
        if (*reply != api_error_reply(kInvalidRequest) && *reply != api_error_reply(kNotAuthorised)) std::abort();
        return 0;
    }
    if (auto* request = std::get_if<DecodedRequest>(&decoded)) {
        if (!request->params.is_object() || request->params.value("token", std::string()) != token) std::abort();
        return 0;
    }
    return 0;
}
