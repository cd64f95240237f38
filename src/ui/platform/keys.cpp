/*
 * Translates between the program's key ids and GLFW key codes in both directions, and turns GLFW
 * modifier bits into the program's modifier set. Letters, digits and function keys are mapped by
 * their offset from the start of a range. Every other key goes through one table that is searched
 * linearly. A key id may appear in that table more than once, so keypad keys land on the same id
 * as their main keys.
 */
#include "ui/platform/window_events.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <array>
#include <utility>

namespace tarnwick::ui {

namespace {

using tab::KeyId;

// The first entry for a key id is its canonical GLFW key; keypad keys follow their main keys.
constexpr std::pair<KeyId, int> kKeys[] = {
    {KeyId::ArrowUp, GLFW_KEY_UP},          {KeyId::ArrowDown, GLFW_KEY_DOWN},
    {KeyId::ArrowLeft, GLFW_KEY_LEFT},      {KeyId::ArrowRight, GLFW_KEY_RIGHT},
    {KeyId::Escape, GLFW_KEY_ESCAPE},       {KeyId::Tab, GLFW_KEY_TAB},
    {KeyId::Backspace, GLFW_KEY_BACKSPACE}, {KeyId::Enter, GLFW_KEY_ENTER},
    {KeyId::Enter, GLFW_KEY_KP_ENTER},      {KeyId::Space, GLFW_KEY_SPACE},
    {KeyId::Insert, GLFW_KEY_INSERT},       {KeyId::Delete, GLFW_KEY_DELETE},
    {KeyId::Home, GLFW_KEY_HOME},           {KeyId::End, GLFW_KEY_END},
    {KeyId::PageUp, GLFW_KEY_PAGE_UP},      {KeyId::PageDown, GLFW_KEY_PAGE_DOWN},
    {KeyId::Comma, GLFW_KEY_COMMA},         {KeyId::Backslash, GLFW_KEY_BACKSLASH},
    {KeyId::Slash, GLFW_KEY_SLASH},         {KeyId::Slash, GLFW_KEY_KP_DIVIDE},
    {KeyId::OpenBracket, GLFW_KEY_LEFT_BRACKET}, {KeyId::CloseBracket, GLFW_KEY_RIGHT_BRACKET},
    {KeyId::Backtick, GLFW_KEY_GRAVE_ACCENT}, {KeyId::Minus, GLFW_KEY_MINUS},
    {KeyId::Minus, GLFW_KEY_KP_SUBTRACT},   {KeyId::Period, GLFW_KEY_PERIOD},
    {KeyId::Period, GLFW_KEY_KP_DECIMAL},   {KeyId::Plus, GLFW_KEY_KP_ADD},
    {KeyId::Equals, GLFW_KEY_EQUAL},        {KeyId::Equals, GLFW_KEY_KP_EQUAL},
    {KeyId::Semicolon, GLFW_KEY_SEMICOLON}, {KeyId::Quote, GLFW_KEY_APOSTROPHE},
};

}  // namespace

// Letters and digits assume that KeyId::A.. and KeyId::Num0.. run in the same order as GLFW's
// codes. Function key numbers above 25 have no GLFW code and give -1. For an id listed twice, the
// first table entry wins, so Enter gives GLFW_KEY_ENTER, never GLFW_KEY_KP_ENTER.
int glfw_key_of(KeyId key) {
    if (config::is_letter_key(key)) return GLFW_KEY_A + int(key) - int(KeyId::A);
    if (config::is_digit_key(key)) return GLFW_KEY_0 + int(key) - int(KeyId::Num0);
    if (unsigned n = config::function_key_number(key); n != 0) return n <= 25 ? GLFW_KEY_F1 + int(n) - 1 : -1;
    for (const auto& [id, code] : kKeys)
        if (id == key) return code;
    return -1;
}

// Keypad digits map onto the same Num0..Num9 ids as the main row, so the two directions are not
// inverse: KP_5 becomes Num5, and glfw_key_of(Num5) gives GLFW_KEY_5. Codes outside the ranges and
// the table give nullopt.
std::optional<KeyId> key_of_glfw(int code) {
    if (code >= GLFW_KEY_A && code <= GLFW_KEY_Z) return KeyId(int(KeyId::A) + code - GLFW_KEY_A);
    if (code >= GLFW_KEY_0 && code <= GLFW_KEY_9) return KeyId(int(KeyId::Num0) + code - GLFW_KEY_0);
    if (code >= GLFW_KEY_KP_0 && code <= GLFW_KEY_KP_9) return KeyId(int(KeyId::Num0) + code - GLFW_KEY_KP_0);
    if (code >= GLFW_KEY_F1 && code <= GLFW_KEY_F25) return config::function_key(unsigned(code - GLFW_KEY_F1) + 1);
    for (const auto& [id, glfw] : kKeys)
        if (glfw == code) return id;
    return std::nullopt;
}

tab::KeyModifiers modifiers_of_glfw(int mods) {
    tab::KeyModifiers m;
    // Control sets both ctrl and command, so code that tests either one sees the same key.
    m.ctrl = m.command = (mods & GLFW_MOD_CONTROL) != 0;
    m.shift = (mods & GLFW_MOD_SHIFT) != 0;
    m.alt = (mods & GLFW_MOD_ALT) != 0;
    m.super_key = (mods & GLFW_MOD_SUPER) != 0;
    return m;
}

}  // namespace tarnwick::ui
