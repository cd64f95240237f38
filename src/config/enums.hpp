// The fixed-choice settings of a saved session, with the names they are stored under and the
// labels the choice lists show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::config {

// X11's headers define None as a macro; only the platform files of the window layer include
// them, after every project header, and undefine it there.
enum class Protocol : std::uint8_t { Ssh2, Sftp, Telnet, Rlogin, LocalShell, Serial, Raw, Rdp };
enum class SshEngine : std::uint8_t { Builtin, OpenSsh };
enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : std::uint8_t { One, OnePointFive, Two };
enum class FlowControl : std::uint8_t { None, RtsCts, XonXoff };
enum class ResizeMode : std::uint8_t { SynchronizeGrid, ScaleFont, RetainGrid };
enum class CursorShape : std::uint8_t { Block, Underline, Bar };
enum class MousePaste : std::uint8_t { Middle, None, Right };
enum class ZmodemExisting : std::uint8_t { Rename, Overwrite, Skip };

// Per enumeration: `names` (stored variant names, declaration order), `labels` (choice-list
// texts) and `expected` (the list that an unknown-variant message gives).
template <class E>
struct EnumTable;

#define TARNWICK_ENUM_TABLE(E, N, EXPECTED, NAMES, LABELS)                    \
    template <>                                                               \
    struct EnumTable<E> {                                                     \
        static constexpr std::array<std::string_view, N> names = NAMES;       \
        static constexpr std::array<std::string_view, N> labels = LABELS;     \
        static constexpr std::string_view expected = EXPECTED;                \
    };
#define TARNWICK_LIST(...) {__VA_ARGS__}

TARNWICK_ENUM_TABLE(Protocol, 8,
    "one of `Ssh2`, `Sftp`, `Telnet`, `Rlogin`, `LocalShell`, `Serial`, `Raw`, `Rdp`",
    TARNWICK_LIST("Ssh2", "Sftp", "Telnet", "Rlogin", "LocalShell", "Serial", "Raw", "Rdp"),
    TARNWICK_LIST("SSH2", "SFTP", "Telnet", "RLogin", "Local Shell", "Serial", "Raw TCP", "RDP"))
TARNWICK_ENUM_TABLE(SshEngine, 2, "`Builtin` or `OpenSsh`",
    TARNWICK_LIST("Builtin", "OpenSsh"), TARNWICK_LIST("Built-in (libssh)", "OpenSSH client"))
TARNWICK_ENUM_TABLE(Parity, 5, "one of `None`, `Odd`, `Even`, `Mark`, `Space`",
    TARNWICK_LIST("None", "Odd", "Even", "Mark", "Space"),
    TARNWICK_LIST("None", "Odd", "Even", "Mark", "Space"))
TARNWICK_ENUM_TABLE(StopBits, 3, "one of `One`, `OnePointFive`, `Two`",
    TARNWICK_LIST("One", "OnePointFive", "Two"), TARNWICK_LIST("1", "1.5", "2"))
TARNWICK_ENUM_TABLE(FlowControl, 3, "one of `None`, `RtsCts`, `XonXoff`",
    TARNWICK_LIST("None", "RtsCts", "XonXoff"), TARNWICK_LIST("None", "RTS/CTS", "XON/XOFF"))
TARNWICK_ENUM_TABLE(ResizeMode, 3, "one of `SynchronizeGrid`, `ScaleFont`, `RetainGrid`",
    TARNWICK_LIST("SynchronizeGrid", "ScaleFont", "RetainGrid"),
    TARNWICK_LIST("Synchronize grid", "Scale font", "Retain grid"))
TARNWICK_ENUM_TABLE(CursorShape, 3, "one of `Block`, `Underline`, `Bar`",
    TARNWICK_LIST("Block", "Underline", "Bar"), TARNWICK_LIST("Block", "Underline", "Vertical bar"))
TARNWICK_ENUM_TABLE(MousePaste, 3, "one of `Middle`, `None`, `Right`",
    TARNWICK_LIST("Middle", "None", "Right"),
    TARNWICK_LIST("Middle button", "None", "Right button"))
TARNWICK_ENUM_TABLE(ZmodemExisting, 3, "one of `Rename`, `Overwrite`, `Skip`",
    TARNWICK_LIST("Rename", "Overwrite", "Skip"), TARNWICK_LIST("Rename", "Overwrite", "Skip"))

#undef TARNWICK_ENUM_TABLE
#undef TARNWICK_LIST

// X(snake_case_name, Type) for each of the nine enumerations, for code generated per one.
#define TARNWICK_PROFILE_ENUMERATIONS(X) \
    X(protocol, Protocol)                \
    X(ssh_engine, SshEngine)             \
    X(parity, Parity)                    \
    X(stop_bits, StopBits)               \
    X(flow_control, FlowControl)         \
    X(resize_mode, ResizeMode)           \
    X(cursor_shape, CursorShape)         \
    X(mouse_paste, MousePaste)           \
    X(zmodem_existing, ZmodemExisting)

template <class E>
constexpr std::size_t variant_count() {
    return EnumTable<E>::names.size();
}

// The name a variant is stored under ("OnePointFive", "LocalShell").
template <class E>
constexpr std::string_view variant_name(E value) {
    return EnumTable<E>::names[static_cast<std::size_t>(value)];
}

// The text a choice list shows for a variant ("1.5", "Built-in (libssh)"). For `Protocol`
// this is the display name.
template <class E>
constexpr std::string_view variant_label(E value) {
    return EnumTable<E>::labels[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match of a stored variant name; nothing for any other text.
template <class E>
constexpr std::optional<E> variant_from_name(std::string_view name) {
    const auto& names = EnumTable<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

// "SSH2", "Local Shell", "Raw TCP"...: how a protocol is shown and reported.
constexpr std::string_view protocol_display_name(Protocol p) { return variant_label(p); }

// The port a session of the protocol uses when its own port is 0; 0 when it has none.
constexpr std::uint16_t default_port(Protocol p) {
    constexpr std::array<std::uint16_t, 8> ports = {22, 22, 23, 513, 0, 0, 23, 3389};
    return ports[static_cast<std::size_t>(p)];
}

// The order in which protocols are offered in choice lists.
inline constexpr std::array<Protocol, 8> protocol_offer_order = {
    Protocol::Ssh2,   Protocol::Telnet, Protocol::Rlogin, Protocol::LocalShell,
    Protocol::Serial, Protocol::Raw,    Protocol::Sftp,   Protocol::Rdp};

// A protocol name typed by a person or taken from an outside list: trimmed, "raw" in any
// ASCII case, or a display name compared with ASCII case folded. Nothing when none matches.
std::optional<Protocol> parse_protocol_name(std::string_view text);

}  // namespace tarnwick::config
