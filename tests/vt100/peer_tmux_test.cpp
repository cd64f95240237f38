// Differential test against tmux: real programs are recorded with `script` at a terminal size,
// and the recording is played into tmux and into our engine; the visible rows must agree
// (trailing spaces aside) at the end, and just before a full-screen program leaves the
// alternate screen for the last time. Known differences are listed with their reasons.
#include "vt100/emulator.hpp"

#include "base/process.hpp"
#include "support/fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <utility>

using namespace tarnwick;
using tarnwick::testing::TempDir;

namespace {

struct Size {
    int cols, rows;
};

std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::vector<std::string> split_rows(const std::string& text) {
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        rows.push_back(trim_right(text.substr(start, nl - start)));
        start = nl + 1;
    }
    return rows;
}

// Records `command` under `script` on a pseudo-terminal of the given size. `script` writes
// a "Script started" line and a "Script done" line into the file even with -q: both go.
std::string record(const TempDir& dir, const std::string& command, Size size, const std::string& typed) {
    auto file = (dir / "capture").string();
    base::ProcessSpec spec;
    spec.argv = {"script", "-q", "-c", fmt::format("stty rows {} cols {}; {}", size.rows, size.cols, command), file};
    spec.env["TERM"] = "xterm-256color";
    spec.env["LC_ALL"] = "C.UTF-8";
    spec.working_dir = dir.path().string();
    spec.stdin_bytes = typed;
    spec.time_limit = std::chrono::seconds(60);
    auto result = base::run_process(spec);
    EXPECT_TRUE(result && result->success()) << command << ": " << (result ? result->err : result.error());
    std::string bytes = tarnwick::testing::read_text(file);
    if (bytes.starts_with("Script started")) bytes.erase(0, bytes.find('\n') + 1);
    if (auto done = bytes.rfind("\nScript done"); done != std::string::npos) bytes.erase(done);
    return bytes;
}

// The visible rows of tmux after it was fed `bytes` raw (without `stty raw` the pane would
// turn a bare LF into CR LF). The status line is off, or the pane would be a row short.
std::vector<std::string> tmux_rows(const TempDir& dir, const std::string& bytes, Size size) {
    // tmux may take the wait-for signal before it has read the last output of the pane, so
    // the feed ends by setting the pane title, which tmux applies in order with the rest.
    const std::string marker = "tarnwick-fed";
    auto feed = dir.write("feed", bytes + "\x1b]2;" + marker + "\x07");
    auto conf = dir.write("tmux.conf", "set -g status off\n");
    // A fresh socket per run: a server ended by kill-server removes its socket while it exits,
    // which can take away the socket of the next server started on the same path.
    static int runs = 0;
    auto socket = (dir / fmt::format("tmux-{}.sock", ++runs)).string();
    auto tmux = [&](std::vector<std::string> args, std::chrono::seconds limit) {
        base::ProcessSpec spec;
        spec.argv = {"tmux", "-S", socket, "-f", conf.string()};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.env["TMUX"] = std::nullopt;
        spec.time_limit = limit;
        auto r = base::run_process(spec);
        EXPECT_TRUE(r && r->success()) << args[0] << ": " << (r ? r->err : r.error());
        return r ? r->out : std::string();
    };
    // The pane's command keeps running after the signal so the pane stays to be captured;
    // kill-server ends it.
    tmux({"new-session", "-d", "-x", std::to_string(size.cols), "-y", std::to_string(size.rows),
          fmt::format("stty raw -echo; cat '{}'; tmux wait-for -S fed; tmux wait-for never", feed.string())},
         std::chrono::seconds(10));
    tmux({"wait-for", "fed"}, std::chrono::seconds(30));
    EXPECT_TRUE(tarnwick::testing::wait_until([&] {
        return tmux({"display-message", "-p", "#{pane_title}"}, std::chrono::seconds(10)) == marker + "\n";
    })) << "tmux did not take the whole feed";
    auto rows = split_rows(tmux({"capture-pane", "-p"}, std::chrono::seconds(10)));
    tmux({"kill-server"}, std::chrono::seconds(10));
    rows.resize(size.rows);
    return rows;
}

std::vector<std::string> our_rows(const std::string& bytes, Size size) {
    vt100::Emulator emulator(static_cast<uint16_t>(size.rows), static_cast<uint16_t>(size.cols), 10000);
    vt100::feed_screen(emulator, bytes);
    std::vector<std::string> rows;
    auto texts = vt100::visible_row_texts(emulator.screen, 0, static_cast<uint16_t>(size.cols));
    while (auto text = texts.next()) rows.push_back(trim_right(*text));
    rows.resize(size.rows);
    return rows;
}

struct Program {
    const char* name;
    const char* command;
    const char* typed;  // on script's standard input
};

const Program programs[] = {
    {"ls", "ls -laR --color=always tree", ""},
    {"vim", "vim -u NONE -c 'normal 30j' -c redraw -c '/error' -c redraw -c split -c redraw -c 'normal 5k' -c redraw -c 'qa!' text.txt", ""},
    {"less", "less text.txt", "/error\rq"},
    {"dialog", "dialog --infobox 'Copying files: 42 of 100 done' 8 50", ""},
};

// Where tmux and we knowingly differ: the rows of a program are compared after `normalise`
// has turned our text into what tmux shows for the same screen.
struct KnownDifference {
    std::string program;
    std::string reason;
    std::function<std::string(const std::string&)> normalise;
};

// tmux keeps the letter of a DEC line-drawing cell and `capture-pane -p` prints that letter.
std::string line_drawing_as_letters(const std::string& row) {
    static const std::pair<std::string_view, char> map[] = {
        {"\u250C", 'l'}, {"\u2510", 'k'}, {"\u2514", 'm'}, {"\u2518", 'j'}, {"\u2500", 'q'}, {"\u2502", 'x'},
        {"\u251C", 't'}, {"\u2524", 'u'}, {"\u252C", 'w'}, {"\u2534", 'v'}, {"\u253C", 'n'}};
    std::string out;
    for (size_t i = 0; i < row.size();) {
        bool replaced = false;
        for (const auto& [from, to] : map) {
            if (row.compare(i, from.size(), from) == 0) {
                out += to;
                i += from.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += row[i++];
    }
    return out;
}

const std::vector<KnownDifference> known_differences = {
    {"dialog", "capture-pane prints line-drawing cells as the letters that selected them", line_drawing_as_letters},
};

void make_fixture_files(const TempDir& dir) {
    std::string text;
    for (int i = 1; i <= 300; ++i)
        text += fmt::format("line {:3} {} the quick brown fox jumps over the lazy dog {}\n", i,
                            i % 17 == 0 ? "error:" : "info:", std::string(size_t(i % 90), '.'));
    dir.write("text.txt", text);
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 15; ++f) dir.write(fmt::format("tree/dir{}/file-{:02}.txt", d, f), std::string(size_t(f * 37), 'x'));
}

void compare(const std::string& program, Size size, const std::string& when, const std::vector<std::string>& theirs,
             std::vector<std::string> ours) {
    for (const auto& k : known_differences)
        if (k.program == program)
            for (auto& row : ours) row = k.normalise(row);
    for (int r = 0; r < size.rows; ++r)
        EXPECT_EQ(ours[size_t(r)], theirs[size_t(r)])
            << program << " at " << size.cols << "x" << size.rows << ", " << when << ", row " << r;
}

}  // namespace

TEST(PeerTmux, RecordedProgramsLookTheSame) {
    for (const char* name : {"script", "tmux", "vim", "less", "dialog"})
        if (tarnwick::testing::require_program(name, name == std::string("script") ? "bsdutils" : name).empty()) return;
    TempDir dir;
    make_fixture_files(dir);
    for (Size size : {Size{80, 24}, Size{200, 50}}) {
        for (const auto& p : programs) {
            std::string bytes = record(dir, p.command, size, p.typed);
            ASSERT_FALSE(bytes.empty()) << p.name;
            compare(p.name, size, "end", tmux_rows(dir, bytes, size), our_rows(bytes, size));
            if (auto leave = bytes.rfind("\x1b[?1049l"); leave != std::string::npos) {
                std::string before = bytes.substr(0, leave);
                compare(p.name, size, "before-leaving", tmux_rows(dir, before, size), our_rows(before, size));
            }
        }
    }
}
