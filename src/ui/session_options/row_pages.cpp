// The Highlighting and Key Mappings pages: tables of rows over one text of the profile, and the
// list-editor buttons at the end of each row.
#include "app/session_options/row_pages.hpp"
#include "app/app_state.hpp"
#include "config/colour.hpp"
#include "config/key_mapping.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/platform/window.hpp"
#include "ui/session_options/colour_button.hpp"
#include "ui/session_options/options_window.hpp"

#include <imgui.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::ui {

using app::OptionsPageId;

namespace {

// Size of the red notes.
constexpr float kNotePoints = 12.0f;
const ImVec4 kRedNote(180 / 255.0f, 45 / 255.0f, 40 / 255.0f, 1.0f);

ImFont* face(UiFont which) {
    ImFont* font = ui_font(which);
    return font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : nullptr;
}

// A 12-point red note. The window scale is reset afterwards so the following cells keep the normal
// size.
void red_note(const std::string& id, std::string_view text) {
    ImGui::SetWindowFontScale(kNotePoints / ImGui::GetFontSize());
    ImGui::PushStyleColor(ImGuiCol_Text, kRedNote);
    label(id, text);
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
}

// String-literal calls in this file take this exact const char* match over
// ui::tooltip(std::string_view). That tooltip is unwrapped, with no 360 limit.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// For example, row_id("keymap-key", 3) gives "keymap-key-3".
std::string row_id(std::string_view what, std::size_t i) { return std::string(what) + "-" + std::to_string(i); }

// A grid of four columns, 8 points apart with rows 6 apart, headed by `heads`.
bool begin_row_grid(const char* id, const std::array<const char*, 3>& heads) {
    // Padding of 4 and 3 on each side puts columns 8 apart and rows 6 apart. It is pushed only
    // around BeginTable.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 3));
    const bool open = ImGui::BeginTable(id, 4, ImGuiTableFlags_SizingFixedFit);
    ImGui::PopStyleVar();
    if (!open) return false;
    ImGui::TableNextRow();
    for (const char* head : heads) {
        ImGui::TableNextColumn();
        label(std::string(id) + "-head-" + head, head);
    }
    // The fourth column, for the list-editor buttons, gets no heading. The cursor is left there so
    // the next TableNextRow starts the body.
    ImGui::TableNextColumn();
    return true;
}

// The row's colour swatch: the colour, or grey when the text is none. A colour picked replaces
// the text by its "#rrggbb" form.
bool highlight_swatch(const std::string& id, std::string& colour_text) {
    // Text that does not parse shows as mid-grey (128, 128, 128). The text itself is changed only
    // by a pick.
    config::Colour colour = config::parse_colour(colour_text).value_or(config::Colour{128, 128, 128});
    if (!colour_button(id, "Choose highlight colour", colour)) return false;
    colour_text = colour_hex(colour);
    return true;
}

// Fills one table row. `changed` is only ever set, so it gathers edits across all rows for the
// page's finish step.
void highlight_row_cells(app::HighlightPageState& page, std::size_t i, std::optional<config::ListEditAction>& action,
                         bool& changed) {
    config::HighlightRow& row = page.rows[i];
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const std::string pattern_id = row_id("highlight-pattern", i);
    if (hinted_input(pattern_id, row.pattern, "word or pattern", 200)) changed = true;
    if (auto note = app::highlight_pattern_note(page, row)) {
        ImGui::SameLine();
        red_note(pattern_id + "-note", *note);
    }
    ImGui::TableNextColumn();
    // The swatch and the text box both edit row.colour. A pick shows up in the text next frame,
    // and typed text is parsed again next frame.
    if (highlight_swatch(row_id("highlight-swatch", i), row.colour)) changed = true;
    ImGui::SameLine();
    const std::string colour_id = row_id("highlight-colour", i);
    if (text_input(colour_id, row.colour, 78)) changed = true;
    if (auto note = app::colour_note(row.colour)) {
        ImGui::SameLine();
        red_note(colour_id + "-note", *note);
    }
    ImGui::TableNextColumn();
    // The checkbox has an empty label, and the column heading names it.
    if (checkbox(row_id("highlight-regex", i), "", row.regex)) changed = true;
    tooltip("The pattern is a regular expression");
    ImGui::TableNextColumn();
    list_editor_row("highlight", i, page.rows.size(), action);
}

// The Key cell: the button that records the row's chord, and what it records this frame.
void key_chord_button(OptionsPageFrame& f, app::KeyMappingPageState& page, std::size_t i, bool& changed) {
    config::KeyMappingRow& row = page.rows[i];
    const std::string id = row_id("keymap-key", i);
    // Only one row captures at a time, because capture_row is a single optional index.
    bool capturing = page.capture_row == i;
    std::string_view text = row.chord;
    // Three looks: capturing is oblique "Press a key…" on the active button colour, an empty chord
    // is a grey "Set key…" in the default font, and otherwise the chord shows in mono.
    ImFont* font = face(UiFont::Mono);
    if (capturing) {
        text = "Press a key…";
        font = face(UiFont::Oblique);
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    } else if (row.chord.empty()) {
        text = "Set key…";
        font = nullptr;
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    }
    ImGui::PushFont(font);
    const bool clicked = button(id, text, 130, 22);
    ImGui::PopFont();
    // Both branches above pushed exactly one colour, and chord and capture have not changed since,
    // so this pops what was pushed.
    if (capturing || row.chord.empty()) ImGui::PopStyleColor();
    tooltip("Click, then press the key combination; Escape cancels");
    // Clicking the capturing row stops the capture. Clicking another row moves the capture to that
    // row.
    if (clicked) page.capture_row = capturing ? std::nullopt : std::optional<std::size_t>(i);
    capturing = page.capture_row == i;
    if (capturing) {
        // The window hands this frame's keys to the capture rather than to the toolkit, so Tab
        // and the arrows do not move the focus away meanwhile.
        ImGui::SetKeyboardFocusHere(-1);
        // With no input list, an empty one is used, so the capture step still runs and keeps
        // waiting.
        std::vector<tab::InputEvent> none;
        const auto press = app::take_captured_key_press(f.input ? *f.input : none);
        const app::CaptureOutcome outcome = app::apply_captured_key(row, press);
        if (outcome == app::CaptureOutcome::Recorded) changed = true;
        // Any outcome except Waiting ends the capture, whether a key was recorded or not.
        if (outcome != app::CaptureOutcome::Waiting) page.capture_row.reset();
        capturing = page.capture_row == i;
    }
    if (row.chord.empty() && !capturing) {
        ImGui::SameLine();
        red_note(id + "-note", "Choose a key");
    }
}

void key_mapping_row_cells(OptionsPageFrame& f, app::KeyMappingPageState& page, std::size_t i,
                           std::optional<config::ListEditAction>& action, bool& changed) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    key_chord_button(f, page, i, changed);
    // The row is fetched after the key button, which may have written its chord.
    config::KeyMappingRow& row = page.rows[i];
    ImGui::TableNextColumn();
    const std::string action_id = row_id("keymap-action", i);
    // Each entry reads "<id> — <label>". Picking one stores only the id.
    if (begin_combo(action_id, app::action_combo_text(row.action), 120)) {
        for (std::size_t j = 0; j < config::BUTTON_ACTIONS.size(); ++j) {
            const config::ButtonActionInfo& info = config::BUTTON_ACTIONS[j];
            const std::string entry = std::string(info.id) + " — " + std::string(info.label);
            if (combo_item(action_id, j, entry, row.action == info.id)) {
                row.action = std::string(info.id);
                changed = true;
            }
        }
        end_combo();
    }
    ImGui::TableNextColumn();
    const std::string value_id = row_id("keymap-value", i);
    // Only actions that send something get an editable value.
    if (app::action_takes_value(row.action)) {
        if (hinted_input(value_id, row.value, "ls -la\\r", 150)) changed = true;
    } else {
        // Kept and written as it is, but not editable for an action that sends nothing.
        ImGui::BeginDisabled();
        ImGui::SetNextItemWidth(150);
        // The read-only InputText works on a copy, and the size of length + 1 leaves room for the
        // terminator. The recorded item still reports row.value, marked disabled.
        std::string shown = row.value;
        ImGui::InputText(("##" + value_id).c_str(), shown.data(), shown.size() + 1, ImGuiInputTextFlags_ReadOnly);
        ImGui::EndDisabled();
        WidgetState disabled;
        disabled.disabled = true;
        record_last_item("text-input", value_id, row.value, disabled);
    }
    ImGui::TableNextColumn();
    list_editor_row("keymap", i, page.rows.size(), action);
    // A problem with the row gets a further table row: the first cell is skipped and the note sits
    // under the Action column.
    if (auto reason = app::key_mapping_row_reason(row)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TableNextColumn();
        red_note(row_id("keymap-reason", i), *reason);
    }
}

}  // namespace

void list_editor_row(std::string_view list, std::size_t index, std::size_t count,
                     std::optional<config::ListEditAction>& action) {
    using config::ListEditKind;
    struct Button {
        const char* what;
        const char* tip;
        ListEditKind kind;
        bool enabled;
    };
    // For row 0 of 3, Move up is disabled; for row 2 of 3, Move down is disabled. Remove is always
    // enabled.
    const Button buttons[] = {
        {"up", "Move up", ListEditKind::MoveUp, index > 0},
        {"down", "Move down", ListEditKind::MoveDown, index + 1 < count},
        {"remove", "Remove", ListEditKind::Remove, true},
    };
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3, ImGui::GetStyle().ItemSpacing.y));
    bool first = true;
    for (const Button& b : buttons) {
        if (!first) ImGui::SameLine();
        first = false;
        const std::string id = std::string(list) + "-" + b.what + "-" + std::to_string(index);
        // The label is empty and the glyph is painted over the button afterwards. If more than one
        // button were clicked, the last one would win.
        if (button(id, "", 24, 22, !b.enabled)) action = config::ListEditAction{index, b.kind};
        tooltip(b.tip);
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        // Glyphs are centred on the rectangle of the button just drawn, and drawn grey when the
        // button is disabled.
        const float cx = (min.x + max.x) * 0.5f, cy = (min.y + max.y) * 0.5f;
        const ImU32 ink = b.enabled ? IM_COL32(55, 62, 70, 255) : IM_COL32(185, 185, 185, 255);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        switch (b.kind) {
        case ListEditKind::MoveUp:
            draw->AddTriangleFilled(ImVec2(cx, cy - 5), ImVec2(cx + 5.5f, cy + 3.5f), ImVec2(cx - 5.5f, cy + 3.5f), ink);
            break;
        case ListEditKind::MoveDown:
            draw->AddTriangleFilled(ImVec2(cx, cy + 5), ImVec2(cx + 5.5f, cy - 3.5f), ImVec2(cx - 5.5f, cy - 3.5f), ink);
            break;
        case ListEditKind::Remove:
            draw->AddLine(ImVec2(cx - 4.5f, cy - 4.5f), ImVec2(cx + 4.5f, cy + 4.5f), ink, 1.6f);
            draw->AddLine(ImVec2(cx - 4.5f, cy + 4.5f), ImVec2(cx + 4.5f, cy - 4.5f), ink, 1.6f);
            break;
        }
    }
    ImGui::PopStyleVar();
}

void highlighting_page(OptionsPageFrame& f) {
    options_page_header(OptionsPageId::Highlighting);
    app::HighlightPageState& page = f.state.option_row_pages.highlight;
    // The rows come from the page state, built over profile.keywords by the app layer.
    const std::vector<config::HighlightRow>& rows = app::highlight_rows(page, f.profile.keywords);
    bool changed = false;
    std::optional<config::ListEditAction> action;
    if (!rows.empty()) {
        if (begin_row_grid("highlight-grid", {"Pattern", "Colour", "Regex"})) {
            for (std::size_t i = 0; i < page.rows.size(); ++i) {
                // The per-row id keeps the widgets of equal rows apart.
                ImGui::PushID(static_cast<int>(i));
                highlight_row_cells(page, i, action, changed);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    } else {
        weak_note("highlight-empty", "No highlighting entries yet.");
    }
    // The edit is applied after the table, so the loop never sees rows shift or vanish mid-draw.
    if (action && config::apply_list_edit(page.rows, *action)) changed = true;
    gap(4);
    if (button("highlight-add", "Add entry")) {
        app::add_highlight_row(page);
        changed = true;
    }
    // Called every frame, with `changed` saying whether any row was added, edited, moved or
    // removed.
    app::finish_highlight_page(page, f.profile.keywords, changed);
    gap(6);
    options_note("highlight-note",
                 "The colour box takes #rgb, #rrggbb or red, green, yellow, blue, magenta, cyan, orange, gray, white, "
                 "black; the swatch opens a colour picker. Tick Regex to use a regular expression.");
    gap(6);
    check_row("keyword_case", "Case-sensitive", f.profile.keyword_case);
    check_row("keyword_whole", "Whole words only", f.profile.keyword_whole);
}

void key_mappings_page(OptionsPageFrame& f) {
    options_page_header(OptionsPageId::KeyMappings);
    app::KeyMappingPageState& page = f.state.option_row_pages.keymap;
    // The rows come from the page state, built over profile.keymap by the app layer.
    const std::vector<config::KeyMappingRow>& rows = app::key_mapping_rows(page, f.profile.keymap);
    bool changed = false;
    std::optional<config::ListEditAction> action;
    if (!rows.empty()) {
        if (begin_row_grid("keymap-grid", {"Key", "Action", "Text to send"})) {
            for (std::size_t i = 0; i < page.rows.size(); ++i) {
                ImGui::PushID(static_cast<int>(i));
                key_mapping_row_cells(f, page, i, action, changed);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    } else {
        weak_note("keymap-empty", "No key mappings yet.");
    }
    if (action) {
        // A move or removal shifts row indices, so any capture is dropped before the edit is
        // applied.
        page.capture_row.reset();
        if (config::apply_list_edit(page.rows, *action)) changed = true;
    }
    gap(4);
    if (button("keymap-add", "Add mapping")) {
        app::add_key_mapping_row(page);
        changed = true;
    }
    // Takes the whole state rather than only the page, and is told whether anything changed this
    // frame.
    app::finish_key_mapping_page(f.state, f.profile.keymap, changed);
    gap(6);
    options_note("keymap-note",
                 "Click the key button, then press the key combination (Escape cancels). A mapping wins over "
                 "Tarnwick's own function keys. Send and Send line values take the escapes \\r \\n \\t \\e \\xHH.");
}

}  // namespace tarnwick::ui
