// The askpass answer end to end: the built executable and the written script, run with the
// environment an OpenSSH tool gives them, and a real ssh-keygen that asks them for a passphrase.
#include "base/askpass.hpp"
#include "base/process.hpp"

#include "support/scoped_env.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace tarnwick::base;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;
using namespace std::chrono_literals;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Runs argv with the askpass variables of `env` only (the test's own environment may hold some).
ProcessResult run_with(std::vector<std::string> argv, Env env) {
    ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.env = std::move(env);
    for (const char* name : {"TARNWICK_ASKPASS", "TARNWICK_ASKPASS_MARK", "TARNWICK_ASKPASS_TIMES",
                             "TARNWICK_KEY_PASSPHRASE"})
        spec.env.try_emplace(name, std::nullopt);
    spec.time_limit = 30s;
    auto r = run_process(spec);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : ProcessResult{};
}

ProcessResult askpass_mode(Env env, std::vector<std::string> args = {}) {
    args.insert(args.begin(), TARNWICK_BINARY);
    return run_with(std::move(args), std::move(env));
}

// Exit statuses of `runs` answers in a row.
std::vector<int> statuses(const Env& env, int runs, bool script = false, const std::string& script_path = {}) {
    std::vector<int> out;
    for (int i = 0; i < runs; ++i)
        out.push_back(script ? run_with({"/bin/sh", script_path}, env).exit_code : askpass_mode(env).exit_code);
    return out;
}

const std::string SECRET = "p a$s 'q' \"d\" \\n `x`";

}  // namespace

TEST(AskpassMode, AnswersBeforeLookingAtTheCommandLine) {
    auto r = askpass_mode({{"TARNWICK_ASKPASS", ""}, {"TARNWICK_KEY_PASSPHRASE", SECRET}}, {"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, SECRET + "\n");
    EXPECT_EQ(r.err, "");
    // Without a mark it answers every time.
    EXPECT_EQ(askpass_mode({{"TARNWICK_ASKPASS", "1"}, {"TARNWICK_KEY_PASSPHRASE", SECRET}}).out, SECRET + "\n");
}

TEST(AskpassMode, NothingPrintedForAMissingOrInvalidSecret) {
    for (const std::optional<std::string>& secret : {std::optional<std::string>(), std::optional<std::string>("a\xFF")}) {
        auto r = askpass_mode({{"TARNWICK_ASKPASS", "1"}, {"TARNWICK_KEY_PASSPHRASE", secret}});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
    }
}

TEST(AskpassMode, AttemptLimitFromTheMarkerFiles) {
    const std::pair<std::optional<std::string>, std::vector<int>> cases[] = {
        {"2", {0, 0, 1}},   {"+2", {0, 0, 1}}, {"0", {1}},        {"abc", {0, 1}}, {"-1", {0, 1}},
        {"", {0, 1}},       {std::nullopt, {0, 1}}, {"4294967296", {0, 1}}, {"1x", {0, 1}},
    };
    for (const auto& [times, expected] : cases) {
        TempDir dir;
        std::string mark = (dir / "answered").string();
        Env env{{"TARNWICK_ASKPASS", "1"}, {"TARNWICK_ASKPASS_MARK", mark}, {"TARNWICK_ASKPASS_TIMES", times},
                {"TARNWICK_KEY_PASSPHRASE", "s"}};
        EXPECT_EQ(statuses(env, static_cast<int>(expected.size())), expected) << "times: " << times.value_or("unset");
        if (times == "2") {
            EXPECT_TRUE(std::filesystem::exists(mark + ".1"));
            EXPECT_TRUE(std::filesystem::exists(mark + ".2"));
        }
    }
    // A refusal prints nothing; a mark in a missing folder refuses every time.
    auto refused = askpass_mode({{"TARNWICK_ASKPASS", "1"}, {"TARNWICK_ASKPASS_MARK", "/nonexistent/dir/answered"},
                                 {"TARNWICK_KEY_PASSPHRASE", "s"}});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
}

TEST(AskpassMode, ConcurrentAnswersCountOnceEach) {
    // Executable and script share the markers: of two answers started together with room for
    // one, exactly one is given, whichever pair of answerers runs.
    auto folder = write_askpass_script();
    ASSERT_TRUE(folder) << folder.error();
    std::string script = (*folder / "askpass").string();
    for (int round = 0; round < 12; ++round) {
        Env env{{"TARNWICK_ASKPASS", "1"}, {"TARNWICK_ASKPASS_MARK", (*folder / ("m" + std::to_string(round))).string()},
                {"TARNWICK_ASKPASS_TIMES", "1"}, {"TARNWICK_KEY_PASSPHRASE", "s"}};
        bool first_script = round % 3 == 1, second_script = round % 3 == 2;
        int a = -1, b = -1;
        std::thread one([&] { a = statuses(env, 1, first_script, script)[0]; });
        std::thread two([&] { b = statuses(env, 1, second_script, script)[0]; });
        one.join();
        two.join();
        EXPECT_EQ(a + b, 1) << "round " << round << ": statuses " << a << " and " << b;
    }
    std::filesystem::remove_all(*folder);
}

TEST(AskpassScript, WrittenPrivatelyAndAnswersLikeTheMode) {
    EXPECT_EQ(ASKPASS_SCRIPT.size(), 284u);
    TempDir runtime;
    std::optional<ScopedEnv> env(std::in_place, Env{{"XDG_RUNTIME_DIR", runtime.path().string()}});
    auto folder = write_askpass_script();
    auto other = write_askpass_script();
    env.reset();
    ASSERT_TRUE(folder && other);
    EXPECT_NE(*folder, *other) << "a folder is never reused";
    EXPECT_EQ(folder->parent_path(), runtime.path());
    EXPECT_TRUE(folder->filename().string().starts_with("tarnwick-askpass-" + std::to_string(getpid()) + "-"));
    struct stat st {};
    ASSERT_EQ(stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string script = (*folder / "askpass").string();
    ASSERT_EQ(stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(tarnwick::testing::read_text(script), ASKPASS_SCRIPT);

    EXPECT_EQ(run_with({script}, {{"TARNWICK_KEY_PASSPHRASE", SECRET}}).out, SECRET + "\n");
    EXPECT_EQ(run_with({script}, {}).out, "\n");  // the script, unlike the mode, prints a lone line feed
    Env limited{{"TARNWICK_ASKPASS_MARK", (*folder / "answered").string()}, {"TARNWICK_ASKPASS_TIMES", "2"}};
    EXPECT_EQ(statuses(limited, 3, true, script), (std::vector<int>{0, 0, 1}));
}

TEST(AskpassScript, FolderProblemsAreReportedWithoutReuse) {
    ScopedEnv env({{"XDG_RUNTIME_DIR", "/nonexistent/run"}, {"TMPDIR", "/nonexistent/tmp"}});
    auto missing = write_askpass_script();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cannot prepare key generation: " + os_error_text(ENOENT));
}

TEST(PeerAskpass, SshKeygenDecryptsAKeyWithEitherAnswerer) {
    auto keygen = tarnwick::testing::require_program("ssh-keygen", "openssh-client");
    if (keygen.empty()) return;
    TempDir dir;
    std::string key = (dir / "id").string();
    ASSERT_EQ(run_with({keygen, "-q", "-t", "ed25519", "-N", SECRET, "-f", key}, {}).exit_code, 0);
    std::vector<std::filesystem::path> folders;
    for (bool own_executable : {false, true}) {
        auto folder = write_askpass_script();  // one folder per child, as the callers do
        ASSERT_TRUE(folder);
        folders.push_back(*folder);
        Env env = askpass_environment(*folder, SECRET, 1);
        if (own_executable) env["SSH_ASKPASS"] = TARNWICK_BINARY;
        auto r = run_with({"setsid", "-w", keygen, "-y", "-f", key}, env);
        EXPECT_EQ(r.exit_code, 0) << *env["SSH_ASKPASS"] << ": " << r.err;
        EXPECT_TRUE(r.out.starts_with("ssh-ed25519 ")) << *env["SSH_ASKPASS"];
    }
    // The one allowed answer of that folder is used up: a tool asking again gets none.
    auto again = run_with({"setsid", "-w", keygen, "-y", "-f", key}, askpass_environment(folders.back(), SECRET, 1));
    EXPECT_NE(again.exit_code, 0);
    EXPECT_EQ(again.out, "");
    // Without a secret the tool is told never to ask.
    auto none = askpass_environment(folders.back(), std::nullopt);
    EXPECT_EQ(none["SSH_ASKPASS_REQUIRE"], "never");
    EXPECT_EQ(none["TARNWICK_KEY_PASSPHRASE"], std::nullopt);
    EXPECT_EQ(none.count("DISPLAY"), 0u);
    for (const auto& folder : folders) std::filesystem::remove_all(folder);
}
