// What a terminal view asks the application to do after a frame, carried out in order.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace tarnwick::tab {

struct SendBytes {
    std::string bytes;
    bool operator==(const SendBytes&) const = default;
};
struct SendText {
    std::string text;
    bool operator==(const SendText&) const = default;
};
// Without text the application pastes the clipboard.
struct Paste {
    std::optional<std::string> text;
    bool operator==(const Paste&) const = default;
};
struct CopySelection {
    bool operator==(const CopySelection&) const = default;
};
struct CopyText {
    std::string text;
    bool operator==(const CopyText&) const = default;
};
struct SelectAll {
    bool operator==(const SelectAll&) const = default;
};
struct ClearScrollback {
    bool operator==(const ClearScrollback&) const = default;
};
struct Find {
    bool operator==(const Find&) const = default;
};
struct ButtonAction {
    std::string action;
    std::string value;
    bool operator==(const ButtonAction&) const = default;
};

using TerminalAction =
    std::variant<SendBytes, SendText, Paste, CopySelection, CopyText, SelectAll, ClearScrollback, Find, ButtonAction>;

}  // namespace tarnwick::tab
