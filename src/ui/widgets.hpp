// Our wrappers around ImGui's widgets. Each one draws its widget and, while a trace is being
// kept (the GUI tests keep one), records what it drew: its id, text, rectangle and state. The
// id is the stable name a test looks the widget up by; ImGui's own id is built from it.
#pragma once

#include "app/command_line.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiInputTextCallbackData;

namespace tarnwick::ui {

// The resize callback of a text field bound to a std::string (its user data).
int grow_string(ImGuiInputTextCallbackData* data);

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
// A one-line field that shows dots for a secret; its buffer is reserved large up front, so
// typing does not leave copies of the secret in freed memory.
bool masked_input(std::string_view id, std::string& text, float width = 0);
// A one-line text field that answers Enter: true when Enter was pressed in it. A masked field
// hides its characters, on the screen and in the trace.
bool entry_field(std::string_view id, std::string& text, float width, bool masked = false);
// A one-line field whose text is hidden (dots), with a grey hint while it is empty; the trace
// records the field without its text.
bool secret_input(std::string_view id, std::string& text, float width = 0, std::string_view hint = {});
// A one-line answer field, its text hidden when `hidden`; true when Enter was pressed in it.
bool answer_input(std::string_view id, std::string& text, float width, bool hidden);
// A text field of several lines, `width` by `height` points; true when the text changed.
bool text_input_multiline(std::string_view id, std::string& text, float width, float height);

// A one-line text field whose characters show as dots.
bool password_input(std::string_view id, std::string& text, float width = 0);
// A one-line or multi-line field (`height` above 0) with a grey hint drawn while it is empty;
// the hint is never stored.
bool hinted_input(std::string_view id, std::string& text, std::string_view hint, float width, float height = 0);

// A combo box showing `preview` (drawn as is: a "##" or "%" in a stored name is shown, never
// read); when it opens, its items follow and `end_combo` closes it. `max_list_height` 0: ImGui's.
bool begin_combo(std::string_view id, std::string_view preview, float width, float max_list_height = 0);
void end_combo();
// One item of an open combo box, told apart by `index`; true when clicked.
bool combo_item(std::string_view id, std::size_t index, std::string_view text, bool selected);

// A drag value that can only be dragged or typed within [min, max]; the stored value is written
// only when the user changes it, so an out-of-range stored value survives being looked at.
// `speed` is the change per point dragged; `suffix` follows the number (" lines").
bool drag_value(std::string_view id, std::uint16_t& value, std::uint16_t min, std::uint16_t max, float width = 0,
                float speed = 0.25f, std::string_view suffix = {});
bool drag_value(std::string_view id, std::uint32_t& value, std::uint32_t min, std::uint32_t max, float width = 0,
                float speed = 0.25f, std::string_view suffix = {});
bool drag_value(std::string_view id, std::uint64_t& value, std::uint64_t min, std::uint64_t max, float width = 0,
                float speed = 0.25f, std::string_view suffix = {});
// A slider from `min` to `max` that writes only on a user edit; the number shows as whole
// points followed by `suffix`.
bool slider_value(std::string_view id, float& value, float min, float max, float width, std::string_view suffix);

bool radio(std::string_view id, std::string_view text, bool active);

// A floating window `width` points wide and as high as its content (`flags` add to the common
// ones: no collapsing, no saved settings). ImGui would cut a title at "##", so the title bar's
// text is drawn here from `title` as it is and the window's id is fixed by `id` alone. Returns
// whether its content is drawn; always pair with ImGui::End.
bool begin_titled_window(std::string_view id, std::string_view title, float width, bool* open, int flags);

// The borderless, unpadded, fixed window that holds a native window's whole content (`flags`
// add to the common ones); `end_host_window` closes it.
void begin_host_window(const char* id, const app::Rect& window, int flags = 0);
void end_host_window();

}  // namespace tarnwick::ui
