// The settings document on any bytes: what reads is written in the indented form and reads
// back equal.
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"
#include "records/settings_json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::records;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto settings = read_settings_json_text(text);
    if (!settings) return 0;
    std::string written;
    PrettyWriter w{written};
    write_settings_json_pretty(*settings, w);
    auto back = read_settings_json_text(written);
    if (!back || !(*back == *settings)) std::abort();
    return 0;
}
