/*
 * Draws a small colour swatch whose click toggles a floating picker window, and edits one opaque
 * colour in place through that window. The open flag is read from the toolkit's state storage at
 * the start of each call and written back at the end, so it persists between frames without any
 * member state. While open, `picker_content` fills the window with a colour picker, a hex field
 * and a Close button, and either the title-bar close or Close shuts it. The caller learns of an
 * edit by comparing the colour's bytes before and after the call.
 */
#include "ui/session_options/colour_button.hpp"

#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tarnwick::ui {

namespace {

// Alpha is always 1, so a stored colour is opaque; each byte maps to 0..1, e.g. r = 255 becomes
// 1.0.
ImVec4 to_vec4(const config::Colour& c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f); }

// Clamps first, so out-of-range picker floats still give a valid byte; lround rounds halves away
// from zero, e.g. 0.5 * 255 = 127.5 becomes 128.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The picker window's content; true when "Close" was pressed.
bool picker_content(const std::string& id, config::Colour& colour) {
    float rgb[3] = {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f};
    ImGui::SetNextItemWidth(260);
    if (ImGui::ColorPicker3("##picker", rgb, ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_PickerHueBar)) {
        const config::Colour picked{to_byte(rgb[0]), to_byte(rgb[1]), to_byte(rgb[2])};
        // The picker's floats round back to the bytes they came from: only a real move writes.
        if (picked != colour) colour = picked;
    }
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::AlignTextToFramePadding();
    label(id + "-hex-label", "Hex:");
    ImGui::SameLine();
    // While the field has the keyboard its text is what the user typed, kept by the toolkit
    // under the field's id; otherwise it shows the colour.
    const std::string hex_id = id + "-hex";
    const ImGuiID field = ImGui::GetID(("##" + hex_id).c_str());
    std::string text = colour_hex(colour);
    // Without this, the field would be refilled from the colour every frame and overwrite
    // half-typed text such as "#1a".
    if (ImGui::GetActiveID() == field)
        if (const ImGuiInputTextState* typed = ImGui::GetInputTextState(field))
            text.assign(typed->TextA.Data, static_cast<std::size_t>(typed->CurLenA));
    if (text_input(hex_id, text, 90))
        if (auto parsed = config::parse_colour(text)) colour = *parsed;
    ImGui::SameLine();
    return button(id + "-close", "Close");
}

}  // namespace

std::string colour_hex(const config::Colour& colour) {
    return fmt::format("#{:02x}{:02x}{:02x}", colour.r, colour.g, colour.b);
}

bool colour_button(std::string_view id_view, std::string_view title, config::Colour& colour) {
    const config::Colour before = colour;
    const std::string id(id_view);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID open_key = ImGui::GetID(("colour-open-" + id).c_str());
    // A swatch never seen before starts closed.
    bool open = storage->GetBool(open_key, false);

    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size(38, std::max(20.0f, ImGui::GetFrameHeight()));
    // Clicking the swatch while the window is open closes it again.
    if (ImGui::InvisibleButton(("##" + id).c_str(), size)) open = !open;
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(at.x + size.x, at.y + size.y);
    draw->AddRectFilled(at, end, ImGui::ColorConvertFloat4ToU32(to_vec4(colour)));
    draw->AddRect(at, end, IM_COL32(150, 150, 150, 255), 0.0f, 0, 1.0f);
    WidgetState swatch;
    swatch.checked = open;
    swatch.hovered = hovered;
    record_last_item("colour-button", id, colour_hex(colour), swatch);
    if (hovered) ImGui::SetTooltip("Choose a colour");

    if (open) {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        // Pivot (1, 0) pins the window's top-right corner 12 px in from the work area's right edge
        // and 60 px below its top; ImGuiCond_Appearing applies this only when the window opens, so
        // a move by the user sticks.
        ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - 12, viewport->WorkPos.y + 60),
                                ImGuiCond_Appearing, ImVec2(1, 0));
        // Text after "###" alone forms the window's id, so the title can change without creating a
        // different window.
        const std::string name = std::string(title) + "###" + id + "-window";
        bool window_open = true;
        bool closed = false;
        if (ImGui::Begin(name.c_str(), &window_open,
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings)) {
            record_area("window", id + "-window",
                        app::Rect{ImGui::GetWindowPos().x, ImGui::GetWindowPos().y, ImGui::GetWindowSize().x,
                                  ImGui::GetWindowSize().y},
                        title);
            closed = picker_content(id, colour);
        }
        ImGui::End();
        // window_open turns false when the title-bar close is used; closed is true when Close was
        // pressed.
        open = window_open && !closed;
    }
    storage->SetBool(open_key, open);
    // True only if a byte differs from the snapshot taken on entry, so a picker move that rounds
    // back to the same bytes reports nothing.
    return colour != before;
}

}  // namespace tarnwick::ui
