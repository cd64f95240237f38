// The JSON reader on any bytes: building a value and skipping agree on what is valid and on
// the error; a value read prints in both layouts and reads back equal.
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::records;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = parse_json_value(text);
    JsonReader skipper(text);
    bool skipped = skipper.skip_value() && skipper.finish();
    if (skipped != value.has_value()) std::abort();
    if (!value) {
        if (skipper.error_text() != value.error()) std::abort();
        return 0;
    }
    std::string compact;
    write_value_json_compact(*value, compact);
    auto from_compact = parse_json_value(compact);
    if (!from_compact || *from_compact != *value) std::abort();
    std::string pretty;
    PrettyWriter w{pretty};
    write_value_json_pretty(*value, w);
    auto from_pretty = parse_json_value(pretty);
    if (!from_pretty || *from_pretty != *value) std::abort();
    return 0;
}
