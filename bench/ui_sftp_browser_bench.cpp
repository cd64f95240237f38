// The SFTP browser's two costs that a user feels in the frame. BM_ListLocalFolder reads a local
// folder of 10,000 files as the local pane does (on the UI thread, so it blocks the frame), against
// BM_LsLong, coreutils' `ls -l` of the same folder run in this process's run (goal ≤ 1.0×).
// BM_BrowserFrame/N draws a connected browser whose panes hold N rows each, headless (ImGui without
// a renderer) with the windows' own fonts: 10,000 rows against 10 (goal ≤ 1.2×), since only the
// rows in view are drawn; /100 fills both panes, so 10,000 against it is what the rows out of
// view add, while 10 rows leave most of each pane empty.
#include "app/action_services.hpp"
#include "base/process.hpp"
#include "sftp/window.hpp"
#include "support/headless_imgui.hpp"
#include "support/null_toolkit.hpp"
#include "ui/platform/window.hpp"
#include "ui/sftp_browser.hpp"
#include "ui/style.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

constexpr int kFiles = 10000;

// A folder of 10,000 small files and a few folders, made once and removed at exit.
struct BigFolder {
    BigFolder() {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        path = pattern;
        for (int i = 0; i < kFiles; ++i) {
            if (i % 100 == 0) fs::create_directory(path / fmt::format("folder-{:05}", i));
            else std::ofstream(path / fmt::format("file-{:05}.txt", i)) << i;
        }
    }
    ~BigFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

const fs::path& big_folder() {
    static BigFolder folder;
    return folder.path;
}

void BM_ListLocalFolder(benchmark::State& bench) {
    const fs::path& folder = big_folder();
    for (auto _ : bench) {
        auto rows = sftp::list_local_folder(folder);
        if (!rows || rows->size() != std::size_t(kFiles)) {
            bench.SkipWithError("the folder was not listed in full");
            return;
        }
        benchmark::DoNotOptimize(rows->data());
    }
}

void BM_LsLong(benchmark::State& bench) {
    base::ProcessSpec spec;
    spec.argv = {"ls", "-l", big_folder().string()};
    spec.capture_stdout = false;
    spec.discard_stdout = true;
    for (auto _ : bench) {
        auto done = base::run_process(spec);
        if (!done || !done->success()) {
            bench.SkipWithError("ls -l failed (coreutils)");
            return;
        }
    }
}

BENCHMARK(BM_ListLocalFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LsLong)->Unit(benchmark::kMillisecond);

std::vector<base::FolderEntry> rows(int count, const char* stem) {
    std::vector<base::FolderEntry> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        base::FolderEntry& e = out[std::size_t(i)];
        e.is_dir = i % 50 == 0;
        e.name = fmt::format("{}-{:05}", stem, i);
        e.size = std::uint64_t(i) * 4099;
        e.modified = base::FileTime{1'700'000'000 + i, 0};
        e.mode = e.is_dir ? 0040755u : 0100644u;
    }
    return out;
}

void BM_BrowserFrame(benchmark::State& bench) {
    ImGuiContext* context = testing::start_headless_imgui(1120, 760, ui::shared_font_atlas());
    ImGuiIO& io = ImGui::GetIO();
    ui::apply_ui_style(ImGui::GetStyle());
    const int count = static_cast<int>(bench.range(0));
    // A browser as it is once connected and idle; the worker's end of the channel stays open.
    [[maybe_unused]] auto [events, event_receiver] = base::channel<sftp::SftpEvent>();
    auto browser = std::make_shared<sftp::SftpWindow>();
    browser->event_receiver = std::move(event_receiver);
    browser->label = "bench@server";
    browser->connected = true;
    browser->busy = false;
    browser->status = "Connected";
    browser->remote_folder = browser->remote_path_text = "/srv/files";
    browser->remote_entries = rows(count, "remote");
    browser->local_folder = "/home/bench";
    browser->local_path_text = "/home/bench";
    browser->local_entries = rows(count, "local");
    browser->local_selection = {1, 3};
    app::SideWindow window{1, config::default_profile(), std::nullopt, true, browser};
    testing::NullToolkit toolkit;
    for (auto _ : bench) {
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ui::show_sftp_browser(window, toolkit, std::nullopt, 1120);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    ImGui::DestroyContext(context);
}

BENCHMARK(BM_BrowserFrame)->Arg(10)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
