/*
 * Wraps ImGui widgets so each one takes a stable id apart from its visible text, and each one
 * appends a `TraceItem` (kind, id, text, rectangle, state) to the trace vector set through
 * `set_widget_trace`. Recording is off while that vector is null. Text fields edit a `std::string`
 * in place, and ImGui grows it through `grow_string`. The secret fields put asterisks or an empty
 * text in the trace. Combos and hinted fields draw their own text on the draw list, clipped to the
 * widget, and the window helpers wrap `Begin` with fixed flags and styles.
 */
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

namespace tarnwick::ui {

namespace {

// Not owned here; every `record_*` call returns at once while it is null.
std::vector<TraceItem>* active_trace = nullptr;

// ImGui's label: the visible text, then our id after "##" so equal texts stay apart.
std::string imgui_label(std::string_view id, std::string_view text) {
    // For example, id "ok" with text "OK" becomes "OK##ok": ImGui shows "OK" but hashes the whole
    // label, so two "OK" buttons with different ids do not collide.
    std::string out(text);
    out += "##";
    out += id;
    return out;
}

// Must run right after the widget, since every query here reads ImGui's last item.
WidgetState last_item_state(bool clicked, bool checked = false, bool disabled = false) {
    WidgetState s;
    s.hovered = ImGui::IsItemHovered();
    s.held = ImGui::IsItemActive();
    s.clicked = clicked;
    s.checked = checked;
    // Also disabled when drawn inside a disabled block (BeginDisabled) that the widget did not open.
    s.disabled = disabled || (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    return s;
}

}  // namespace

// ImGui calls this when the text outgrows the buffer it was given; the string is resized to the
// new length, and its data pointer is handed back as the buffer to keep editing.
int grow_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(std::size_t(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// Pass null to stop recording; the vector must outlive the frames that draw while it is set.
void set_widget_trace(std::vector<TraceItem>* trace) { active_trace = trace; }
bool widget_trace_on() { return active_trace != nullptr; }

void record_area(std::string_view kind, std::string_view id, const app::Rect& rect, std::string_view text) {
    if (!active_trace) return;
    active_trace->push_back({std::string(kind), std::string(id), std::string(text), rect, {}});
}

void record_last_item(std::string_view kind, std::string_view id, std::string_view text, WidgetState state) {
    if (!active_trace) return;
    // ImGui's min and max corners become x, y, width and height; an item from (10, 20) to (70, 44)
    // is recorded as {10, 20, 60, 24}.
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    active_trace->push_back(
        {std::string(kind), std::string(id), std::string(text), app::Rect{min.x, min.y, max.x - min.x, max.y - min.y}, state});
}

bool button(std::string_view id, std::string_view text, float width, float height, bool disabled) {
    // The disabled block wraps only this button, and the flag is passed on so the trace shows it
    // even though `EndDisabled` has already run.
    if (disabled) ImGui::BeginDisabled();
    bool clicked = ImGui::Button(imgui_label(id, text).c_str(), ImVec2(width, height));
    if (disabled) ImGui::EndDisabled();
    record_last_item("button", id, text, last_item_state(clicked, false, disabled));
    return clicked;
}

void label(std::string_view id, std::string_view text) {
    if (text.empty()) text = "";  // ImGui reads a null start as C text
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    record_last_item("label", id, text, last_item_state(false));
}

bool checkbox(std::string_view id, std::string_view text, bool& value) {
    bool clicked = ImGui::Checkbox(imgui_label(id, text).c_str(), &value);
    record_last_item("checkbox", id, text, last_item_state(clicked, value));
    return clicked;
}

bool selectable(std::string_view id, std::string_view text, bool selected) {
    bool clicked = ImGui::Selectable(imgui_label(id, text).c_str(), selected);
    record_last_item("selectable", id, text, last_item_state(clicked, selected));
    return clicked;
}

bool text_input(std::string_view id, std::string& text, float width) {
    if (width > 0) ImGui::SetNextItemWidth(width);
    std::string name = "##" + std::string(id);
    // ImGui is told the buffer holds capacity() + 1 bytes, the extra one for the terminator;
    // typing past that goes through `grow_string`.
    bool changed = ImGui::InputText(name.c_str(), text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                                    grow_string, &text);
    record_last_item("text-input", id, text, last_item_state(changed));
    return changed;
}

bool masked_input(std::string_view id, std::string& text, float width) {
    // Reserving 256 lets a secret of up to 255 bytes be typed without the string reallocating, so
    // no freed buffer is left holding part of it.
    if (text.capacity() < 256) text.reserve(256);
    if (width > 0) ImGui::SetNextItemWidth(width);
    std::string name = "##" + std::string(id);
    bool changed = ImGui::InputText(name.c_str(), text.data(), text.capacity() + 1,
                                    ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_Password, grow_string, &text);
    // The trace never carries the secret.
    record_last_item("text-input", id, std::string(text.size(), '*'), last_item_state(changed));
    return changed;
}

bool entry_field(std::string_view id, std::string& text, float width, bool masked) {
    if (masked && text.capacity() < 256) text.reserve(256);  // as masked_input: no copies left behind
    ImGui::SetNextItemWidth(width);
    const std::string name = "##" + std::string(id);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue;
    if (masked) flags |= ImGuiInputTextFlags_Password;
    const bool enter = ImGui::InputText(name.c_str(), text.data(), text.capacity() + 1, flags, grow_string, &text);
    WidgetState state = last_item_state(enter, masked);
    record_last_item("text-input", id, masked ? std::string(text.size(), '*') : text, state);
    return enter;
}

bool secret_input(std::string_view id, std::string& text, float width, std::string_view hint) {
    if (width > 0) ImGui::SetNextItemWidth(width);
    std::string name = "##" + std::string(id);
    const std::string hint_text(hint);
    bool changed = ImGui::InputTextWithHint(name.c_str(), hint_text.c_str(), text.data(), text.capacity() + 1,
                                            ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_Password,
                                            grow_string, &text);
    // The trace gets no text at all, not even the length.
    record_last_item("text-input", id, {}, last_item_state(changed));
    return changed;
}

bool answer_input(std::string_view id, std::string& text, float width, bool hidden) {
    if (width > 0) ImGui::SetNextItemWidth(width);
    std::string name = "##" + std::string(id);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue;
    if (hidden) flags |= ImGuiInputTextFlags_Password;
    const bool entered = ImGui::InputText(name.c_str(), text.data(), text.capacity() + 1, flags, grow_string, &text);
    // A hidden answer goes to the trace as an empty text; a shown one goes as typed.
    record_last_item("text-input", id, hidden ? std::string_view() : std::string_view(text), last_item_state(entered));
    return entered;
}

bool text_input_multiline(std::string_view id, std::string& text, float width, float height) {
    std::string name = "##" + std::string(id);
    bool changed = ImGui::InputTextMultiline(name.c_str(), text.data(), text.capacity() + 1, ImVec2(width, height),
                                             ImGuiInputTextFlags_CallbackResize, grow_string, &text);
    record_last_item("text-input", id, text, last_item_state(changed));
    return changed;
}

bool begin_titled_window(std::string_view id, std::string_view title, float width, bool* open, int flags) {
    // Equal minimum and maximum widths fix the width, while the height follows the content up to
    // any size.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, FLT_MAX));
    // With "###" the ImGui title is empty and the id stays fixed whatever `title` says; the title
    // is drawn by hand below.
    const std::string imgui_id = "###" + std::string(id);
    const bool visible = ImGui::Begin(imgui_id.c_str(), open,
                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                                          ImGuiWindowFlags_NoSavedSettings | flags);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImRect bar = window->TitleBarRect();
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Short of the close button when there is one.
    const float close = open ? ImGui::GetFontSize() + padding.x * 2 : 0;
    draw->PushClipRect(bar.Min, ImVec2(bar.Max.x - close, bar.Max.y), false);
    if (!title.empty())
        draw->AddText(ImVec2(bar.Min.x + padding.x, bar.Min.y + padding.y), ImGui::GetColorU32(ImGuiCol_Text),
                      title.data(), title.data() + title.size());
    draw->PopClipRect();
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // The whole window is recorded, title bar included.
    record_area("dialog", id, app::Rect{at.x, at.y, size.x, size.y}, title);
    return visible;
}

void begin_host_window(const char* id, const app::Rect& window, int flags) {
    ImGui::SetNextWindowPos(ImVec2(window.x, window.y));
    ImGui::SetNextWindowSize(ImVec2(window.w, window.h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground;
    // `Begin`'s result is not used, and `end_host_window` must follow in every case to call `End`
    // and pop the three style values pushed above.
    ImGui::Begin(id, nullptr, kFlags | flags);
}

void end_host_window() {
    ImGui::End();
    // Pops exactly the three style values pushed by `begin_host_window`.
    ImGui::PopStyleVar(3);
}

}  // namespace tarnwick::ui

namespace tarnwick::ui {

namespace {

const ImVec4 kHintColour(150 / 255.0f, 156 / 255.0f, 163 / 255.0f, 1.0f);

void draw_hint(const ImVec2& at, std::string_view hint) {
    if (hint.empty()) return;  // an empty view may hold no pointer, which ImGui would read as C text
    const ImGuiStyle& style = ImGui::GetStyle();
    // Kept inside the field, as a long hint in a short field would otherwise run past it.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Clips to the field just drawn, which is the last item here.
    draw->PushClipRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true);
    draw->AddText(ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y), ImGui::GetColorU32(kHintColour),
                  hint.data(), hint.data() + hint.size());
    draw->PopClipRect();
}

template <class T>
bool drag_scalar(std::string_view id, ImGuiDataType type, T& value, T min, T max, float width, float speed,
                 std::string_view suffix) {
    if (width > 0) ImGui::SetNextItemWidth(width);
    const std::string name = "##" + std::string(id);
    // U64 values use "%llu" and the others "%u", followed by the suffix, e.g. "%u px" for a suffix
    // of " px".
    const std::string format = (type == ImGuiDataType_U64 ? "%llu" : "%u") + std::string(suffix);
    // ImGui edits a copy, and the value is written back only on a change, clamped again to [min,
    // max].
    T shown = value;
    const bool changed = ImGui::DragScalar(name.c_str(), type, &shown, speed, &min, &max, format.c_str(),
                                           ImGuiSliderFlags_AlwaysClamp);
    if (changed) value = std::clamp(shown, min, max);
    // The trace records the stored value in decimal, without the suffix.
    record_last_item("drag", id, std::to_string(value), last_item_state(changed));
    return changed;
}

}  // namespace

bool password_input(std::string_view id, std::string& text, float width) {
    if (width > 0) ImGui::SetNextItemWidth(width);
    const std::string name = "##" + std::string(id);
    const bool changed = ImGui::InputText(name.c_str(), text.data(), text.capacity() + 1,
                                          ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_Password,
                                          grow_string, &text);
    // The trace never holds the secret itself.
    record_last_item("text-input", id, std::string(text.size(), '*'), last_item_state(changed));
    return changed;
}

bool hinted_input(std::string_view id, std::string& text, std::string_view hint, float width, float height) {
    // Taken before the field is drawn, so it is the field's top-left corner, where `draw_hint`
    // places the text inside the frame padding.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool changed = height > 0 ? text_input_multiline(id, text, width, height) : text_input(id, text, width);
    // The hint shows only while the field is empty and not being edited; `IsItemActive` still
    // refers to the field because nothing is drawn between.
    if (text.empty() && !ImGui::IsItemActive()) draw_hint(at, hint);
    return changed;
}

bool begin_combo(std::string_view id, std::string_view preview, float width, float max_list_height) {
    const std::string name = "##" + std::string(id);
    if (width > 0) ImGui::SetNextItemWidth(width);
    if (max_list_height > 0) ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, max_list_height));
    // ImGui gets an empty preview; the preview is drawn below, clipped short of the arrow square
    // (one frame height wide), and `std::max` keeps the clip width from going negative when the
    // field is narrower than the arrow.
    const bool opened = ImGui::BeginCombo(name.c_str(), "");
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float arrow = ImGui::GetFrameHeight();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(min, ImVec2(std::max(min.x, max.x - arrow), max.y), true);
    if (!preview.empty())
        draw->AddText(ImVec2(min.x + style.FramePadding.x, min.y + style.FramePadding.y), ImGui::GetColorU32(ImGuiCol_Text),
                  preview.data(), preview.data() + preview.size());
    draw->PopClipRect();
    // Whether the list is open goes in the trace's checked field.
    record_last_item("combo", id, preview, last_item_state(false, opened));
    return opened;
}

void end_combo() { ImGui::EndCombo(); }

bool combo_item(std::string_view id, std::size_t index, std::string_view text, bool selected) {
    // Pushing the index makes the shared "##item" label unique within the list.
    ImGui::PushID(static_cast<int>(index));
    const float line = ImGui::GetTextLineHeight();
    // One text line tall, with the text drawn at the row's top-left instead of through the label.
    const bool clicked = ImGui::Selectable("##item", selected, 0, ImVec2(0, line));
    const ImVec2 min = ImGui::GetItemRectMin();
    if (!text.empty())
        ImGui::GetWindowDrawList()->AddText(min, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
    ImGui::PopID();
    // When the list opens, keyboard navigation starts at the selected entry.
    if (selected) ImGui::SetItemDefaultFocus();
    // Ids are the combo id, a dash and the index, e.g. "theme-2".
    record_last_item("selectable", std::string(id) + "-" + std::to_string(index), text, last_item_state(clicked, selected));
    return clicked;
}

bool drag_value(std::string_view id, std::uint16_t& value, std::uint16_t min, std::uint16_t max, float width,
                float speed, std::string_view suffix) {
    return drag_scalar(id, ImGuiDataType_U16, value, min, max, width, speed, suffix);
}

bool drag_value(std::string_view id, std::uint32_t& value, std::uint32_t min, std::uint32_t max, float width,
                float speed, std::string_view suffix) {
    return drag_scalar(id, ImGuiDataType_U32, value, min, max, width, speed, suffix);
}

bool drag_value(std::string_view id, std::uint64_t& value, std::uint64_t min, std::uint64_t max, float width,
                float speed, std::string_view suffix) {
    return drag_scalar(id, ImGuiDataType_U64, value, min, max, width, speed, suffix);
}

bool slider_value(std::string_view id, float& value, float min, float max, float width, std::string_view suffix) {
    if (width > 0) ImGui::SetNextItemWidth(width);
    const std::string name = "##" + std::string(id);
    // "%.0f" shows whole numbers while the stored float keeps its fraction.
    const std::string format = "%.0f" + std::string(suffix);
    float shown = value;
    const bool changed = ImGui::SliderFloat(name.c_str(), &shown, min, max, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
    if (changed) value = std::clamp(shown, min, max);
    // The trace uses the shortest form of the stored value, e.g. 14 becomes "14" and 0.5 becomes
    // "0.5".
    record_last_item("slider", id, fmt::format("{:g}", value), last_item_state(changed));
    return changed;
}

bool radio(std::string_view id, std::string_view text, bool active) {
    const bool clicked = ImGui::RadioButton(imgui_label(id, text).c_str(), active);
    // Whether this choice is the active one goes in the trace's checked field.
    record_last_item("radio", id, text, last_item_state(clicked, active));
    return clicked;
}

}  // namespace tarnwick::ui
