// Python's json module reads our sync file as the same data that our own value form holds.
#include "base/process.hpp"
#include "records/json_writer.hpp"
#include "support/fixtures.hpp"
#include "sync/merge.hpp"
#include "sync/sync_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::sync {
namespace {

using nlohmann::json;

// One entry's object as the file holds it: its fields, with uid and modified as keys alongside
// them.
json entry_value(const config::sync::Entry& e) {
    json value(e.fields);
    value["uid"] = e.uid;
    value["modified"] = e.modified;
    return value;
}

json entries_value(const std::vector<config::sync::Entry>& entries) {
    json list = json::array();
    for (const auto& e : entries) list.push_back(entry_value(e));
    return list;
}

TEST(PeerPythonSyncFile, PythonReadsTheDocumentAsOurValue) {
    std::string python = testing::require_program("python3", "python3");
    // When python3 cannot be found, require_program returns an empty path and the test ends
    // without checks.
    if (python.empty()) return;

    config::Settings settings;
    settings.default_session = config::default_profile();
    // A backslash and quotes in the bar name check string escaping.
    settings.global_button_bar = "b\\ar \"x\"";
    for (int i = 0; i < 20; ++i) {
        config::SessionProfile p = config::default_profile();
        // Twenty uids from 31 'a's plus a hex digit; from i = 16 the digits repeat, so the first
        // character becomes 'b' to keep uids distinct.
        p.uid = std::string(31, 'a') + "0123456789abcdef"[i % 16];
        if (i >= 16) p.uid[0] = 'b';
        // Names mix control characters, DEL, tab, newline, accented and CJK letters, an emoji and
        // U+2028, so every escaping path is exercised.
        p.name = "n\x01\x1f\x7f\t\n é 日本 😀 \u2028 " + std::to_string(i);
        p.folder = i % 2 ? "Ä" : "ä";
        p.font_size = 10.5f + static_cast<float>(i) / 3.0f;
        // Stamps near the top of the 64-bit range are beyond what a double holds exactly, so they
        // must survive as integers.
        p.modified = UINT64_MAX - static_cast<std::uint64_t>(i);
        settings.sessions.push_back(p);
    }
    settings.credentials = {{"Wörk", "root", std::string(32, 'c'), 2}};
    settings.button_bars = {{"main", "Main", {{"Hi", "send", "hi\r\n\x1b[A"}}, std::string(32, 'd'), 3}};
    settings.tombstones = {{std::string(32, 'e'), "session", 9}};
    std::string text = write_sync_file_text(sync_file_from_items(collect_local_sync_items(settings), 42));

    auto file = parse_sync_file(text);
    ASSERT_TRUE(file.has_value()) << file.error();
    json value = json::object();
    value["format"] = file->format;
    value["version"] = file->version;
    value["written_by"] = file->written_by;
    value["written_at"] = file->written_at;
    value["defaults"] = file->defaults ? entry_value(*file->defaults) : json(nullptr);
    value["sessions"] = entries_value(file->sessions);
    value["credentials"] = entries_value(file->credentials);
    value["button_bars"] = entries_value(file->button_bars);
    json tombstones = json::array();
    for (const auto& t : file->tombstones) tombstones.push_back({{"uid", t.uid}, {"kind", t.kind}, {"deleted", t.deleted}});
    value["tombstones"] = tombstones;
    std::string ours;
    records::write_value_json_compact(value, ours);

    base::ProcessSpec spec;
    // The script parses the file and writes it back compact, with sorted keys and non-ASCII kept.
    // The two texts are compared whole, so this also checks our compact writer's key order and
    // escaping.
    spec.argv = {python, "-c",
                 "import json,sys\n"
                 "d=json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                 "sys.stdout.buffer.write(json.dumps(d,ensure_ascii=False,separators=(',',':'),sort_keys=True)"
                 ".encode('utf-8'))\n"};
    spec.stdin_bytes = text;
    spec.time_limit = std::chrono::seconds(60);
    auto result = base::run_process(spec);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->success()) << result->err;
    // Equal text means Python read the same strings, numbers and nesting that our own parser
    // produced.
    EXPECT_EQ(result->out, ours);
}

}  // namespace
}  // namespace tarnwick::sync
