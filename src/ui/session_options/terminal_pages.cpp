// The pages under Terminal, and File Transfer: how the terminal looks, reads keys and data,
// behaves when the connection changes, logs, and moves files.
#include "app/session_options/terminal_pages.hpp"
#include "ui/dialogs/dialog_faces.hpp"
#include "ui/platform/window.hpp"
#include "ui/session_options/colour_button.hpp"
#include "ui/session_options/options_window.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <string>

namespace tarnwick::ui {

using app::OptionsPageId;
using config::Colour;

namespace {

constexpr std::uint32_t packed(const Colour& c) { return IM_COL32(c.r, c.g, c.b, 255); }

// A label that starts a row of fields drawn on the same line after it.
void row_label(std::string_view id, std::string_view text) {
    ImGui::AlignTextToFramePadding();
    label(std::string(id) + "-label", text);
    ImGui::SameLine();
}

ImFont* mono_face() {
    ImFont* font = ui_font(UiFont::Mono);
    return font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : ImGui::GetFont();
}

// Label, swatch and the colour as "#RRGGBB"; the swatch's id and window follow the label.
void colour_row(std::string_view label_text, Colour& colour) {
    const std::string id = app::colour_row_id(label_text);
    row_label(id, label_text);
    colour_button(id, app::colour_window_title(label_text), colour);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    label(id + "-text", app::colour_row_text(colour));
}

// A framed box of the background colour with the sample lines and the cursor as the session
// would show them, at `size` points. It does not blink.
void appearance_preview(float size, const Colour& text, const Colour& background, const std::optional<Colour>& cursor,
                        config::CursorShape shape, bool blink) {
    constexpr float kMargin = 12;
    ImFont* font = mono_face();
    const float line = size * 1.3f;
    const float width = std::max(200.0f, ImGui::GetContentRegionAvail().x);
    const float height = std::max(80.0f, kMargin * 2 + line * 3);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + width, at.y + height);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, end, packed(background));
    draw->AddRect(at, end, IM_COL32(185, 185, 185, 255), 0.0f, 0, 1.0f);
    auto put = [&](float x, float y, std::string_view s) {
        draw->AddText(font, size, ImVec2(x, y), packed(text), s.data(), s.data() + s.size());
        return font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
    };
    float x = at.x + kMargin, y = at.y + kMargin;
    put(x, y, "user@server:~$ ls -la");
    y += line;
    put(x, y, "Documents   Downloads   projects");
    y += line;
    x += put(x, y, "Cursor:") + size * 0.4f;
    const float cell_w = size * 0.65f;
    const std::uint32_t fill = packed(cursor.value_or(text));
    switch (shape) {
    case config::CursorShape::Block: draw->AddRectFilled(ImVec2(x, y), ImVec2(x + cell_w, y + size), fill); break;
    case config::CursorShape::Underline:
        draw->AddRectFilled(ImVec2(x, y + size - 2.5f), ImVec2(x + cell_w, y + size), fill);
        break;
    case config::CursorShape::Bar: draw->AddRectFilled(ImVec2(x, y), ImVec2(x + 2, y + size), fill); break;
    }
    put(x + cell_w + size * 0.4f, y, blink ? "Blinking" : "Steady");
    ImGui::Dummy(ImVec2(width, height));
    record_area("preview", "appearance-preview", app::Rect{at.x, at.y, width, height}, fmt::format("{:g}", size));
}

// A box filled with the style's frame colour around what `body` draws, 6 points inside it.
template <class Body>
void framed_box(Body body) {
    constexpr float kMargin = 6;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x + kMargin, at.y + kMargin));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 2 * kMargin);
    body();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const ImVec2 end(ImGui::GetItemRectMax().x + kMargin, ImGui::GetItemRectMax().y + kMargin);
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(at, ImVec2(std::max(end.x, at.x + ImGui::GetContentRegionAvail().x), end.y),
                        ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(at.x, end.y));
    ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace

void terminal_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    options_page_header(OptionsPageId::Terminal);
    if (auto note = app::terminal_page_note(p.protocol)) {
        label("terminal-note", *note);
        gap(6);
    }
    if (begin_options_grid("terminal-grid")) {
        grid_label("terminal_type", "Terminal type:");
        choice_box("terminal-type", 170, app::make_choice_entries(app::kTerminalTypes), p.terminal_type);
        grid_label("columns", "Columns:");
        drag_value("columns", p.columns, std::uint16_t{10}, std::uint16_t{1000}, 120);
        grid_label("rows", "Rows:");
        drag_value("rows", p.rows, std::uint16_t{2}, std::uint16_t{500}, 120);
        grid_label("scrollback", "Scrollback:");
        drag_value("scrollback", p.scrollback, std::uint64_t{0}, std::uint64_t{1000000}, 160, 100.0f, " lines");
        grid_label("resize_mode", "When the window resizes:");
        choice_box("resize-mode", 170, app::resize_mode_choices(), p.resize_mode);
        end_options_grid();
    }
    options_note("resize-note", app::resize_mode_note(p.resize_mode));
    gap(10);
    check_row("ansi_bbs", "ANSI-BBS emulation (DOS ANSI.SYS screen: bold = bright, blink, CP437 symbols)", p.ansi_bbs);
    // Left editable while it is on, so that it can be turned off after ANSI-BBS was.
    check_row("ice_colours", "iCE colours (blink gives a bright background)", p.ice_colours,
              p.ansi_bbs || p.ice_colours);
    check_row("allow_alternate", "Allow the alternate screen", p.allow_alternate);
    check_row("line_wrap", "Wrap long terminal lines", p.line_wrap);
    gap(8);
    if (button("use-bbs", "Use BBS settings")) config::apply_bbs_preset(p);
    tooltip("CP437, ANSI-BBS, VGA font, 80×25 scaled, BBS keys");
}

void appearance_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    options_page_header(OptionsPageId::Appearance);
    colour_row("Text color:", p.foreground);
    colour_row("Background color:", p.background);
    bool separate = p.cursor_color.has_value();
    if (checkbox("separate-cursor", "Separate cursor colour", separate)) app::set_separate_cursor_colour(p, separate);
    if (p.cursor_color) colour_row("Cursor color:", *p.cursor_color);
    gap(8);
    check_row("vga_font", "Use the built-in VGA font (8×16 bitmap, for BBSes)", p.vga_font);
    row_label("font_family", "Font family:");
    if (p.vga_font) ImGui::BeginDisabled();
    hinted_input("font_family", p.font_family, "default monospace", 200);
    if (p.vga_font) ImGui::EndDisabled();
    row_label("font_size", "Terminal font size:");
    slider_value("font_size", p.font_size, 6, 48, 200, " px");
    row_label("cursor_shape", "Cursor style:");
    choice_box("cursor-shape", 140, app::cursor_shape_choices(), p.cursor_shape);
    ImGui::SameLine();
    check_row("cursor_blink", "Blink cursor", p.cursor_blink);
    row_label("encoding", "Character encoding:");
    choice_box("encoding", 140, app::make_choice_entries(app::kCharacterSets), p.encoding);
    row_label("tab_title", "Tab title:");
    hinted_input("tab_title", p.tab_title, "blank = session name", 220);
    gap(10);
    bold_label("preview-label", "Preview");
    appearance_preview(app::preview_font_size(p.font_size), p.foreground, p.background, p.cursor_color,
                       p.cursor_shape, p.cursor_blink);
    gap(8);
    auto use = [&](const app::ColourPreset& preset) {
        p.foreground = preset.foreground;
        p.background = preset.background;
    };
    if (button("light-colours", "Use light terminal colors")) use(app::kLightColours);
    ImGui::SameLine();
    if (button("dark-colours", "Use dark terminal colors")) use(app::kDarkColours);
}

void input_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    app::clamp_input_page(p);
    // The baseline of several sessions is brought to the same bounds in the same frame.
    if (auto& editor = f.state.options_editor; &p == &editor.profile && editor.baseline)
        app::clamp_input_page(*editor.baseline);
    options_page_header(OptionsPageId::Input);
    auto section = [](const char* text) {
        const bool open = ImGui::CollapsingHeader(text, ImGuiTreeNodeFlags_DefaultOpen);
        record_last_item("section", text, text, WidgetState{.checked = open});
        return open;
    };
    if (section("Keyboard")) {
        check_row("local_echo", "Local echo", p.local_echo);
        check_row("backspace_delete", "Backspace sends Delete (0x7F)", p.backspace_delete);
        check_row("delete_backspace", "Delete sends Backspace (0x08)", p.delete_backspace);
        check_row("bbs_keys", "BBS keys: Backspace sends 0x08, Delete sends 0x7F, PC keys for Home/End/PgUp/PgDn",
                  p.bbs_keys);
        check_row("copy_hotkeys",
                  "Use Ctrl+C / Ctrl+V to copy and paste (Ctrl+C sends an interrupt when nothing is selected)",
                  p.copy_hotkeys);
        check_row("fn_keys_remote", "Function keys go to the remote program", p.fn_keys_remote);
        tooltip("F1–F10 and F12 (also with Shift or Ctrl) are sent to the remote program instead of running Tarnwick "
                "commands. F11 stays full screen.");
        options_note("fn-keys-note", app::function_keys_note(p.fn_keys_remote));
        row_label("scroll", "Scroll to the bottom:");
        check_row("scroll_on_key", "on a key press", p.scroll_on_key);
        ImGui::SameLine();
        check_row("scroll_on_output", "follow new output", p.scroll_on_output);
    }
    if (section("Received data")) {
        check_row("translate_cr", "Translate incoming CR to CR/LF", p.translate_cr);
        check_row("strip_high_bit", "Strip the high bit (7-bit data)", p.strip_high_bit);
        check_row("ignore_title", "Ignore remote title requests", p.ignore_title);
        check_row("allow_osc52", "Allow the remote system to write to the clipboard (OSC 52)", p.allow_osc52);
        check_row("ignore_bracketed", "Ignore bracketed paste mode", p.ignore_bracketed);
        row_label("answerback", "ENQ answerback:");
        hinted_input("answerback", p.answerback, "blank = disabled", 200);
    }
    if (section("Mouse and selection")) {
        check_row("copy_on_select", "Copy on selection", p.copy_on_select);
        row_label("mouse_paste", "Paste with:");
        choice_box("mouse-paste", 140, app::mouse_paste_choices(), p.mouse_paste);
        row_label("word_delimiters", "Word delimiters:");
        text_input("word_delimiters", p.word_delimiters, 260);
    }
    if (section("Paste pacing") && begin_options_grid("paste-grid")) {
        grid_label("line_delay_ms", "Line delay (ms):");
        drag_value("line_delay_ms", p.line_delay_ms, 0u, app::kMaxPasteDelayMs, 120);
        grid_label("char_delay_ms", "Character delay (ms):");
        drag_value("char_delay_ms", p.char_delay_ms, 0u, app::kMaxPasteDelayMs, 120);
        grid_text_row("paste_prompt", "Wait for prompt:", p.paste_prompt, "e.g. $ or >", 160);
        grid_label("paste_wait_ms", "Prompt wait (ms, 0 = no limit):");
        drag_value("paste_wait_ms", p.paste_wait_ms, 0u, app::kMaxPromptWaitMs, 120);
        end_options_grid();
    }
}

void behaviour_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    options_page_header(OptionsPageId::Behaviour);
    check_row("audio_bell", "Audio bell", p.audio_bell);
    check_row("visual_bell", "Visual bell (flash)", p.visual_bell);
    gap(8);
    check_row("auto_reconnect", "Reconnect automatically after the connection drops", p.auto_reconnect);
    row_label("reconnect_seconds", "First reconnect delay (seconds):");
    drag_value("reconnect_seconds", p.reconnect_seconds, 1u, 3600u, 120);
    options_note("reconnect-note", "The delay doubles after each failed attempt, up to 5 minutes. Sessions that close "
                                   "within 10 seconds of connecting are not reconnected.");
    gap(8);
    check_row("close_on_disconnect", "Close the tab when the connection closes", p.close_on_disconnect);
    check_row("clear_on_disconnect", "Clear the terminal when the connection closes", p.clear_on_disconnect);
    gap(8);
    if (begin_options_grid("behaviour-grid")) {
        grid_label("keepalive_seconds", "SSH keepalive (seconds, 0 = off):");
        drag_value("keepalive_seconds", p.keepalive_seconds, 0u, 3600u, 120);
        grid_text_row("idle_string", "Anti-idle text:", p.idle_string, "blank = off; e.g. \\x00 or \\r", 200);
        grid_label("idle_seconds", "Anti-idle interval (seconds):");
        drag_value("idle_seconds", p.idle_seconds, 1u, 86400u, 120);
        end_options_grid();
    }
}

void logging_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    options_page_header(OptionsPageId::Logging);
    check_row("log_on_connect", "Start logging when this session connects", p.log_on_connect);
    gap(6);
    path_field_row(f, "log_path", "Log file:", p.log_path, PathKind::SaveFile);
    options_note("log-name-note",
                 "The name may use %S session, %H host, %P port, %U user, %Y %M %D date and %h %m %s time.");
    gap(6);
    check_row("log_raw", "Raw log (bytes exactly as received)", p.log_raw);
    check_row("log_append", "Append to an existing log (instead of replacing it)", p.log_append);
    check_row("log_timestamp", "Timestamp each line", p.log_timestamp, !p.log_raw);
    check_row("log_rotate", "Start a new log at midnight", p.log_rotate);
    if (begin_options_grid("logging-grid")) {
        grid_text_row("log_line_prefix", "Line prefix:", p.log_line_prefix, {}, 200);
        grid_text_row("log_connect", "Connect message:", p.log_connect, "e.g. === %S connected %Y-%M-%D %h:%m ===", 280);
        grid_text_row("log_disconnect", "Disconnect message:", p.log_disconnect, {}, 280);
        end_options_grid();
    }
    gap(8);
    framed_box([] {
        bold_label("privacy-label", "Privacy");
        label("privacy-note", "Terminal logs can contain commands, output and sensitive information. Log files are "
                              "created readable only by you.");
    });
}

void file_transfer_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    options_page_header(OptionsPageId::FileTransfer);
    path_field_row(f, "upload_dir", "Upload folder:", p.upload_dir, PathKind::Folder);
    path_field_row(f, "download_dir", "Download folder:", p.download_dir, PathKind::Folder);
    if (begin_options_grid("transfer-grid")) {
        grid_text_row("sftp_remote", "SFTP starting folder:", p.sftp_remote, "remote path", 220);
        end_options_grid();
    }
    gap(8);
    check_row("disable_zmodem", "Do not start Zmodem downloads automatically", p.disable_zmodem);
    row_label("zmodem_existing", "When a downloaded file already exists:");
    choice_box("zmodem-existing", 110, app::zmodem_existing_choices(), p.zmodem_existing);
    row_label("modem_packet", "Xmodem/Ymodem packet size:");
    choice_box("modem-packet", 110, app::modem_packet_choices(), p.modem_packet);
    gap(8);
    options_note("transfer-note", "Zmodem, Ymodem, Xmodem and Kermit are built in. Zmodem and Kermit downloads start by "
                                  "themselves; uploads and the other downloads are in the Transfer menu.");
}

}  // namespace tarnwick::ui
