// Table rows in view only: an SFTP pane's file table with 100,000 rows (BM_SftpRows/100000)
// and the BBS directory window with 5,000 boards (BM_BbsWindow/5000), each against the same
// table empty (/0) and holding about a screenful (/100). Drawn headless (ImGui without a
// renderer) with the windows' own fonts, so the figure is the frame's own work. The asked goal
// is ≤ 1.2× the empty table; the screenful shows what the rows out of view add, since the rows
// in view cost the same however long the list (goal ≤ 1.2× there too).
#include "app/app_state.hpp"
#include "support/headless_imgui.hpp"
#include "support/null_toolkit.hpp"
#include "ui/bbs_directory_window.hpp"
#include "ui/platform/window.hpp"
#include "ui/sftp_file_rows.hpp"
#include "ui/style.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

namespace {

using namespace tarnwick;

// Folders first, then files, links and names of every length, as a large server folder has.
std::vector<base::FolderEntry> sftp_rows(std::size_t count) {
    std::vector<base::FolderEntry> rows(count);
    for (std::size_t i = 0; i < count; ++i) {
        base::FolderEntry& e = rows[i];
        e.is_dir = i < count / 20;
        e.is_symlink = i % 97 == 0;
        e.name = fmt::format("{}-{:06}{}", e.is_dir ? "folder" : "report", i, std::string(i % 23, 'x'));
        e.size = (i * 7919) % (1ull << 34);
        e.modified = base::FileTime{1'700'000'000 + std::int64_t(i) * 60, 0};
        e.mode = (e.is_dir ? 0040755u : 0100644u);
    }
    return rows;
}

void BM_SftpRows(benchmark::State& bench) {
    ImGuiContext* context = testing::start_headless_imgui(1120, 760, ui::shared_font_atlas());
    ImGuiIO& io = ImGui::GetIO();
    ui::apply_ui_style(ImGui::GetStyle());
    const std::vector<base::FolderEntry> rows = sftp_rows(static_cast<std::size_t>(bench.range(0)));
    std::vector<std::size_t> selection = {1, 5, 9};
    for (auto _ : bench) {
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(560, 700));
        ImGui::Begin("pane");
        // As the browser's pane draws its list: a scrolling table of four columns.
        constexpr ImGuiTableFlags kFlags =
            ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit;
        if (ImGui::BeginTable("rows", 4, kFlags, ImVec2(0, 640))) {
            benchmark::DoNotOptimize(ui::draw_sftp_file_rows("sftp-remote", true, rows, selection));
            ImGui::EndTable();
        }
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    ImGui::DestroyContext(context);
}

BENCHMARK(BM_SftpRows)->Arg(0)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_BbsWindow(benchmark::State& bench) {
    ImGuiContext* context = testing::start_headless_imgui(1120, 760, ui::shared_font_atlas());
    ImGuiIO& io = ImGui::GetIO();
    ui::apply_ui_style(ImGui::GetStyle());
    app::AppState state;
    testing::NullToolkit toolkit;
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    window.directory.lists = {{"Synchronet BBS List", "http://a", {}, {}, {}}};
    for (int i = 0; i < bench.range(0); ++i) {
        bbsdir::BbsEntry e;
        e.id = fmt::format("{:08x}-0000-0000-0000-000000000000", i);
        e.name = fmt::format("Board {}", (i * 7919) % 5000);
        e.protocol = i % 7 == 0 ? "SSH2" : "Telnet";
        e.host = fmt::format("board{}.example.org", i);
        e.port = 23;
        e.description = "Messages and files";
        e.source = i < 100 ? "manual" : "Synchronet BBS List";
        if (i % 5 == 0) e.lastConnected = fmt::format("2024-03-{:02}T07:08:09.123Z", 1 + i % 28);
        window.directory.entries.push_back(std::move(e));
    }
    window.is_open = window.loaded = window.regroup = true;
    for (auto _ : bench) {
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ui::show_bbs_directory(state, toolkit);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    ImGui::DestroyContext(context);
}

BENCHMARK(BM_BbsWindow)->Arg(0)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
