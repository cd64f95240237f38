/*
 * Builds the program's look by resetting the style, starting from ImGui's light theme and then
 * overriding spacing, rounding, border widths and a set of colours. Any colour not set here keeps
 * the light theme's value.
 */
#include "ui/style.hpp"

#include <imgui.h>

namespace tarnwick::ui {

namespace {
// Converts 0–255 channels to ImGui's 0–1 floats, with alpha opaque by default; e.g. rgb(255, 0, 0)
// gives (1, 0, 0, 1).
ImVec4 rgb(int r, int g, int b, int a = 255) { return ImVec4(r / 255.f, g / 255.f, b / 255.f, a / 255.f); }
}  // namespace

void apply_ui_style(ImGuiStyle& style) {
    // Resetting first means nothing from an earlier call, such as scaled sizes, carries over: the
    // result is the same whatever `style` held.
    style = ImGuiStyle();
    ImGui::StyleColorsLight(&style);
    style.ItemSpacing = ImVec2(7, 6);
    style.FramePadding = ImVec2(10, 5);
    style.FrameRounding = 4;
    style.GrabRounding = 4;
    style.TabRounding = 4;
    style.WindowRounding = 6;
    style.PopupRounding = 6;
    style.ChildRounding = 4;
    style.WindowBorderSize = 1.5f;
    style.FrameBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = rgb(37, 42, 48);
    c[ImGuiCol_TextSelectedBg] = rgb(183, 210, 232);
    c[ImGuiCol_WindowBg] = rgb(249, 250, 252);
    c[ImGuiCol_PopupBg] = rgb(249, 250, 252);
    // Zero alpha makes child windows and the border shadow transparent, so the parent's background
    // shows through.
    c[ImGuiCol_ChildBg] = rgb(0, 0, 0, 0);
    c[ImGuiCol_MenuBarBg] = rgb(242, 244, 247);
    // ImGui has one outline colour for windows and widgets; the widgets' is the common case.
    c[ImGuiCol_Border] = rgb(175, 184, 195);
    c[ImGuiCol_BorderShadow] = rgb(0, 0, 0, 0);
    // Fields stay the same white whether idle, hovered or active; only buttons and headers change
    // shade.
    c[ImGuiCol_FrameBg] = rgb(255, 255, 255);
    c[ImGuiCol_FrameBgHovered] = rgb(255, 255, 255);
    c[ImGuiCol_FrameBgActive] = rgb(255, 255, 255);
    c[ImGuiCol_Button] = rgb(237, 240, 244);
    c[ImGuiCol_ButtonHovered] = rgb(218, 231, 243);
    c[ImGuiCol_ButtonActive] = rgb(192, 214, 233);
    // Matches TextSelectedBg, so selected rows and selected text share one highlight.
    c[ImGuiCol_Header] = rgb(183, 210, 232);
    c[ImGuiCol_HeaderHovered] = rgb(218, 231, 243);
    c[ImGuiCol_HeaderActive] = rgb(192, 214, 233);
    c[ImGuiCol_CheckMark] = rgb(37, 42, 48);
    c[ImGuiCol_SliderGrab] = rgb(175, 184, 195);
    c[ImGuiCol_SliderGrabActive] = rgb(81, 123, 158);
    c[ImGuiCol_Separator] = rgb(201, 207, 214);
    c[ImGuiCol_SeparatorHovered] = rgb(117, 149, 177);
    c[ImGuiCol_SeparatorActive] = rgb(81, 123, 158);
    c[ImGuiCol_TitleBg] = rgb(242, 244, 247);
    c[ImGuiCol_TitleBgActive] = rgb(231, 235, 240);
    c[ImGuiCol_TitleBgCollapsed] = rgb(242, 244, 247);
    c[ImGuiCol_ScrollbarBg] = rgb(255, 255, 255);
    c[ImGuiCol_NavHighlight] = rgb(0, 100, 173);
    c[ImGuiCol_TableRowBgAlt] = rgb(231, 235, 240);
}

}  // namespace tarnwick::ui
