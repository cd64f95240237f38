// Small drawing helpers the credential, key and button-bar windows share: the bold face of the
// window's atlas, coloured and dimmed labels, and a selectable whose visible text is outside
// text (a name from the settings), so it never meets ImGui's label parsing.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace tarnwick::ui {

// The shared bold face while in scope; nothing in a context whose atlas is another (the
// headless test contexts).
class ScopedBold {
public:
    ScopedBold();
    ~ScopedBold();
    ScopedBold(const ScopedBold&) = delete;
    ScopedBold& operator=(const ScopedBold&) = delete;

private:
    bool pushed_ = false;
};

ImVec4 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);
void coloured_label(std::string_view id, std::string_view text, const ImVec4& colour, bool wrap = false);
void bold_label(std::string_view id, std::string_view text);
void dimmed_label(std::string_view id, std::string_view text);
// ImGui 1.86 has no spinner: an arc that turns with the clock, one text line high. It turns
// only while frames come.
void spinner();
// A selectable row showing `text` as is ("a##b%n" whole), told apart by `index`.
bool text_selectable(std::string_view id, int index, std::string_view text, bool selected, float width = 0);

}  // namespace tarnwick::ui
