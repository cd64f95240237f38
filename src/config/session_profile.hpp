// One saved session: every setting that decides how it connects, looks, behaves, logs and
// transfers files.
#pragma once

#include "config/colour.hpp"
#include "config/enums.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::config {

// The member types by kind; the kind names also pick the JSON reader and writer of a member.
using FieldType_string = std::string;
using FieldType_bool = bool;
using FieldType_u8 = std::uint8_t;
using FieldType_u16 = std::uint16_t;
using FieldType_u32 = std::uint32_t;
using FieldType_u64 = std::uint64_t;
using FieldType_usize = std::uint64_t;  // a count named "usize" in reading errors
using FieldType_f32 = float;
using FieldType_colour = Colour;
using FieldType_optional_colour = std::optional<Colour>;
using FieldType_protocol = Protocol;
using FieldType_ssh_engine = SshEngine;
using FieldType_parity = Parity;
using FieldType_stop_bits = StopBits;
using FieldType_flow_control = FlowControl;
using FieldType_resize_mode = ResizeMode;
using FieldType_cursor_shape = CursorShape;
using FieldType_mouse_paste = MousePaste;
using FieldType_zmodem_existing = ZmodemExisting;

// Used as the default of `word_delimiters`. Written in C++ escapes, `\\` stands for one backslash
// and `\"` for one double quote, so the set holds space, backtick, `~!@#$%^&*()+=:;,?`, the
// brackets `[]{}`, `|`, backslash, double quote and single quote. Characters outside it, such as
// '-', '.', '/' and '_', are not delimiters by default.
inline constexpr std::string_view kDefaultWordDelimiters = " `~!@#$%^&*()+=:;,?[]{}|\\\"'";
// The default of `font_size`, stored as a float because the `f32` kind maps to float.
inline constexpr float kDefaultFontSize = 14.0f;

// X(kind, key, default) for every member, in declaration order, which is also the order of
// both JSON text forms and of the array form. `upload_dir` and `download_dir` depend on the
// home folder; `default_profile` fills them.
#define TARNWICK_SESSION_PROFILE_FIELDS(X)                                      \
    X(u64, id, 0)                                                               \
    X(string, uid, "")                                                          \
    X(u64, modified, 0)                                                         \
    X(string, name, "")                                                         \
    X(string, folder, "Sessions")                                               \
    X(string, description, "")                                                  \
    X(protocol, protocol, Protocol::Ssh2)                                       \
    X(string, hostname, "")                                                     \
    X(u16, port, 22)                                                            \
    X(string, username, "")                                                     \
    X(ssh_engine, ssh_engine, SshEngine::Builtin)                               \
    X(string, known_hosts_file, "")                                             \
    X(bool, ssh_ignore_config, false)                                           \
    X(string, identity_file, "")                                                \
    X(string, certificate_file, "")                                             \
    X(string, auth_order, "publickey,keyboard-interactive,password")            \
    X(string, proxy_jump, "")                                                   \
    X(string, proxy_command, "")                                                \
    X(bool, agent_forward, false)                                               \
    X(bool, compression, false)                                                 \
    X(bool, gssapi, false)                                                      \
    X(bool, gssapi_delegate, false)                                             \
    X(string, kex, "")                                                          \
    X(string, ciphers, "")                                                      \
    X(string, macs, "")                                                         \
    X(string, host_algorithms, "")                                              \
    X(string, ssh_options, "")                                                  \
    X(bool, fips_algorithms, false)                                             \
    X(bool, request_pty, true)                                                  \
    X(string, forwards, "")                                                     \
    X(bool, no_shell, false)                                                    \
    X(bool, x11, false)                                                         \
    X(bool, x11_trusted, false)                                                 \
    X(string, shell, "")                                                        \
    X(string, shell_args, "")                                                   \
    X(string, working_directory, "")                                            \
    X(string, environment, "")                                                  \
    X(string, device, "")                                                       \
    X(u32, baud, 38400)                                                         \
    X(u8, data_bits, 8)                                                         \
    X(parity, parity, Parity::None)                                             \
    X(stop_bits, stop_bits, StopBits::One)                                      \
    X(flow_control, flow, FlowControl::None)                                    \
    X(u32, break_ms, 250)                                                       \
    X(bool, naws, true)                                                         \
    X(bool, telnet_sga, true)                                                   \
    X(bool, bare_cr, false)                                                     \
    X(string, rlogin_client_user, "")                                           \
    X(string, rlogin_credential, "")                                            \
    X(u32, rlogin_speed, 115200)                                                \
    X(string, rdp_domain, "")                                                   \
    X(string, rdp_credential, "")                                               \
    X(bool, rdp_fit, true)                                                      \
    X(u16, rdp_width, 1280)                                                     \
    X(u16, rdp_height, 800)                                                     \
    X(bool, rdp_clipboard, true)                                                \
    X(bool, rdp_ignore_certificate, false)                                      \
    X(bool, rdp_external, false)                                                \
    X(string, rdp_program, "")                                                  \
    X(string, pre_connect, "")                                                  \
    X(string, remote_command, "")                                               \
    X(string, expect_send, "")                                                  \
    X(bool, initial_cr, false)                                                  \
    X(string, logon_script, "")                                                 \
    X(string, terminal_type, "xterm-256color")                                  \
    X(bool, ansi_bbs, false)                                                    \
    X(bool, ice_colours, false)                                                 \
    X(u16, rows, 24)                                                            \
    X(u16, columns, 80)                                                         \
    X(usize, scrollback, 500)                                                   \
    X(resize_mode, resize_mode, ResizeMode::SynchronizeGrid)                    \
    X(bool, allow_alternate, true)                                              \
    X(bool, line_wrap, true)                                                    \
    X(bool, vga_font, false)                                                    \
    X(string, font_family, "")                                                  \
    X(f32, font_size, kDefaultFontSize)                                         \
    X(colour, foreground, (Colour{0, 0, 0}))                                    \
    X(colour, background, (Colour{255, 255, 255}))                              \
    X(optional_colour, cursor_color, std::nullopt)                              \
    X(cursor_shape, cursor_shape, CursorShape::Block)                           \
    X(bool, cursor_blink, true)                                                 \
    X(string, encoding, "UTF-8")                                                \
    X(string, tab_title, "")                                                    \
    X(bool, local_echo, false)                                                  \
    X(bool, translate_cr, false)                                                \
    X(bool, strip_high_bit, false)                                              \
    X(bool, ignore_title, false)                                                \
    X(bool, allow_osc52, false)                                                 \
    X(bool, ignore_bracketed, false)                                            \
    X(bool, backspace_delete, true)                                             \
    X(bool, delete_backspace, false)                                            \
    X(bool, bbs_keys, false)                                                    \
    X(bool, copy_hotkeys, false)                                                \
    X(bool, fn_keys_remote, false)                                              \
    X(string, word_delimiters, std::string(kDefaultWordDelimiters))                    \
    X(bool, copy_on_select, false)                                              \
    X(mouse_paste, mouse_paste, MousePaste::Middle)                             \
    X(bool, scroll_on_output, true)                                             \
    X(bool, scroll_on_key, true)                                                \
    X(u32, line_delay_ms, 0)                                                    \
    X(u32, char_delay_ms, 0)                                                    \
    X(string, paste_prompt, "")                                                 \
    X(u32, paste_wait_ms, 10000)                                                \
    X(string, answerback, "")                                                   \
    X(bool, audio_bell, false)                                                  \
    X(bool, visual_bell, true)                                                  \
    X(bool, auto_reconnect, false)                                              \
    X(u32, reconnect_seconds, 5)                                                \
    X(bool, close_on_disconnect, false)                                         \
    X(bool, clear_on_disconnect, false)                                         \
    X(u32, keepalive_seconds, 60)                                               \
    X(string, idle_string, "")                                                  \
    X(u32, idle_seconds, 300)                                                   \
    X(string, keywords, "")                                                     \
    X(bool, keyword_case, false)                                                \
    X(bool, keyword_whole, false)                                               \
    X(string, keymap, "")                                                       \
    X(bool, log_on_connect, false)                                              \
    X(string, log_path, "")                                                     \
    X(bool, log_raw, false)                                                     \
    X(bool, log_append, true)                                                   \
    X(bool, log_timestamp, false)                                               \
    X(bool, log_rotate, false)                                                  \
    X(string, log_line_prefix, "")                                              \
    X(string, log_connect, "")                                                  \
    X(string, log_disconnect, "")                                               \
    X(string, button_bar, "")                                                   \
    X(string, upload_dir, "")                                                   \
    X(string, download_dir, "")                                                 \
    X(string, sftp_remote, "")                                                  \
    X(bool, disable_zmodem, false)                                              \
    X(zmodem_existing, zmodem_existing, ZmodemExisting::Rename)                 \
    X(u16, modem_packet, 1024)

// Every member comes from the list above, so a default-constructed profile already holds every
// listed default; only the two folders wait for `default_profile`. The defaulted `==` compares
// every member in order, ids, uid and `modified` included. `font_size` is compared as a float,
// exactly, so a NaN size never compares equal, not even with itself.
struct SessionProfile {
// `X(u16, port, 22)` becomes `FieldType_u16 port = 22;`, which is a std::uint16_t set to 22. A new
// kind therefore needs its own `FieldType_` alias before any member can use it. Defaults that
// contain commas, like `(Colour{0, 0, 0})`, are wrapped in parentheses in the list. Without them
// the preprocessor would split the default into extra macro arguments.
#define TARNWICK_DECLARE_FIELD(kind, key, def) FieldType_##kind key = def;
    // Member order is list order, which is also the order the defaulted `==` compares members in.
    TARNWICK_SESSION_PROFILE_FIELDS(TARNWICK_DECLARE_FIELD)
#undef TARNWICK_DECLARE_FIELD

    bool operator==(const SessionProfile&) const = default;
};

// Member numbers 0..132 in declaration order.
enum class ProfileField : std::uint8_t {
// Each entry becomes a bare enumerator numbered from 0, so `id` is 0, `uid` is 1, `modified` is 2
// and so on. Inserting a member into the list shifts the number of every member after it. The
// std::uint8_t base leaves room for at most 256 members.
#define TARNWICK_FIELD_ENUMERATOR(kind, key, def) key,
    // Uses the same list as the struct and the key table, so a member, its ProfileField and its
    // key always share one position.
    TARNWICK_SESSION_PROFILE_FIELDS(TARNWICK_FIELD_ENUMERATOR)
#undef TARNWICK_FIELD_ENUMERATOR
};

// Written by hand rather than counted from the list. If it ran below the list's length, the key
// table's initializer would not compile. If it ran above, the table would end in empty keys. The
// static_assert in the source file checks this count against `modem_packet`'s number, so it
// catches a mismatch only while `modem_packet` stays last.
inline constexpr std::size_t kSessionProfileFieldCount = 133;

// The 133 keys in declaration order.
extern const std::string_view kSessionProfileKeys[kSessionProfileFieldCount];

// The member a key names: exact, byte for byte; nothing for every other text.
std::optional<ProfileField> match_session_profile_key(std::string_view key);

// The home folder of the profile defaults: HOME when set (even empty), else USERPROFILE
// when set; nothing otherwise.
std::optional<std::string> profile_home_folder();

// Every member at its default; `upload_dir` is the home folder and `download_dir` its
// "Downloads" folder (both empty without a home folder). Reads the environment each call.
SessionProfile default_profile();

// Sets the twelve members of the BBS preset; every other member keeps its value.
void apply_bbs_preset(SessionProfile& profile);

// `tab_title` trimmed of Unicode white space when anything is left, else `name` as stored.
std::string profile_display_title(const SessionProfile& profile);

// An independent copy equal in every member (ids, uid and modified time included).
SessionProfile clone_session_profile(const SessionProfile& profile);

}  // namespace tarnwick::config
