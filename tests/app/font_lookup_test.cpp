// The font lookup against the real fc-match, with the fonts of fonts-dejavu-core and
// fonts-wqy-microhei; a wrapper on PATH counts how often fc-match runs.
#include "app/font_lookup.hpp"

#include "app/app_state.hpp"
#include "app/button_bar_choice.hpp"
#include "base/atomic_file.hpp"
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace tarnwick::app {
namespace {

using testing::TempDir;

// Each case feeds raw fc-match output to the parser, whose lines are family, file and index. CRLF
// endings are accepted, a missing file line gives an empty path, and a missing or non-numeric
// index gives 0. 65537 is 0x10001, so keeping only its low 16 bits gives face 1. Output with no
// line break at all, including empty output, yields no match. A byte that is not valid UTF-8 in
// the family line is replaced rather than refused.
TEST(FcMatchOutput, Parser) {
    struct Case {
        std::string out;
        std::optional<FcMatch> want;
    } cases[] = {
        {"DejaVu Sans Mono,DejaVu Sans Mono Book\n/f/DejaVuSansMono.ttf\n0",
         FcMatch{"DejaVu Sans Mono,DejaVu Sans Mono Book", "/f/DejaVuSansMono.ttf", 0}},
        {"Fam\r\n/f/a.ttc\r\n1\r\n", FcMatch{"Fam", "/f/a.ttc", 1}},
        {"Fam\n/f/a.ttf", FcMatch{"Fam", "/f/a.ttf", 0}},
        {"Fam\n", FcMatch{"Fam", "", 0}},
        {"Fam\n/f/a.ttf\n65537", FcMatch{"Fam", "/f/a.ttf", 1}},  // named instance 1 of face 1
        {"Fam\n/f/a.ttf\nx", FcMatch{"Fam", "/f/a.ttf", 0}},
        {"no line break", std::nullopt},
        {"", std::nullopt},
        {"F\xffm\n/f\n0", FcMatch{"F\xef\xbf\xbdm", "/f", 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_fc_match_output(c.out), c.want) << c.out;
    // The lookup always passes the same three-line format and puts "--" before the name, so a name
    // beginning with "-" reaches fc-match as a pattern and not as an option.
    EXPECT_EQ(fc_match_args("-V"), (std::vector<std::string>{"-f", "%{family}\n%{file}\n%{index}", "--", "-V"}));
}

// The fixture puts a counting wrapper first on PATH. It seeds the monospace family with two
// entries, so that a found family's list can be checked for those fallbacks after it.
class PeerFontLookup : public ::testing::Test {
protected:
    void SetUp() override {
        real_ = testing::require_program("fc-match", "fontconfig");
        if (real_.empty()) GTEST_SKIP() << "needs fc-match";
        // A wrapper that counts its runs and hands over to the real program.
        auto wrapper = dir_.write("fc-match", "#!/bin/sh\necho run >> '" + (dir_ / "runs").string() + "'\nexec '" +
                                                  real_ + "' \"$@\"\n");
        ::chmod(wrapper.c_str(), 0755);
        // An unset PATH is saved as an empty string.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
        state_.font_definitions.families[std::string(kMonospaceFamily)] = {"mono-a", "mono-b"};
    }
    void TearDown() override {
        // PATH is changed only after SetUp gets past the skip, so it is restored only in that
        // case.
        if (!real_.empty()) ::setenv("PATH", old_path_.c_str(), 1);
    }
    // Each wrapper run appends one "run" line, so the line count is the number of fc-match runs.
    // If the file does not exist yet, there have been no runs.
    size_t runs() {
        auto text = base::read_file(dir_ / "runs");
        return text ? std::count(text->begin(), text->end(), '\n') : 0;
    }
    std::optional<std::string> find(std::string_view name) { return find_font_file(state_, toolkit_, name); }

    std::string real_, old_path_;
    TempDir dir_;
    AppState state_;
    testing::RecordingToolkit toolkit_;
};

// Names that trim to nothing, including one with a non-ASCII space, are answered at once: no
// process runs and nothing is cached.
TEST_F(PeerFontLookup, BlankNamesNeverRunFcMatch) {
    EXPECT_EQ(find(""), std::nullopt);
    EXPECT_EQ(find(" \t\u3000"), std::nullopt);
    EXPECT_EQ(runs(), 0u);
    EXPECT_TRUE(state_.font_cache.empty());
}

// A first hit installs the font but returns nothing yet. The cache key is the trimmed name, the
// family becomes the "user-" data entry followed by the monospace fallbacks, and one repaint is
// requested. The next lookup of the same name is answered from the cache with no further run.
TEST_F(PeerFontLookup, FoundFamilyInstallsThenAnswers) {
    EXPECT_EQ(find("  DejaVu Sans Mono  "), std::nullopt);  // installed; usable from the next frame
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(state_.font_cache.at("DejaVu Sans Mono"), true);
    EXPECT_EQ(state_.font_definitions.families.at("DejaVu Sans Mono"),
              (std::vector<std::string>{"user-DejaVu Sans Mono", "mono-a", "mono-b"}));
    const FontData& data = state_.font_definitions.data.at("user-DejaVu Sans Mono");
    EXPECT_EQ(data.bytes.substr(0, 4), std::string("\0\1\0\0", 4));  // a TrueType file
    EXPECT_EQ(toolkit_.repaint_count(), 1u);
    EXPECT_EQ(find("DejaVu Sans Mono"), "DejaVu Sans Mono");
    EXPECT_EQ(runs(), 1u);
    // Case is ignored in the match, but the lower-case name is an entry of its own.
    EXPECT_EQ(find("dejavu sans mono"), std::nullopt);
    // The lower-case spelling costs one more run (2 in total) and is then answered from its own
    // cache entry.
    EXPECT_EQ(find("dejavu sans mono"), "dejavu sans mono");
    EXPECT_EQ(runs(), 2u);
}

// A family that fc-match cannot find is treated as not found. The status is set once and the miss
// is cached, so the repeat neither runs fc-match nor sets the status again.
TEST_F(PeerFontLookup, FallbackFamilyIsReportedOnce) {
    EXPECT_EQ(find("No Such Family Anywhere"), std::nullopt);
    EXPECT_EQ(visible_status(state_), "Font \"No Such Family Anywhere\" was not found; using the default font");
    state_.status.clear();
    EXPECT_EQ(find("No Such Family Anywhere"), std::nullopt);
    EXPECT_EQ(state_.status, "");
    EXPECT_EQ(runs(), 1u);
}

TEST_F(PeerFontLookup, NameThatLooksLikeAnOptionIsAFamily) {
    // Without "--", fc-match would print its version for "-V" and treat "-f…" as a format.
    EXPECT_EQ(find("-V"), std::nullopt);
    // False in the cache records a lookup that found no such family, and the single run shows the
    // name reached fc-match only once.
    EXPECT_EQ(state_.font_cache.at("-V"), false);
    EXPECT_EQ(runs(), 1u);
}

// A missing font package fails the test instead of skipping it. The family asked for is face 1 of
// the collection file, and that index must be carried into the installed font data.
TEST_F(PeerFontLookup, FaceOfACollection) {
    if (!std::filesystem::exists("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"))
        FAIL() << "WenQuanYi Micro Hei is not installed: install the Debian package fonts-wqy-microhei";
    EXPECT_EQ(find("WenQuanYi Micro Hei Mono"), std::nullopt);
    EXPECT_EQ(state_.font_definitions.data.at("user-WenQuanYi Micro Hei Mono").face_index, 1u);
}

// install_default_fonts puts mono-dejavu first in the monospace family and leaves a nonzero
// generation.
TEST_F(PeerFontLookup, DefaultMonospaceFonts) {
    FontDefinitions fonts;
    install_default_fonts(fonts);
    const auto& mono = fonts.families.at(std::string(kMonospaceFamily));
    ASSERT_FALSE(mono.empty());
    EXPECT_EQ(mono[0], "mono-dejavu");
    EXPECT_GT(fonts.generation, 0u);
}

// Table of a session's button_bar value against the bar chosen. "none" means no bar and an empty
// value falls back to the global bar. Names match case-sensitively, and of two bars named "ops"
// the first wins. A bar with no buttons counts as none, and an unknown name gives none rather than
// the global bar.
TEST(ButtonBarChoice, Table) {
    config::Settings settings;
    settings.button_bars = {{"empty", "Empty", {}, "", 0},
                            {"ops", "Ops", {{"", "send", "ls"}}, "", 0},
                            {"ops", "Second", {{"", "send", "pwd"}}, "", 0},
                            {"global", "Global", {{"Hi", "send", "hi"}}, "", 0}};
    settings.global_button_bar = "global";
    config::SessionProfile session;
    struct Case {
        const char* bar;
        const char* want;  // name, or null for no bar
    } cases[] = {{"none", nullptr}, {"", "Global"}, {"ops", "Ops"}, {"OPS", nullptr}, {"empty", nullptr},
                 {"missing", nullptr}};
    // One profile is reused for every case; only button_bar changes between them.
    for (const auto& c : cases) {
        session.button_bar = c.bar;
        const config::ButtonBar* got = choose_button_bar(settings, session);
        if (c.want)
            EXPECT_TRUE(got && got->name == c.want) << c.bar;
        else
            EXPECT_EQ(got, nullptr) << c.bar;
    }
}

}  // namespace
}  // namespace tarnwick::app
