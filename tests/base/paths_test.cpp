/*
 * Tests path helpers under controlled environment variables, which ScopedEnv sets or unsets for
 * the block it lives in. expand_tilde and home_folder take the home folder from HOME, and use
 * USERPROFILE only when HOME is unset. public_key_path appends .pub. default_config_dir picks the
 * settings folder from TARNWICK_CONFIG, then XDG_CONFIG_HOME, then HOME.
 */
#include "base/paths.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>


using namespace tarnwick::base;

using tarnwick::testing::ScopedEnv;

TEST(ExpandTilde, Table) {
    ScopedEnv env({{"HOME", "/home/ann"}, {"USERPROFILE", "/profile"}});
    // Only a leading ~, alone or followed by /, is expanded; slashes after it collapse to one, a
    // bare ~ gets a trailing slash, and ~user or a ~ elsewhere stays as written.
    const std::pair<std::string, std::string> cases[] = {
        {"~", "/home/ann/"},          {"~/keys/id", "/home/ann/keys/id"}, {"~//a", "/home/ann/a"},
        {"~/", "/home/ann/"},         {"~ann/id", "~ann/id"},             {"/tmp/~/x", "/tmp/~/x"},
        {"a~/b", "a~/b"},             {"", ""},                           {"~/dir/", "/home/ann/dir/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(expand_tilde(in), out) << in;
}

TEST(HomeFolder, FallsBackOnlyWhenHomeIsUnset) {
    {
        ScopedEnv env({{"HOME", std::nullopt}, {"USERPROFILE", "C:/Users/ann"}});
        EXPECT_EQ(home_folder(), "C:/Users/ann");
        EXPECT_EQ(expand_tilde("~/x"), "C:/Users/ann/x");
    }
    {
        // An empty HOME still counts as set, so USERPROFILE is not used and ~ stays unexpanded.
        ScopedEnv env({{"HOME", ""}, {"USERPROFILE", "/profile"}});
        EXPECT_EQ(home_folder(), "");
        EXPECT_EQ(expand_tilde("~/x"), "~/x");
    }
    {
        ScopedEnv env({{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}});
        EXPECT_EQ(expand_tilde("~/x"), "~/x");
    }
    // The suffix is added even to an empty path.
    EXPECT_EQ(public_key_path(""), ".pub");
    EXPECT_EQ(public_key_path("/k/id_ed25519"), "/k/id_ed25519.pub");
}

TEST(DefaultConfigDir, Table) {
    using E = std::map<std::string, std::optional<std::string>>;
    // TARNWICK_CONFIG wins whenever it is set, even when empty; XDG_CONFIG_HOME counts only when
    // absolute, otherwise HOME/.config is used, and with neither home variable the result is the
    // relative .config/tarnwick.
    const std::pair<E, std::string> cases[] = {
        {E{{"TARNWICK_CONFIG", "/cfg"}, {"XDG_CONFIG_HOME", "/xdg"}}, "/cfg"},
        {E{{"TARNWICK_CONFIG", ""}, {"XDG_CONFIG_HOME", "/xdg"}}, ""},
        {E{{"TARNWICK_CONFIG", std::nullopt}, {"XDG_CONFIG_HOME", "/xdg"}}, "/xdg/tarnwick"},
        {E{{"TARNWICK_CONFIG", std::nullopt}, {"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ann"}},
         "/home/ann/.config/tarnwick"},
        {E{{"TARNWICK_CONFIG", std::nullopt}, {"XDG_CONFIG_HOME", "rel/cfg"}, {"HOME", "/home/ann"}},
         "/home/ann/.config/tarnwick"},
        {E{{"TARNWICK_CONFIG", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", "/home/ann"}},
         "/home/ann/.config/tarnwick"},
        {E{{"TARNWICK_CONFIG", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt},
           {"USERPROFILE", std::nullopt}},
         ".config/tarnwick"},
    };
    for (const auto& [vars, dir] : cases) {
        ScopedEnv env(vars);
        EXPECT_EQ(default_config_dir().string(), dir);
    }
}
