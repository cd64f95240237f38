/*
 * Turns a session profile into the program, arguments, environment and working directory of the
 * child that the pseudo-terminal transport starts: the OpenSSH `ssh` or `sftp` client, or a local
 * shell. `build_child_command` picks the program by protocol. Both clients share
 * `openssh_option_args`, which turns profile fields into `-o` options, and a blank field adds
 * nothing. Text fields are trimmed, and multi-line fields are read one line at a time, skipping
 * blank lines.
 */
#include "connection/openssh_command.hpp"

#include "base/agent_info.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "base/words.hpp"
#include "config/port_forward.hpp"
#include "config/ssh_algorithms.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tarnwick::connection {

namespace {

using config::Protocol;
using config::SessionProfile;

std::string trimmed(std::string_view text) { return std::string(base::trim_unicode(text)); }

bool blank(std::string_view text) { return base::trim_unicode(text).empty(); }

// Calls `fn` with every trimmed, non-empty line of a text split at LF.
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
    // The loop runs while `start` is at most the size, so a last line without LF is still visited.
    // For "a\nb" it calls `fn` with "a" and "b"; for "a\n" the empty line after the LF is skipped,
    // and `start` then passes the size.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = base::trim_unicode(text.substr(start, end - start));
        if (!line.empty()) fn(line);
        start = end + 1;
    }
}

// `sftp` reads "user@::1" as a host and path; an IPv6 literal needs its brackets.
std::string sftp_destination(const SessionProfile& profile) {
    std::string host = trimmed(profile.hostname);
    // "::1" becomes "[::1]", while "[::1]" and "host" stay as they are.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string user = trimmed(profile.username);
    return user.empty() ? host : user + "@" + host;
}

std::vector<std::string> ssh_arguments(const SessionProfile& profile) {
    std::vector<std::string> args;
    // `no_shell` wins over `request_pty`: -N runs no remote command, -tt forces a remote
    // pseudo-terminal, and -T asks for none.
    args.push_back(profile.no_shell ? "-N" : profile.request_pty ? "-tt" : "-T");
    openssh_option_args(profile, args);
    args.push_back("-p");
    args.push_back(std::to_string(profile.port));
    if (profile.gssapi) {
        args.push_back("-o");
        args.push_back("GSSAPIAuthentication=yes");
        if (profile.gssapi_delegate) {
            args.push_back("-o");
            args.push_back("GSSAPIDelegateCredentials=yes");
        }
    }
    if (profile.agent_forward) args.push_back("-A");
    if (profile.x11) args.push_back(profile.x11_trusted ? "-Y" : "-X");
    // A forward line that does not parse is dropped without notice; Local gives -L, Remote gives
    // -R, and any other kind gives -D.
    for_each_line(profile.forwards, [&](std::string_view line) {
        auto forward = config::parse_forward(line);
        if (!forward) return;
        using config::ForwardKind;
        args.push_back(forward->kind == ForwardKind::Local ? "-L" : forward->kind == ForwardKind::Remote ? "-R" : "-D");
        args.push_back(forward->spec);
    });
    if (profile.keepalive_seconds != 0) {
        args.push_back("-o");
        args.push_back("ServerAliveInterval=" + std::to_string(profile.keepalive_seconds));
    }
    // "--" ends option parsing, so a destination starting with '-' is not taken as an option.
    args.push_back("--");
    args.push_back(ssh_destination(profile));
    // The remote command is added only when a shell is wanted, as a single argument after the
    // destination.
    if (!profile.no_shell && !blank(profile.remote_command)) args.push_back(trimmed(profile.remote_command));
    return args;
}

std::vector<std::string> sftp_arguments(const SessionProfile& profile) {
    // `sftp` takes the port with an upper-case -P, unlike `ssh`.
    std::vector<std::string> args{"-P", std::to_string(profile.port)};
    openssh_option_args(profile, args);
    args.push_back("--");
    std::string remote = trimmed(profile.sftp_remote);
    // User "u", host "h" and remote "/tmp" give "u@h:/tmp"; with no remote path the result is just
    // "u@h".
    args.push_back(remote.empty() ? sftp_destination(profile) : sftp_destination(profile) + ":" + remote);
    return args;
}

std::expected<ChildCommand, std::string> local_shell(const SessionProfile& profile) {
    ChildCommand command;
    // The order is the profile's shell with its tilde expanded, then $SHELL when it is set,
    // non-empty and valid UTF-8, then /bin/bash.
    if (!blank(profile.shell)) {
        command.program = base::expand_tilde(trimmed(profile.shell));
    } else if (const char* shell = std::getenv("SHELL"); shell && *shell && base::is_valid_utf8(shell)) {
        command.program = shell;
    } else {
        command.program = "/bin/bash";
    }
    auto words = base::split_words(profile.shell_args);
    if (!words) return std::unexpected(std::string("The shell arguments have an unmatched quote."));
    command.args = std::move(*words);
    return command;
}

}  // namespace

void push_openssh_option(std::vector<std::string>& arguments, std::string_view name, std::string_view value) {
    // A blank value adds no option, which leaves that setting to `ssh` itself.
    std::string_view text = base::trim_unicode(value);
    if (text.empty()) return;
    arguments.push_back("-o");
    arguments.push_back(std::string(name) + "=" + std::string(text));
}

void push_openssh_path_option(std::vector<std::string>& arguments, std::string_view name, std::string_view path) {
    std::string_view text = base::trim_unicode(path);
    if (text.empty()) return;
    // The path is tilde-expanded and wrapped in double quotes, with each quote and backslash
    // escaped, so that a path with spaces stays one value; a`"`b becomes "a\"b".
    std::string quoted = "\"";
    for (char c : base::expand_tilde(text)) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    arguments.push_back("-o");
    arguments.push_back(std::string(name) + "=" + quoted);
}

void openssh_option_args(const SessionProfile& profile, std::vector<std::string>& arguments) {
    // The order sets precedence: the FIPS options come first, then each line of the user's option
    // text exactly as written, then the profile's own fields.
    for (auto& argument : config::fips_openssh_options(profile)) arguments.push_back(std::move(argument));
    for_each_line(profile.ssh_options, [&](std::string_view line) {
        arguments.push_back("-o");
        arguments.push_back(std::string(line));
    });
    // A built-in session moved to the client keeps its own known-hosts file; `ssh` takes the
    // first value it is given, so a line of the user's option text above still wins.
    if (profile.protocol == Protocol::Ssh2 && profile.ssh_engine == config::SshEngine::Builtin)
        push_openssh_path_option(arguments, "UserKnownHostsFile", profile.known_hosts_file);
    push_openssh_path_option(arguments, "IdentityFile", profile.identity_file);
    push_openssh_path_option(arguments, "CertificateFile", profile.certificate_file);
    push_openssh_option(arguments, "PreferredAuthentications", profile.auth_order);
    push_openssh_option(arguments, "ProxyJump", profile.proxy_jump);
    push_openssh_option(arguments, "ProxyCommand", profile.proxy_command);
    push_openssh_option(arguments, "KexAlgorithms", profile.kex);
    push_openssh_option(arguments, "Ciphers", profile.ciphers);
    push_openssh_option(arguments, "MACs", profile.macs);
    push_openssh_option(arguments, "HostKeyAlgorithms", profile.host_algorithms);
    if (profile.compression) arguments.push_back("-C");
}

std::string ssh_destination(const SessionProfile& profile) {
    std::string host = trimmed(profile.hostname);
    std::string user = trimmed(profile.username);
    return user.empty() ? host : user + "@" + host;
}

std::string openssh_fallback_notice(std::string_view reason) {
    return "[Using the OpenSSH client for this session: " + std::string(reason) + ".]\r\n";
}

std::expected<ChildCommand, std::string> build_child_command(const SessionProfile& profile) {
    ChildCommand command;
    switch (profile.protocol) {
        case Protocol::Ssh2:
            command.program = "ssh";
            command.args = ssh_arguments(profile);
            break;
        case Protocol::Sftp:
            command.program = "sftp";
            command.args = sftp_arguments(profile);
            break;
        case Protocol::LocalShell: {
            auto shell = local_shell(profile);
            if (!shell) return shell;
            command = std::move(*shell);
            break;
        }
        default:
            return std::unexpected(std::string("This protocol does not use a pseudo-terminal."));
    }

    // An empty terminal type gives "xterm-256color", "ansi-bbs" gives "ansi", and any other value
    // is passed through.
    std::string term = profile.terminal_type.empty()      ? "xterm-256color"
                       : profile.terminal_type == "ansi-bbs" ? "ansi"
                                                            : profile.terminal_type;
    command.env.emplace_back("TERM", term);
    for (auto& [name, value] : base::get_agent_environment()) command.env.emplace_back(name, value);
    command.env.emplace_back("COLUMNS", std::nullopt);
    command.env.emplace_back("LINES", std::nullopt);
    if (profile.protocol == Protocol::LocalShell) {
        // Only local shells get the profile's environment lines. The name is trimmed, but the
        // value is kept as written after the first "=", so "FOO = a=b" sets FOO to " a=b".
        for_each_line(profile.environment, [&](std::string_view line) {
            std::size_t equals = line.find('=');
            if (equals == std::string_view::npos) return;
            std::string name = trimmed(line.substr(0, equals));
            // No variable has an empty name; such a line is as unusable as one without "=".
            if (!name.empty()) command.env.emplace_back(name, std::string(line.substr(equals + 1)));
        });
    }

    // A blank working directory means the home folder.
    if (!blank(profile.working_directory)) {
        command.working_dir = base::expand_tilde(trimmed(profile.working_directory));
    } else {
        command.working_dir = base::home_folder();
    }
    std::error_code error;
    // The error_code overload makes a failed check return false instead of throwing, so the
    // attempt fails with a message that names the directory.
    if (!std::filesystem::is_directory(command.working_dir, error))
        return std::unexpected("Working directory does not exist: " + command.working_dir);
    return command;
}

}  // namespace tarnwick::connection
