/*
 * Checks how clipboard text is read. The in-process Wayland and X11 readers in ClipboardSources
 * are tried before any external tool, and read_clipboard_text_native stops after a failed Wayland
 * read instead of falling back to X11. Tools are run in list order, each within tool_limit, and
 * the first that exits successfully supplies the text. Shell-script stubs in a temporary folder
 * play the tools, while the GUI test runs the real xclip and xsel on a private X display.
 */
#include "app/clipboard.hpp"
#include "support/fixtures.hpp"
#include "support/x_display.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Stand-ins for the clipboard tools: each is a shell script that behaves as one case.
std::string stub(const TempDir& dir, const std::string& name, const std::string& body) {
    // The script is made executable for its owner only, which is enough for the test process to
    // run it.
    auto path = dir.write(name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

// Only a CR immediately followed by LF is shortened; a lone CR, and an LF followed by CR, stay.
TEST(Clipboard, CrLfBecomesLfOnlyInPairs) {
    EXPECT_EQ(crlf_to_lf("a\r\nb"), "a\nb");
    EXPECT_EQ(crlf_to_lf("\r\r\n"), "\r\n");
    EXPECT_EQ(crlf_to_lf("a\rb\n\r"), "a\rb\n\r");
}

TEST(Clipboard, InProcessSourcesComeFirst) {
    ClipboardSources sources;
    // Clearing the tools leaves only the two in-process readers.
    sources.tools.clear();
    sources.wayland = [] { return std::optional<std::string>("a\r\nb"); };
    sources.x11 = [] { return std::optional<std::string>("x11\r\n"); };
    // The Wayland text has its CRLF converted, while the X11 text in the fallback below comes back
    // with its CRLF kept.
    EXPECT_EQ(read_clipboard_text(sources), "a\nb");
    EXPECT_EQ(read_clipboard_text_native(sources), "a\nb");

    // A failed Wayland read falls back to X11 unless only the native sources are asked.
    sources.wayland = [] { return std::optional<std::string>(); };
    EXPECT_EQ(read_clipboard_text(sources), "x11\r\n");
    EXPECT_EQ(read_clipboard_text_native(sources), "");

    // With no Wayland reader at all, the native read goes on to X11.
    sources.wayland = nullptr;
    EXPECT_EQ(read_clipboard_text_native(sources), "x11\r\n");
    sources.x11 = nullptr;
    EXPECT_EQ(read_clipboard_text(sources), "");
    EXPECT_EQ(read_clipboard_text_native(sources), "");
}

TEST(Clipboard, ToolsAreTriedInOrderWithinTheirTimeLimit) {
    TempDir dir;
    std::string missing = (dir / "wl-paste").string();
    std::string failing = stub(dir, "xclip", "printf 'wrong'; exit 1");
    std::string good = stub(dir, "xsel", "printf 'from xsel\\n'");
    std::string bad_utf8 = stub(dir, "bad", "printf 'a\\377b'");
    std::string sleeping = stub(dir, "sleepy", "printf 'late'; exec sleep 30");
    std::string args_echo = stub(dir, "args", "printf '%s|' \"$@\"");

    ClipboardSources sources;
    // The missing program and the one exiting with status 1 are both skipped, even though the
    // failing one printed text.
    sources.tools = {{missing, {}}, {failing, {}}, {good, {}}};
    EXPECT_EQ(read_clipboard_text(sources), "from xsel\n");

    sources.tools = {{bad_utf8, {}}};
    // Bytes that are not valid UTF-8 are replaced, not passed through.
    EXPECT_EQ(read_clipboard_text(sources), "a\xEF\xBF\xBD" "b");

    sources.tools = {{args_echo, {"-selection", "clipboard", "-o"}}};
    EXPECT_EQ(read_clipboard_text(sources), "-selection|clipboard|-o|");

    // A hung tool is given up after its limit and the next one answers.
    sources.tools = {{sleeping, {}}, {good, {}}};
    sources.tool_limit = 300ms;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_clipboard_text(sources), "from xsel\n");
    // The 10 s bound only confirms that the 30 s sleep was not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    sources.tools = {{missing, {}}};
    EXPECT_EQ(read_clipboard_text(sources), "");
}

TEST(Clipboard, DefaultToolsAndTheirArguments) {
    auto tools = default_clipboard_tools();
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0].program, "wl-paste");
    EXPECT_EQ(tools[0].args, std::vector<std::string>{"--no-newline"});
    EXPECT_EQ(tools[1].args, (std::vector<std::string>{"-selection", "clipboard", "-o"}));
    EXPECT_EQ(tools[2].args, (std::vector<std::string>{"--clipboard", "--output"}));
}

TEST(Clipboard, NoXServerReadsAsNothing) {
    const char* display = std::getenv("DISPLAY");
    std::string saved = display ? display : "";
    // A display number that nothing serves makes the X11 read fail; the variable is then restored
    // or removed.
    setenv("DISPLAY", ":9999", 1);
    EXPECT_FALSE(read_x11_clipboard(200ms));
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    else unsetenv("DISPLAY");
}

// Under Xvfb with the real tools: xclip holds the selection, our own X11 read and xsel read it.
TEST(GuiClipboard, RealSelectionThroughX11AndTools) {
    // Owning CLIPBOARD on the display other tests share would race with theirs.
    if (auto display = testing::use_private_x_display(); !display) FAIL() << display.error();
    std::string xclip = testing::require_program("xclip", "xclip");
    std::string xsel = testing::require_program("xsel", "xsel");
    if (xclip.empty() || xsel.empty()) return;
    testing::BackgroundProcess owner;
    ASSERT_TRUE(owner.start({"sh", "-c", "printf 'a\\r\\nb\\n' | exec " + xclip + " -quiet -selection clipboard -i"}));
    // xclip takes the selection in the background, so the test polls until the X11 read succeeds.
    ASSERT_TRUE(testing::wait_until([] { return read_x11_clipboard(5s).has_value(); }));
    // Read directly, the selection keeps its CRLF; the tools below return it unchanged as well.
    EXPECT_EQ(read_x11_clipboard(), "a\r\nb\n");

    ClipboardSources sources;
    sources.tools = {{"xsel", {"--clipboard", "--output"}}};
    EXPECT_EQ(read_clipboard_text(sources), "a\r\nb\n");
    sources.tools = {{"xclip", {"-selection", "clipboard", "-o"}}};
    EXPECT_EQ(read_clipboard_text(sources), "a\r\nb\n");
}

}  // namespace
}  // namespace tarnwick::app
