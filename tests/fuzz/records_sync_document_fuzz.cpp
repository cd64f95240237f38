// The sync document on any bytes: every item that reads is written back and reads equal.
#include "records/json_writer.hpp"
#include "records/settings_json.hpp"
#include "records/sync_file_json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = records::read_sync_file_json(text);
    if (!doc) return 0;
    for (const config::sync::Entry& entry : doc->sessions) {
        std::string written;
        records::PrettyWriter w{written};
        records::write_sync_entry_json_pretty(entry, w);
        records::JsonReader reader(written);
        auto back = records::read_sync_entry_json(reader);
        if (!back || !(*back == entry) || !reader.finish()) std::abort();
    }
    return 0;
}
