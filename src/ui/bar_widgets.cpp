#include "ui/bar_widgets.hpp"

namespace tarnwick::ui {

namespace {

ImFont* face_or_current(UiFont face) {
    ImFont* font = ui_font(face);
    return font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : ImGui::GetFont();
}

}  // namespace

ScopedFontSize::ScopedFontSize(float size) : ScopedFontSize(ImGui::GetFont(), size) {}

ScopedFontSize::ScopedFontSize(UiFont face, float size) : ScopedFontSize(face_or_current(face), size) {}

ScopedFontSize::ScopedFontSize(ImFont* font, float size) : font_(font), old_scale_(font_->Scale) {
    font_->Scale = size / font_->FontSize;
    ImGui::PushFont(font_);
}

ScopedFontSize::~ScopedFontSize() {
    // The scale goes back before the pop: popping recomputes the current size from the font
    // below, which is this same font, and would keep the scaled size for the rest of the frame.
    font_->Scale = old_scale_;
    ImGui::PopFont();
}

bool begin_panel(const char* id, const app::Rect& r, ImVec2 padding, ImGuiWindowFlags extra) {
    ImGui::SetCursorScreenPos(ImVec2(r.x, r.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding;
    const bool shown = ImGui::BeginChild(id, ImVec2(r.w, r.h), false, kFlags | extra);
    ImGui::PopStyleVar(3);
    return shown;
}

void end_panel() { ImGui::EndChild(); }

}  // namespace tarnwick::ui
