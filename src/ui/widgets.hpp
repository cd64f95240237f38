// Our wrappers around ImGui's widgets. Each one draws its widget and, while a trace is being
// kept (the GUI tests keep one), records what it drew: its id, text, rectangle and state. The
// id is the stable name a test looks the widget up by; ImGui's own id is built from it.
#pragma once

#include "app/command_line.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ui {

struct WidgetState {
    bool hovered = false;
    bool held = false;      // pressed and not yet released
    bool clicked = false;   // activated in this frame
    bool checked = false;   // a ticked box, a selected row
    bool disabled = false;
    bool operator==(const WidgetState&) const = default;
};

struct TraceItem {
    std::string kind;  // "button", "label", "checkbox", "selectable", "text-input", "panel"...
    std::string id;
    std::string text;
    app::Rect rect;  // window points
    WidgetState state;
};

// The trace the wrappers append to, for the window whose frame is being drawn; none to keep no
// trace. The window sets it around each frame.
void set_widget_trace(std::vector<TraceItem>* trace);
bool widget_trace_on();
// Records the item ImGui drew last under `id` (for widgets drawn without our wrappers).
void record_last_item(std::string_view kind, std::string_view id, std::string_view text, WidgetState state = {});
// Records an area drawn by hand, such as a panel.
void record_area(std::string_view kind, std::string_view id, const app::Rect& rect, std::string_view text = {});

bool button(std::string_view id, std::string_view text, float width = 0, float height = 0, bool disabled = false);
void label(std::string_view id, std::string_view text);
bool checkbox(std::string_view id, std::string_view text, bool& value);
bool selectable(std::string_view id, std::string_view text, bool selected);
// A one-line text field; true when the text changed.
bool text_input(std::string_view id, std::string& text, float width = 0);
// A one-line field whose text is hidden (dots), with a grey hint while it is empty; the trace
// records the field without its text.
bool secret_input(std::string_view id, std::string& text, float width = 0, std::string_view hint = {});
// A one-line answer field, its text hidden when `hidden`; true when Enter was pressed in it.
bool answer_input(std::string_view id, std::string& text, float width, bool hidden);
// A text field of several lines, `width` by `height` points; true when the text changed.
bool text_input_multiline(std::string_view id, std::string& text, float width, float height);

// The borderless, unpadded, fixed window that holds a native window's whole content (`flags`
// add to the common ones); `end_host_window` closes it.
void begin_host_window(const char* id, const app::Rect& window, int flags = 0);
void end_host_window();

}  // namespace tarnwick::ui
