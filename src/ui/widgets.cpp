#include "ui/widgets.hpp"

#include <imgui.h>

namespace tarnwick::ui {

namespace {

std::vector<TraceItem>* active_trace = nullptr;

// ImGui's label: the visible text, then our id after "##" so equal texts stay apart.
std::string imgui_label(std::string_view id, std::string_view text) {
    std::string out(text);
    out += "##";
    out += id;
    return out;
}

WidgetState last_item_state(bool clicked, bool checked = false, bool disabled = false) {
    WidgetState s;
    s.hovered = ImGui::IsItemHovered();
    s.held = ImGui::IsItemActive();
    s.clicked = clicked;
    s.checked = checked;
    s.disabled = disabled;
    return s;
}

int grow_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(std::size_t(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

}  // namespace

void set_widget_trace(std::vector<TraceItem>* trace) { active_trace = trace; }
bool widget_trace_on() { return active_trace != nullptr; }

void record_area(std::string_view kind, std::string_view id, const app::Rect& rect, std::string_view text) {
    if (!active_trace) return;
    active_trace->push_back({std::string(kind), std::string(id), std::string(text), rect, {}});
}

void record_last_item(std::string_view kind, std::string_view id, std::string_view text, WidgetState state) {
    if (!active_trace) return;
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    active_trace->push_back(
        {std::string(kind), std::string(id), std::string(text), app::Rect{min.x, min.y, max.x - min.x, max.y - min.y}, state});
}

bool button(std::string_view id, std::string_view text, float width, float height, bool disabled) {
    if (disabled) ImGui::BeginDisabled();
    bool clicked = ImGui::Button(imgui_label(id, text).c_str(), ImVec2(width, height));
    if (disabled) ImGui::EndDisabled();
    record_last_item("button", id, text, last_item_state(clicked, false, disabled));
    return clicked;
}

void label(std::string_view id, std::string_view text) {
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
    bool changed = ImGui::InputText(name.c_str(), text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                                    grow_string, &text);
    record_last_item("text-input", id, text, last_item_state(changed));
    return changed;
}

bool secret_input(std::string_view id, std::string& text, float width, std::string_view hint) {
    if (width > 0) ImGui::SetNextItemWidth(width);
    std::string name = "##" + std::string(id);
    const std::string hint_text(hint);
    bool changed = ImGui::InputTextWithHint(name.c_str(), hint_text.c_str(), text.data(), text.capacity() + 1,
                                            ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_Password,
                                            grow_string, &text);
    record_last_item("text-input", id, {}, last_item_state(changed));
    return changed;
}

bool answer_input(std::string_view id, std::string& text, float width, bool hidden) {
    if (width > 0) ImGui::SetNextItemWidth(width);
    std::string name = "##" + std::string(id);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue;
    if (hidden) flags |= ImGuiInputTextFlags_Password;
    const bool entered = ImGui::InputText(name.c_str(), text.data(), text.capacity() + 1, flags, grow_string, &text);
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

void begin_host_window(const char* id, const app::Rect& window, int flags) {
    ImGui::SetNextWindowPos(ImVec2(window.x, window.y));
    ImGui::SetNextWindowSize(ImVec2(window.w, window.h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground;
    ImGui::Begin(id, nullptr, kFlags | flags);
}

void end_host_window() {
    ImGui::End();
    ImGui::PopStyleVar(3);
}

}  // namespace tarnwick::ui
