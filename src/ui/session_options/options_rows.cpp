/*
 * Draws the pieces that the Session Options page bodies share: page-list labels and rows, page
 * headers, protocol notes, gaps, tooltips, the two-column label/field grid, and text, multiline,
 * checkbox, path and serial-device rows. Fonts are picked through face(), so a context that draws
 * with its own atlas keeps its default face. Every push of a font, colour, style var, wrap
 * position or window font scale is undone in reverse order before the helper returns. The path row
 * works over two frames: a Browse… click starts a chooser, and a later frame's call takes the
 * chosen path back by form, editor serial and field key before drawing the field.
 */
#include "app/chooser.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/icons.hpp"
#include "ui/platform/window.hpp"
#include "ui/session_options/options_window.hpp"

#include <imgui.h>

namespace tarnwick::ui {

namespace {

// Heading size, reached by scaling the window font: with a 13-point font the scale is 17 / 13 ≈
// 1.31.
constexpr float kHeadingPoints = 17.0f;
constexpr float kNotePoints = 12.0f;
// The brown ink of protocol_page_note.
const ImVec4 kProtocolNoteColour(130 / 255.0f, 95 / 255.0f, 40 / 255.0f, 1.0f);
// Packs an opaque colour in ImGui's 32-bit form; alpha is always 255.
constexpr std::uint32_t rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

// A face of the shared atlas, when this context draws with that atlas (a headless test's own
// atlas has only its default face).
ImFont* face(UiFont which) {
    ImFont* font = ui_font(which);
    // A font from another atlas yields null, which is handed to PushFont unchanged.
    return font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : nullptr;
}

// Each call must be matched by an ImGui::PopFont.
void push_face(UiFont which) { ImGui::PushFont(face(which)); }


}  // namespace

// Paints the icon and name straight into the draw list at the cursor and does not move the cursor,
// so the caller must reserve the space. Here that is the Dummy in draw_options_page_row.
void draw_options_page_label(std::string_view name, std::uint8_t icon, bool selected) {
    constexpr float kIcon = 18;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Rows scrolled out of the list are not painted: the icons are the list's dearest part.
    if (!ImGui::IsRectVisible(at, ImVec2(at.x + 150, at.y + kIcon))) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    paint_icon(draw, at.x, at.y, static_cast<IconKind>(icon), selected ? rgb(0, 100, 173) : rgb(96, 96, 96), kIcon);
    // Centres the text on the 18-point icon: with a 14-point line height the text starts 2 points
    // lower.
    const float text_top = at.y + (kIcon - ImGui::GetTextLineHeight()) * 0.5f;
    draw->AddText(ImVec2(at.x + kIcon + 6, text_top), selected ? rgb(0, 100, 173) : rgb(35, 35, 35), name.data(),
                  name.data() + name.size());
}

// Width shrinks 14 per level: level 0 is 150 wide, level 2 is 122.
void draw_options_page_row(std::string_view name, std::uint8_t level, std::uint8_t icon, bool selected) {
    const float width = 150.0f - 14.0f * level;
    draw_options_page_label(name, icon, selected);
    // Reserves the space that the label painted, so that the layout advances and there is an item
    // to record.
    ImGui::Dummy(ImVec2(width, 18));
    WidgetState state;
    state.checked = selected;
    // Records the row with `checked` equal to `selected`, so the selected page can be read back
    // from the recorded items.
    record_last_item("page-row", name, name, state);
}

void options_page_header(app::OptionsPageId page) {
    // The page id casts to an index into kOptionsPages.
    const app::OptionsPage& row = app::kOptionsPages[static_cast<std::size_t>(page)];
    push_face(UiFont::Bold);
    // Scales the bold face so the title comes out at 17 points. The scale is reset before the pop
    // so the description keeps the normal size.
    ImGui::SetWindowFontScale(kHeadingPoints / ImGui::GetFontSize());
    label("page-title", row.name);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    label("page-description", row.description);
    ImGui::PopStyleColor();
    // Gap adds ItemSpacing.y after it, so the space below the header is 12 plus the spacing.
    gap(12);
}

void protocol_page_note(const config::SessionProfile& profile, std::span<const config::Protocol> protocols,
                        std::string_view page_name) {
    const auto note = app::protocol_page_note(profile, protocols, page_name);
    // The app layer decides whether the page needs a note; with none, nothing is drawn and no gap
    // is left.
    if (!note) return;
    push_face(UiFont::Oblique);
    ImGui::PushStyleColor(ImGuiCol_Text, kProtocolNoteColour);
    // A wrap position of 0 wraps at the right edge of the window.
    ImGui::PushTextWrapPos(0.0f);
    label("protocol-note", *note);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    gap(8);
}

void options_note(std::string_view id, std::string_view text) { weak_note(id, text); }

// Dummy is an item, so ImGui adds ItemSpacing.y after it. The real gap is `points` plus the
// spacing.
void gap(float points) { ImGui::Dummy(ImVec2(0, points)); }

void tooltip(std::string_view text) {
    // AllowWhenDisabled lets a greyed-out row still explain itself.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    // Wraps at 360 from the tooltip's left edge.
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool begin_options_grid(const char* id, float row_gap) {
    // Padding of 7 on each side puts columns 14 apart, and half of row_gap above and below puts
    // rows row_gap apart. The default of 9 gives 4.5 each way. Only BeginTable needs the padding
    // pushed, so it is popped at once.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7, row_gap * 0.5f));
    const bool open = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit);
    ImGui::PopStyleVar();
    // Call end_options_grid only when this returns true.
    return open;
}

void end_options_grid() { ImGui::EndTable(); }

void grid_label(std::string_view id, std::string_view text) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // Lowers the label to the framed field's text line so the two line up.
    ImGui::AlignTextToFramePadding();
    label(std::string(id) + "-label", text);
    // Leaves the cursor in the field cell for the caller's widget.
    ImGui::TableNextColumn();
}

void grid_text_row(std::string_view key, std::string_view label_text, std::string& text, std::string_view hint,
                   float width) {
    grid_label(key, label_text);
    hinted_input(key, text, hint, width);
}

void multiline_field(std::string_view key, std::string_view label_text, std::string& text, std::string_view hint) {
    label(std::string(key) + "-label", label_text);
    push_face(UiFont::Mono);
    // Four text lines plus top and bottom frame padding: a 14-point line with 3 points of padding
    // gives 62.
    const float height = ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2;
    hinted_input(key, text, hint, 440, height);
    ImGui::PopFont();
    gap(6);
}

void check_row(std::string_view key, std::string_view label_text, bool& value, bool enabled) {
    // Disabling greys out and blocks the checkbox. `value` is left as it is.
    if (!enabled) ImGui::BeginDisabled();
    checkbox(key, label_text, value);
    if (!enabled) ImGui::EndDisabled();
}

void path_field_row(OptionsPageFrame& frame, std::string_view key, std::string_view label_text, std::string& path,
                    PathKind kind, float field_width, std::string_view hint) {
    const std::uint64_t serial = frame.state.options_editor.serial;
    // A choice is taken only when the form, this editor's serial and this key all match. An empty
    // list leaves the path untouched, and otherwise the first path wins.
    if (auto chosen = app::take_form_choice(frame.state, app::ChooserForm::SessionOptions, serial, key);
        chosen && !chosen->empty())
        path = chosen->front();
    ImGui::AlignTextToFramePadding();
    label(std::string(key) + "-label", label_text);
    ImGui::SameLine();
    hinted_input(key, path, hint, field_width);
    ImGui::SameLine();
    const std::string browse_id = std::string(key) + "-browse";
    // The Browse… button is disabled while any chooser is busy. Without a click, nothing more is
    // done this frame.
    if (!button(browse_id, "Browse…", 0, 0, app::chooser_busy(frame.state))) return;
    app::PendingChooser request;
    request.purpose = app::ChooserPurpose::FormField;
    request.form = app::ChooserForm::SessionOptions;
    request.serial = serial;
    request.field = std::string(key);
    app::FileDialog dialog;
    std::string_view title = label_text;
    // The chooser title drops a trailing colon: "Log file:" becomes "Log file".
    if (title.ends_with(':')) title.remove_suffix(1);
    dialog.title = std::string(title);
    // OpenFile keeps Open. Only a save chooser proposes a name.
    app::ChooserKind chooser = app::ChooserKind::Open;
    if (kind == PathKind::Folder) chooser = app::ChooserKind::Folder;
    else if (kind == PathKind::SaveFile) {
        chooser = app::ChooserKind::Save;
        dialog.proposed_name = "session.log";
    }
    app::start_chooser(frame.state, frame.toolkit, std::move(request), chooser, dialog);
}

void serial_device_field(std::string& device, const std::vector<std::string>& ports) {
    // Both the text field and the detected-ports combo edit the same `device` string.
    hinted_input("device", device, "/dev/ttyUSB0", 190);
    ImGui::SameLine();
    serial_device_combo("serial-ports", ports, device, 90);
}

void header_only_page(app::OptionsPageId page) { options_page_header(page); }

}  // namespace tarnwick::ui
