// The pages under Connection, and Buttons: how a session connects and logs in.
#include "app/session_options/options_pages.hpp"
#include "config/settings_store.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/session_options/options_window.hpp"

#include <imgui.h>

#include <array>
#include <chrono>
#include <string>

namespace tarnwick::ui {

using app::OptionsPageId;
using config::Protocol;

namespace {

// Byte components divided by 255 give ImGui's 0..1 floats; all three colours are opaque.
const ImVec4 kFoundColour(35 / 255.0f, 115 / 255.0f, 65 / 255.0f, 1.0f);
const ImVec4 kMissingColour(170 / 255.0f, 65 / 255.0f, 40 / 255.0f, 1.0f);
const ImVec4 kWarningColour(170 / 255.0f, 60 / 255.0f, 40 / 255.0f, 1.0f);

// The style colour and wrap position are pushed and popped in reverse order, so they only affect
// this one label; a wrap position of 0 wraps at the window's right edge.
void coloured_line(std::string_view id, std::string_view text, const ImVec4& colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    label(id, text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// SFTP counts as SSH here, so SSH-only fields and the key generator also apply to SFTP sessions.
bool is_ssh(Protocol p) { return p == Protocol::Ssh2 || p == Protocol::Sftp; }

}  // namespace

// Edits f.profile in place: each widget writes straight into the profile, so nothing is copied
// back at the end.
void connection_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    // With shared_edit set, the name, hostname and description fields are left off this page; the
    // protocol, port and folder fields still show.
    const bool shared = f.context.shared_edit;
    options_page_header(OptionsPageId::Connection);
    if (begin_options_grid("connection-grid", 10)) {
        if (!shared) grid_text_row("name", "Session name:", p.name, "My server", 290);
        grid_label("protocol", "Protocol:");
        Protocol chosen = p.protocol;
        // The combo writes only into the copy `chosen`; p.protocol changes only through
        // app::change_protocol, never by direct assignment here.
        if (protocol_combo("profile-protocol", 190, config::protocol_offer_order, p.protocol, chosen))
            app::change_protocol(p, chosen);
        // Read after the combo, so a protocol picked this frame already decides which rows below
        // are shown.
        const bool local = p.protocol == Protocol::LocalShell || p.protocol == Protocol::Serial;
        if (!local && !shared) grid_text_row("hostname", "Hostname:", p.hostname, "server.example.com", 290);
        if (!local) {
            grid_label("port", "Port:");
            // The range starts at 1, so port 0 cannot be set by dragging.
            drag_value("port", p.port, std::uint16_t{1}, std::uint16_t{65535}, 120);
        }
        // Username is offered for SSH2, SFTP, RLogin and RDP, but not for Telnet, Local Shell or
        // Serial.
        if (is_ssh(p.protocol) || p.protocol == Protocol::Rlogin || p.protocol == Protocol::Rdp) {
            grid_label("username", "Username:");
            text_input("username", p.username, 240);
        }
        if (p.protocol == Protocol::Serial) {
            grid_label("device", "Serial device:");
            serial_device_field(p.device, f.context.serial_ports);
        }
        grid_label("folder", "Folder:");
        text_input("folder", p.folder, 240);
        end_options_grid();
    }
    if (!shared) {
        gap(8);
        label("description-label", "Description:");
        text_input_multiline("description", p.description, 440,
                             ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2);
    }
    gap(10);
    // The note is built from the whole profile by app::connection_note after all the edits above.
    options_note("connection-note", app::connection_note(p));
}

void ssh2_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    // The protocols this page applies to; protocol_page_note gets them with a display label to
    // show against the profile's protocol.
    static constexpr std::array kSsh = {Protocol::Ssh2, Protocol::Sftp};
    options_page_header(OptionsPageId::Ssh2);
    protocol_page_note(p, kSsh, "SSH2 and SFTP");
    ImGui::AlignTextToFramePadding();
    label("ssh_engine-label", "SSH engine:");
    ImGui::SameLine();
    choice_box("ssh-engine", 190, app::enum_choices<config::SshEngine>(), p.ssh_engine);
    options_note("engine-note", app::ssh_engine_note(p));
    // The known-hosts file and the ~/.ssh/config switch are shown only for the Builtin engine; the
    // other engine hides them, but their values stay in the profile.
    if (p.ssh_engine == config::SshEngine::Builtin) {
        path_field_row(f, "known_hosts_file", "Known hosts file:", p.known_hosts_file, PathKind::OpenFile);
        check_row("ssh_ignore_config", "Ignore ~/.ssh/config", p.ssh_ignore_config);
    }
    gap(8);
    path_field_row(f, "identity_file", "Private key file:", p.identity_file, PathKind::OpenFile, 260,
                   "~/.ssh/id_ed25519");
    // An empty path shows no status line; otherwise app::key_file_found is asked, given the
    // editor's key_check state and the current steady-clock time.
    if (!p.identity_file.empty()) {
        if (app::key_file_found(f.state.options_editor.key_check, p.identity_file, std::chrono::steady_clock::now()))
            coloured_line("key-status", "Private key file found. Its contents are never displayed.", kFoundColour);
        else
            coloured_line("key-status", "This file does not exist yet.", kMissingColour);
    }
    // Pressing only sets keygen_requested on the app state; the extra argument is true when the
    // protocol is neither SSH2 nor SFTP.
    if (button("generate-key", "Generate SSH key pair…", 0, 0, !is_ssh(p.protocol))) f.state.keygen_requested = true;
    ImGui::SameLine();
    options_note("generate-note",
                 "Then add the public key to the server: Tools > Copy Public Key to Server…, or right-click the session.");
    gap(8);
    path_field_row(f, "certificate_file", "OpenSSH certificate:", p.certificate_file, PathKind::OpenFile);
    gap(6);
    if (begin_options_grid("ssh2-grid")) {
        grid_text_row("auth_order", "Authentication order:", p.auth_order, "publickey,keyboard-interactive,password", 300);
        grid_text_row("proxy_jump", "Jump host:", p.proxy_jump, "user@host:port, more hops separated by commas", 300);
        grid_text_row("proxy_command", "Proxy command:", p.proxy_command,
                      "trusted local command, e.g. nc -X 5 -x proxy:1080 %h %p", 300);
        grid_text_row("kex", "Key exchange:", p.kex, "blank = secure defaults", 300);
        grid_text_row("ciphers", "Ciphers:", p.ciphers, "blank = secure defaults", 300);
        grid_text_row("macs", "MAC algorithms:", p.macs, "blank = secure defaults", 300);
        grid_text_row("host_algorithms", "Host key algorithms:", p.host_algorithms, "blank = secure defaults", 300);
        end_options_grid();
    }
    gap(6);
    check_row("agent_forward", "Forward the SSH agent", p.agent_forward);
    check_row("compression", "Compression", p.compression);
    check_row("fips_algorithms", "Use FIPS-approved algorithms only", p.fips_algorithms);
    tooltip("Offer only FIPS-approved key exchange, ciphers, MACs and key types (ECDSA and RSA keys; no Ed25519, "
            "Curve25519 or ChaCha20). Applies to both SSH engines.");
    // The FIPS note appears only while the box is ticked.
    if (p.fips_algorithms) options_note("fips-note", app::fips_note());
    check_row("gssapi", "Kerberos (GSSAPI) login", p.gssapi);
    tooltip("Log in with your Kerberos ticket (kinit) before trying the other methods.");
    // Passing p.gssapi as the extra argument ties the delegation box to the Kerberos login box
    // above it, as x11_trusted is tied to x11 on the forwarding page.
    check_row("gssapi_delegate", "Delegate Kerberos credentials", p.gssapi_delegate, p.gssapi);
    check_row("request_pty", "Request a terminal on the server", p.request_pty);
    gap(6);
    multiline_field("ssh_options", "Additional OpenSSH options, one Key=Value per line:", p.ssh_options,
                    "ServerAliveCountMax=3");
}

void forwarding_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    static constexpr std::array kSsh2 = {Protocol::Ssh2};
    options_page_header(OptionsPageId::Forwarding);
    protocol_page_note(p, kSsh2, "SSH2");
    // The sample shows the line format: a kind letter L, R or D, a bar, then the port
    // specification.
    multiline_field("forwards", "Forwards, one per line:", p.forwards,
                    "L|8080:localhost:80\nR|0.0.0.0:2222:localhost:22\nD|1080");
    options_note("forwards-note", "L forwards a local port to a remote address, R a remote port to a local address, D "
                                  "starts a SOCKS proxy. The bind address is optional.");
    gap(8);
    check_row("no_shell", "Forwarding only (no remote shell)", p.no_shell);
    check_row("x11", "Forward X11", p.x11);
    // Tied to p.x11 the same way, so it follows the Forward X11 box.
    check_row("x11_trusted", "Trust X11 clients (ssh -Y)", p.x11_trusted, p.x11);
}

void local_shell_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    static constexpr std::array kLocal = {Protocol::LocalShell};
    options_page_header(OptionsPageId::LocalShell);
    protocol_page_note(p, kLocal, "Local Shell");
    // Blank uses $SHELL, as the note below says; a path picked here replaces that.
    path_field_row(f, "shell", "Shell program:", p.shell, PathKind::OpenFile);
    options_note("shell-note", "Blank uses your login shell ($SHELL).");
    gap(6);
    if (begin_options_grid("local-shell-grid")) {
        grid_text_row("shell_args", "Arguments:", p.shell_args, "-l  (quote arguments with spaces)", 300);
        end_options_grid();
    }
    gap(6);
    path_field_row(f, "working_directory", "Starting folder:", p.working_directory, PathKind::Folder);
    options_note("folder-note", "Blank starts in your home folder.");
    gap(6);
    multiline_field("environment", "Environment (NAME=value, one per line):", p.environment, "EDITOR=nano");
}

void serial_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    static constexpr std::array kSerial = {Protocol::Serial};
    // Nine preset rates for the Common combo; the range on the drag field still allows any rate
    // from 50 to 4000000.
    static constexpr std::array<std::uint32_t, 9> kCommonBauds = {300, 1200, 2400, 9600, 19200, 38400, 57600, 115200, 230400};
    options_page_header(OptionsPageId::Serial);
    protocol_page_note(p, kSerial, "Serial");
    if (begin_options_grid("serial-grid")) {
        grid_label("device", "Device:");
        serial_device_field(p.device, f.context.serial_ports);
        grid_label("baud", "Baud rate:");
        drag_value("baud", p.baud, 50u, 4000000u, 120);
        ImGui::SameLine();
        // The entry equal to p.baud is drawn as selected; picking one writes it into p.baud, so a
        // rate outside the presets leaves the combo with nothing selected.
        if (begin_combo("baud-common", "Common", 80)) {
            for (std::size_t i = 0; i < kCommonBauds.size(); ++i)
                if (combo_item("baud-common", i, std::to_string(kCommonBauds[i]), p.baud == kCommonBauds[i]))
                    p.baud = kCommonBauds[i];
            end_combo();
        }
        grid_label("data_bits", "Data bits:");
        // Built once on first use; each entry pairs a data-bit count from 5 to 8 with its label.
        static const std::vector<app::ChoiceEntry<std::uint8_t>> kDataBits = {{5, "5"}, {6, "6"}, {7, "7"}, {8, "8"}};
        choice_box("data-bits", 80, kDataBits, p.data_bits);
        grid_label("parity", "Parity:");
        choice_box("parity", 120, app::enum_choices<config::Parity>(), p.parity);
        grid_label("stop_bits", "Stop bits:");
        choice_box("stop-bits", 80, app::enum_choices<config::StopBits>(), p.stop_bits);
        grid_label("flow", "Flow control:");
        choice_box("flow", 120, app::enum_choices<config::FlowControl>(), p.flow);
        grid_label("break_ms", "Break length (ms):");
        // Break length is limited to 1..10000 ms, so a zero-length break cannot be set.
        drag_value("break_ms", p.break_ms, 1u, 10000u, 120);
        end_options_grid();
    }
    gap(8);
    options_note("serial-note", "Send a break with Tools > Send Break. On Linux you may need to be in the dialout group "
                                "to open serial ports.");
}

void telnet_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    static constexpr std::array kTelnet = {Protocol::Telnet};
    options_page_header(OptionsPageId::Telnet);
    protocol_page_note(p, kTelnet, "Telnet");
    check_row("naws", "Send the window size (NAWS)", p.naws);
    check_row("telnet_sga", "Negotiate suppress-go-ahead", p.telnet_sga);
    check_row("bare_cr", "Send bare CR (no NUL after carriage return)", p.bare_cr);
    gap(8);
    options_note("telnet-note", "Binary mode, echo and terminal type are negotiated when the server asks. The terminal "
                                "type is sent from the Terminal page.");
}

void rlogin_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    static constexpr std::array kRlogin = {Protocol::Rlogin};
    options_page_header(OptionsPageId::Rlogin);
    protocol_page_note(p, kRlogin, "RLogin");
    label("rlogin_credential-label", "Credential:");
    // The first argument labels the entry for having no credential; the other entries come from
    // the context's credential names.
    choice_box("rlogin-credential", 260, app::credential_entries("None (use the fields below)", f.context.credential_names),
               p.rlogin_credential);
    options_note("credential-note", "A credential supplies the user name and, from the system password store, the "
                                    "password. Manage them in Tools > Credentials.");
    gap(8);
    if (begin_options_grid("rlogin-grid")) {
        // BBSes read this name as the password: it is shown masked like one.
        grid_label("rlogin_client_user", "Client user name:");
        // Shown masked through password_input, though it is a plain profile field saved like any
        // other.
        password_input("rlogin_client_user", p.rlogin_client_user, 220);
        grid_label("rlogin_speed", "Terminal speed:");
        drag_value("rlogin_speed", p.rlogin_speed, 300u, 4000000u, 120);
        end_options_grid();
    }
    options_note("rlogin-note", "BBSes read the client user name as the password, and it is saved in the settings "
                                "file. Prefer a credential.");
}

void rdp_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    static constexpr std::array kRdp = {Protocol::Rdp};
    options_page_header(OptionsPageId::Rdp);
    protocol_page_note(p, kRdp, "RDP");
    if (begin_options_grid("rdp-grid")) {
        grid_label("rdp_credential", "Credential:");
        choice_box("rdp-credential", 260,
                   app::credential_entries("None (ask for the password in the tab)", f.context.credential_names),
                   p.rdp_credential);
        grid_text_row("rdp_domain", "Domain:", p.rdp_domain, "optional", 220);
        grid_label("rdp_fit", "Desktop size:");
        // The two radios act as one choice on p.rdp_fit; each writes only when it is clicked.
        if (radio("rdp_fit", "Fit to the tab (the remote desktop is resized with the tab)", p.rdp_fit)) p.rdp_fit = true;
        if (radio("rdp_fixed", "Fixed:", !p.rdp_fit)) p.rdp_fit = false;
        ImGui::SameLine();
        // p.rdp_fit cannot change between this check and the matching EndDisabled, so the disabled
        // block always stays balanced; width and height keep their values while greyed out.
        if (p.rdp_fit) ImGui::BeginDisabled();
        drag_value("rdp_width", p.rdp_width, std::uint16_t{200}, std::uint16_t{8192}, 70);
        ImGui::SameLine();
        ImGui::TextUnformatted("x");
        ImGui::SameLine();
        drag_value("rdp_height", p.rdp_height, std::uint16_t{200}, std::uint16_t{8192}, 70);
        ImGui::SameLine();
        ImGui::TextUnformatted("pixels");
        if (p.rdp_fit) ImGui::EndDisabled();
        end_options_grid();
    }
    gap(6);
    check_row("rdp_clipboard", "Share the clipboard (text)", p.rdp_clipboard);
    check_row("rdp_ignore_certificate", "Ignore certificate errors (not recommended)", p.rdp_ignore_certificate);
    if (p.rdp_ignore_certificate)
        coloured_line("certificate-warning", "The server certificate is not checked, so a changed certificate is not noticed.",
                      kWarningColour);
    options_note("certificate-note",
                 "The first time you connect, the server certificate is shown for you to accept. Accepted certificates "
                 "are kept in " + config::get_rdp_certificates_path().string() + ", and a changed certificate is refused.");
    gap(8);
    check_row("rdp_external", "Use the system RDP program instead (xfreerdp or wlfreerdp)", p.rdp_external);
    // The same balanced pattern as the desktop size: p.rdp_external is not changed inside, so
    // Begin and End always pair up; the program path keeps its value while disabled.
    if (!p.rdp_external) ImGui::BeginDisabled();
    path_field_row(f, "rdp_program", "Program:", p.rdp_program, PathKind::OpenFile);
    options_note("program-note", "Blank finds xfreerdp, wlfreerdp or mstsc. It opens in its own window; the password "
                                 "goes to FreeRDP on its standard input, never on the command line, and mstsc asks for "
                                 "it itself.");
    if (!p.rdp_external) ImGui::EndDisabled();
}

void logon_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    options_page_header(OptionsPageId::Logon);
    if (begin_options_grid("logon-commands")) {
        grid_text_row("pre_connect", "Pre-connect command:", p.pre_connect, "trusted command run before connecting", 300);
        // The label marks this as SSH2-only; it is shown for every protocol.
        grid_text_row("remote_command", "Remote command (SSH2):", p.remote_command, "blank = interactive shell", 300);
        end_options_grid();
    }
    check_row("initial_cr", "Send a carriage return after connecting", p.initial_cr);
    gap(8);
    // In the sample, a tab separates the expected text from the response, and a trailing \c leaves
    // out Enter after the password.
    multiline_field("expect_send", "Logon pairs: expected text<TAB>response, one per line:", p.expect_send,
                    "login:\tbob\nPassword:\t\\c");
    options_note("logon-note", "Each response is sent with Enter once its text appears. Escapes: \\r \\n \\t \\e \\xHH; "
                               "end with \\c to leave out Enter. Responses are saved in the settings file, so do not put "
                               "passwords here.");
    gap(8);
    // Unlike the options above, the logon script field is not tied to any protocol.
    path_field_row(f, "logon_script", "Logon script:", p.logon_script, PathKind::OpenFile);
    options_note("script-note", "A Python (.py) or Lua (.lua) script started when the connection opens. It sees "
                                "everything received since the connection started and uses the scripting interface "
                                "(Script > Run); SyncTERM-Lua scripts also work. Output appears in the Activity pane.");
}

void buttons_page(OptionsPageFrame& f) {
    config::SessionProfile& p = f.profile;
    options_page_header(OptionsPageId::Buttons);
    label("button_bar-label", "Button bar:");
    // app::button_bar_entries is given the profile's current bar and the context's choices; the
    // selection is written back into p.button_bar.
    choice_box("button-bar", 260, app::button_bar_entries(p.button_bar, f.context.button_bar_choices), p.button_bar);
    gap(8);
    options_note("buttons-note",
                 "Create and edit button bars in Tools > Button Bars. The global selection is in Global Options.");
}

}  // namespace tarnwick::ui
