// An ImGui context that runs frames without a window or renderer: tests drive its input and
// read back what was laid out and drawn.
#pragma once

#include <imgui.h>

namespace tarnwick::testing {

// A new current context of the given display size, its fonts built, no settings file. Given the
// windows' shared atlas (`ui::shared_font_atlas`), the bold, oblique and mono faces draw too.
inline ImGuiContext* start_headless_imgui(float width, float height, ImFontAtlas* atlas = nullptr) {
    ImGuiContext* context = ImGui::CreateContext(atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return context;
}

}  // namespace tarnwick::testing
