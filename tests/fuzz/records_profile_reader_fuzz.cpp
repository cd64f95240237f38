// Record readers on any bytes: a profile, credential or button bar read from text is read
// the same from the parsed value, and each of its three written forms reads back equal.
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"
#include "records/profile_json.hpp"
#include "records/small_records_json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace tarnwick::records;

// Reads the text as the record first and checks nothing more when that read fails; an accepted
// record must then come out equal when read from the parsed value, from its indented and compact
// texts, from the compact print of its value form, and from that value itself.
template <class Record, class ReadText, class ReadValue, class WritePretty, class WriteCompact, class ToValue>
void check(std::string_view text, ReadText read_text, ReadValue read_value, WritePretty write_pretty,
           WriteCompact write_compact, ToValue to_value) {
    auto record = read_json_document<Record>(text, read_text);
    if (!record) return;
    // Any text the record reader accepts must also parse as a plain JSON value; otherwise the run
    // aborts.
    auto parsed = parse_json_value(text);
    if (!parsed) std::abort();
    auto from_value = read_value(std::move(*parsed));
    if (!from_value || !(*from_value == *record)) std::abort();

    std::string pretty;
    PrettyWriter w{pretty, "  ", 2};
    write_pretty(*record, w);
    std::string compact;
    write_compact(*record, compact);
    nlohmann::json value = to_value(*record);
    std::string printed;
    write_value_json_compact(value, printed);
    // All three texts go back through the same text reader, so each written layout has to keep
    // every field the record compares on.
    for (const std::string* written : {&pretty, &compact, &printed}) {
        auto back = read_json_document<Record>(*written, read_text);
        if (!back || !(*back == *record)) std::abort();
    }
    // The value is moved only here, after it has been printed, because read_value takes it by
    // value.
    auto back = read_value(std::move(value));
    if (!back || !(*back == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The same bytes are tried as each of the three record kinds; the readers are wrapped in
    // lambdas with a fixed parameter type, while the writers and the value converter are passed as
    // they are.
    check<config::SessionProfile>(
        text, [](JsonReader& r) { return read_session_profile_json(r); },
        [](nlohmann::json v) { return read_session_profile_value(std::move(v)); },
        write_session_profile_json_pretty, write_session_profile_json_compact, session_profile_to_value);
    check<config::Credential>(
        text, [](JsonReader& r) { return read_credential_json(r); },
        [](nlohmann::json v) { return read_credential_value(std::move(v)); }, write_credential_json_pretty,
        write_credential_json_compact, credential_to_value);
    check<config::ButtonBar>(
        text, [](JsonReader& r) { return read_button_bar_json(r); },
        [](nlohmann::json v) { return read_button_bar_value(std::move(v)); }, write_button_bar_json_pretty,
        write_button_bar_json_compact, button_bar_to_value);
    return 0;
}
