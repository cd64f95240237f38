// The BBS directory file on any bytes: what reads is written and reads back with the same
// lists and entries; every entry read from text reads the same from its value form.
#include "records/bbs_json.hpp"
#include "records/json_reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::records;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = read_bbs_file_text(text);
    if (!doc) return 0;
    auto back = read_bbs_file_text(write_bbs_file_text(*doc));
    if (!back || back->schema != 1 || back->lists != doc->lists || back->entries != doc->entries) std::abort();
    for (const auto& entry : doc->entries) {
        auto again = read_bbs_entry_value(write_bbs_entry_value(entry));
        if (!again || !(*again == entry)) std::abort();
    }
    return 0;
}
