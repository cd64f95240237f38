// Python's json module loads the "settings.json" that save_settings writes and a BBS
// directory file, and finds the same data as our value form of each record.
#include "records/bbs_json.hpp"
#include "records/settings_json.hpp"
#include "records/settings_store.hpp"

#include "base/process.hpp"
#include "records/json_writer.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace tarnwick::records {
namespace {

// Loads the written document and the printed value form and compares them as Python objects. On a
// difference it names the first differing top-level key in sorted order and fails. On success it
// prints the number of top-level members.
constexpr const char* kChecker = R"PY(
import json, sys
doc_path, value_path = sys.argv[1], sys.argv[2]
with open(doc_path, encoding='utf-8') as f:
    doc = json.load(f)
with open(value_path, encoding='utf-8') as f:
    value = json.load(f)
if doc != value:
    for k in sorted(set(doc) | set(value)):
        if doc.get(k) != value.get(k):
            print('differs at', k); break
    sys.exit(1)
print('ok', len(doc))
)PY";

// Writes the value form beside the document in the temporary directory, then runs the script on
// the two paths.
void expect_python_equal(const std::filesystem::path& doc, const std::string& value_text, const std::string& python,
                         const testing::TempDir& t, const char* expected) {
    auto value_path = t.write("value.json", value_text);
    base::ProcessSpec spec;
    spec.argv = {python, "-c", kChecker, doc.string(), value_path.string()};
    spec.time_limit = std::chrono::seconds(60);
    auto result = base::run_process(spec);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->success()) << result->out << result->err;
    EXPECT_EQ(result->out, expected);
}

TEST(PeerPythonStore, SettingsAndBbsDirectoryReadAlike) {
    std::string python = testing::require_program("python3", "python3");
    if (python.empty()) return;
    testing::TempDir t;
    // Pointing TARNWICK_CONFIG into the temporary directory makes save_settings write
    // cfg/settings.json there, which is the path checked below.
    testing::ScopedEnv env("TARNWICK_CONFIG", (t / "cfg").string());

    config::Settings s = config::default_settings();
    // The name mixes quotes, a backslash, controls, non-ASCII text, an emoji and U+2028, each of
    // which needs escaping or must pass through in both writers.
    s.sessions[0].name = "Ärger \"quoted\" \\ \t\x01 日本 😀 \u2028";
    s.sessions[1].font_size = 13.5f;
    // The last value is the largest unsigned 64-bit number, which Python must read back as the
    // same exact integer.
    s.credentials = {{"c", "ann", "0123456789abcdef0123456789abcdef", 18446744073709551615u}};
    s.button_bars = {{"b", "Tools", {{"Say", "send", "hi\\r"}}, "", 0}};
    s.window = {1120.0f, 760.0f, -4.0f, std::nullopt, true, false, false};
    s.last_profile = 2;
    ASSERT_TRUE(save_settings(s));
    std::string value_text;
    write_value_json_compact(record_to_value(s), value_text);
    // The settings document has 25 top-level members.
    expect_python_equal(t / "cfg/settings.json", value_text, python, t, "ok 25\n");

    config::bbsdir::FileData bbs;
    bbs.lists = {{"List \"1\"", "https://example.org/l", "etag", "", ""}};
    config::bbsdir::Entry e;
    e.id = "x";
    e.name = "Ünïcödé BBS";
    e.port = 23;
    e.connections = 4;
    e.newer = config::bbsdir::Address{"SSH2", "n.example", 22};
    e.override.username = "sysop";
    bbs.entries = {e, config::bbsdir::Entry{}};
    auto file = t.write("bbs-directory.json", write_bbs_file_text(bbs));
    std::string bbs_value;
    write_value_json_compact(write_bbs_file_value(bbs), bbs_value);
    // The BBS file has three top-level members.
    expect_python_equal(file, bbs_value, python, t, "ok 3\n");
}

}  // namespace
}  // namespace tarnwick::records
