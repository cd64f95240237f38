/*
 * Draws the BBS directory's list rows and the field grids of its dialogs with ImGui.
 * draw_bbs_directory_rows lays a range of prebuilt rows, group headers and entries, over invisible
 * buttons. It paints them straight into the window's draw list and reports clicks through
 * out-parameters instead of acting on them. Entries are looked up by id every frame through
 * bbs_row_entry, so a row whose entry has gone is left blank. The grid functions edit their fields
 * in place and line up the labels with Grid.
 */
#include "ui/bbs_directory_rows.hpp"

#include "app/bbs_window.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/platform/window.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tarnwick::ui {

namespace {

// Row text is always 13 points, whatever the current font size.
constexpr float kRowTextPoints = 13.0f;
const ImU32 kSelectedFill = IM_COL32(204, 224, 244, 255);
const ImU32 kHoverFill = IM_COL32(236, 242, 249, 255);
const ImU32 kGroupFill = IM_COL32(244, 246, 249, 255);
const ImU32 kGroupText = IM_COL32(0, 100, 173, 255);
const ImU32 kEntryText = IM_COL32(35, 35, 35, 255);

// The choices in the editor's connection-type combo, in the order shown.
constexpr std::array<const char*, 4> kEditorProtocols = {"Telnet", "RLogin", "SSH2", "Raw TCP"};

// Outside text drawn as it is: never a format, never cut at "##".
void row_text(ImDrawList* draw, float x, float right, float top, float height, std::string_view text, ImU32 colour) {
    ImFont* font = ImGui::GetFont();
    // The text is centred vertically: in a row 24 high it starts 5.5 below the top. The clip's
    // right edge is never left of x, so a very narrow column clips everything instead of giving an
    // inverted rectangle.
    const float y = top + (height - kRowTextPoints) * 0.5f;
    const ImVec4 clip(x, top, std::max(x, right), top + height);
    draw->AddText(font, kRowTextPoints, ImVec2(x, y), colour, text.data(), text.data() + text.size(), 0.0f, &clip);
}

// A two-column grid: labels on the left, fields `spacing` points to the right of the widest one.
struct Grid {
    float field_x;
    explicit Grid(std::initializer_list<const char*> labels, float spacing) {
        float widest = 0;
        for (const char* l : labels) widest = std::max(widest, ImGui::CalcTextSize(l).x);
        // field_x is measured from the cursor's x when the Grid is built, so it must be built
        // where the labels start.
        field_x = ImGui::GetCursorPosX() + widest + spacing;
    }
    void row(std::string_view id, const char* text) const {
        // This aligns the label with the input frames that follow it on the same line.
        ImGui::AlignTextToFramePadding();
        label(id, text);
        ImGui::SameLine(field_x);
    }
};

}  // namespace

const bbsdir::BbsEntry* bbs_row_entry(const bbsdir::BbsDirectoryWindow& window, const std::string& id) {
    const auto& entries = window.directory.entries;
    // The index is a shortcut, used only when its position is in range and the entry there still
    // has this id. A stale index falls back to the full lookup.
    if (auto it = window.entry_index.find(id); it != window.entry_index.end() && it->second < entries.size() &&
                                               entries[it->second].id == id)
        return &entries[it->second];
    return bbsdir::get_bbs_entry(window.directory, id);
}

void draw_bbs_directory_rows(std::size_t begin, std::size_t end, const std::vector<bbsdir::BbsRow>& rows,
                             float row_height, const bbsdir::BbsDirectoryWindow& window,
                             const std::optional<std::string>& selected, bool busy,
                             std::optional<std::string>& clicked, std::optional<std::string>& double_clicked) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    // The end is clamped, so a caller may pass a range that runs past the rows.
    end = std::min(end, rows.size());
    for (std::size_t i = begin; i < end; ++i) {
        const float width = ImGui::GetContentRegionAvail().x;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Pushing the index gives each row's "##row" button its own id.
        ImGui::PushID(static_cast<int>(i));
        const bool pressed = ImGui::InvisibleButton("##row", ImVec2(std::max(width, 1.0f), row_height));
        ImGui::PopID();
        const bool hovered = ImGui::IsItemHovered();
        const float left = at.x, top = at.y;
        // Columns are placed as fractions of this width, which leaves room for the margins.
        const float w = width - 12.0f;
        if (const auto* header = std::get_if<bbsdir::BbsHeaderRow>(&rows[i])) {
            draw->AddRectFilled(at, ImVec2(left + width, top + row_height), kGroupFill);
            const std::string text = fmt::format("{}  ({})", header->label, header->count);
            row_text(draw, left + 6, left + width, top, row_height, text, kGroupText);
            record_last_item("bbs-group", "bbs-group-" + header->label, text);
            // Group headers take no selection, tooltip or click.
            continue;
        }
        const std::string& id = std::get<bbsdir::BbsEntryRow>(rows[i]).id;
        const bbsdir::BbsEntry* stored = bbs_row_entry(window, id);
        if (!stored) continue;  // gone since the rows were built: an empty row
        // Values are shown with the entry's override applied, while the protocol note below reads
        // the stored override itself.
        const bbsdir::BbsEntry e = bbsdir::apply_bbs_entry_override(*stored);
        const bool is_selected = selected && *selected == id;
        // The selected fill wins over hover, and hover is not shown while busy.
        if (is_selected) draw->AddRectFilled(at, ImVec2(left + width, top + row_height), kSelectedFill);
        else if (hovered && !busy) draw->AddRectFilled(at, ImVec2(left + width, top + row_height), kHoverFill);
        std::string host = e.host;
        // The new-address note takes the place of the protocol note when both apply.
        if (e.newer) host += "  (new address in list)";
        else if (stored->override.protocol) host += "  (your choice: " + *stored->override.protocol + ")";
        const std::string port = std::to_string(e.port);
        const std::string last = bbsdir::format_local_time(e.lastConnected);
        const std::array<std::string_view, 5> texts = {e.name, host, port, e.protocol, last};
        for (std::size_t c = 0; c < texts.size(); ++c) {
            const float column_left = left + 6 + kBbsColumns[c].start * w;
            const float x = column_left + (c == 0 ? 12.0f : 0.0f);
            // A column spans left + 6 + start·w to 6 before its end, and the name column is
            // indented 12 more. With w = 600, start 0.5 and width 0.2, it runs from left + 306 to
            // left + 420.
            const float right = column_left + kBbsColumns[c].width * w - 6.0f;
            row_text(draw, x, right, top, row_height, texts[c], kEntryText);
        }
        WidgetState state;
        state.hovered = hovered;
        state.clicked = pressed;
        state.checked = is_selected;
        record_last_item("bbs-row", "bbs-row-" + id, e.name, state);
        if (hovered && !busy && !e.description.empty()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
            ImGui::TextUnformatted(e.description.data(), e.description.data() + e.description.size());
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
        if (pressed) clicked = id;
        // A double-click also sets clicked, so the entry it opens is selected too.
        if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            clicked = id;
            double_clicked = id;
        }
    }
    ImGui::PopStyleVar();
}

void draw_bbs_entry_editor_grid(bbsdir::BbsEntryEditor& editor) {
    bbsdir::BbsEntry& e = editor.entry;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 6));
    const Grid grid({"Name", "Connection type", "Address", "Port", "User name", "Description"}, 10);
    grid.row("bbs-edit-name-label", "Name");
    text_input("bbs-edit-name", e.name, 300);
    grid.row("bbs-edit-protocol-label", "Connection type");
    ImGui::SetNextItemWidth(160);
    const bool opened = ImGui::BeginCombo("##bbs-edit-protocol", e.protocol.c_str());
    record_last_item("combo", "bbs-edit-protocol", e.protocol);
    if (opened) {
        for (const char* choice : kEditorProtocols) {
            if (selectable(std::string("bbs-edit-protocol-") + choice, choice, e.protocol == choice) &&
                e.protocol != choice) {
                e.protocol = choice;
                editor.port = app::port_field_for_protocol(editor.port, e.protocol);
            }
        }
        ImGui::EndCombo();
    }
    grid.row("bbs-edit-host-label", "Address");
    text_input("bbs-edit-host", e.host, 300);
    grid.row("bbs-edit-port-label", "Port");
    text_input("bbs-edit-port", editor.port, 80);
    grid.row("bbs-edit-user-label", "User name");
    text_input("bbs-edit-user", e.username, 220);
    grid.row("bbs-edit-description-label", "Description");
    // Three text lines plus the frame's top and bottom padding.
    text_input_multiline("bbs-edit-description", e.description, 300, ImGui::GetTextLineHeight() * 3 +
                                                                          ImGui::GetStyle().FramePadding.y * 2);
    ImGui::PopStyleVar();
}

void draw_bbs_lists_grid(std::vector<std::pair<std::string, std::string>>& rows, std::optional<std::size_t>& remove_row) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    const float start = ImGui::GetCursorPosX();
    // Fixed columns: names 170 wide and URLs 360 wide, each followed by an 8-pixel gap, so Address
    // starts at start + 178 and Remove at start + 546.
    const float address_x = start + 170 + 8, remove_x = address_x + 360 + 8;
    ImGui::PushFont(ui_font(UiFont::Bold));
    label("bbs-lists-name-head", "Name");
    ImGui::SameLine(address_x);
    label("bbs-lists-address-head", "Address (URL)");
    ImGui::PopFont();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string n = std::to_string(i);
        text_input("bbs-list-name-" + n, rows[i].first, 170);
        ImGui::SameLine(address_x);
        text_input("bbs-list-url-" + n, rows[i].second, 360);
        ImGui::SameLine(remove_x);
        // The index only records which row to remove; the caller removes it.
        if (button("bbs-list-remove-" + n, "Remove")) remove_row = i;
    }
    ImGui::PopStyleVar();
}

void draw_bbs_override_grid(std::string& telnet_port, std::string& username) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 6));
    const Grid grid({"Telnet port", "User name on this BBS"}, 10);
    grid.row("bbs-login-port-label", "Telnet port");
    text_input("bbs-login-port", telnet_port, 80);
    grid.row("bbs-login-user-label", "User name on this BBS");
    hinted_text_input("bbs-login-user", username, "Only for SSH", 220);
    ImGui::PopStyleVar();
}

}  // namespace tarnwick::ui
