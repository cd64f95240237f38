/*
 * Checks build_child_command, which turns a SessionProfile into the program, arguments,
 * environment and working folder for a child on a pseudo-terminal. The argument table starts each
 * row from ssh_profile, applies one change, compares the whole argv, and checks that "--" is
 * followed only by the destination, plus the remote command for an SSH shell session that has one.
 * The other tests cover environment entries, the working-folder check, and the local shell's
 * program choice and argument splitting, including the refusals returned as errors.
 */
#include "config/session_profile.hpp"
#include "connection/openssh_command.hpp"

#include "support/fixtures.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

namespace tarnwick::connection {
namespace {

using config::Protocol;
using Args = std::vector<std::string>;

// The authentication-order option that the default profile yields; rows that blank auth_order
// expect it to be absent.
const std::string kAuth = "PreferredAuthentications=publickey,keyboard-interactive,password";

// The padded host and user check that the builder trims them; "/" as working folder passes the
// existence check.
config::SessionProfile ssh_profile() {
    config::SessionProfile profile = config::default_profile();
    profile.protocol = Protocol::Ssh2;
    profile.ssh_engine = config::SshEngine::OpenSsh;
    profile.hostname = " host.example ";
    profile.username = " me ";
    profile.working_directory = "/";
    return profile;
}

// One table row: a label for SCOPED_TRACE, a change to the base profile and the exact argv
// expected.
struct ArgvCase {
    const char* what;
    std::function<void(config::SessionProfile&)> change;
    Args expected;
};

TEST(ChildCommand, OpenSshArgumentTable) {
    // The exact block expected for fips_algorithms; with_fips puts it right after -tt and before
    // the default arguments.
    const Args fips = {
        "-o", "KexAlgorithms=ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group14-sha256,"
              "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512",
        "-o", "Ciphers=aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr",
        "-o", "MACs=hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512",
        "-o", "HostKeyAlgorithms=ecdsa-sha2-nistp256-cert-v01@openssh.com,ecdsa-sha2-nistp384-cert-v01@openssh.com,"
              "ecdsa-sha2-nistp521-cert-v01@openssh.com,rsa-sha2-512-cert-v01@openssh.com,"
              "rsa-sha2-256-cert-v01@openssh.com,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
              "rsa-sha2-512,rsa-sha2-256",
        "-o", "PubkeyAcceptedAlgorithms=ecdsa-sha2-nistp256-cert-v01@openssh.com,"
              "ecdsa-sha2-nistp384-cert-v01@openssh.com,ecdsa-sha2-nistp521-cert-v01@openssh.com,"
              "rsa-sha2-512-cert-v01@openssh.com,rsa-sha2-256-cert-v01@openssh.com,ecdsa-sha2-nistp256,"
              "ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256",
        "-o", "HostbasedAcceptedAlgorithms=ecdsa-sha2-nistp256-cert-v01@openssh.com,"
              "ecdsa-sha2-nistp384-cert-v01@openssh.com,ecdsa-sha2-nistp521-cert-v01@openssh.com,"
              "rsa-sha2-512-cert-v01@openssh.com,rsa-sha2-256-cert-v01@openssh.com,ecdsa-sha2-nistp256,"
              "ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256",
        "-o", "CASignatureAlgorithms=ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
              "rsa-sha2-256",
        "-o", "RequiredRSASize=2048",
    };
    Args with_fips = {"-tt"};
    with_fips.insert(with_fips.end(), fips.begin(), fips.end());
    // Port 22 and ServerAliveInterval=60 are the default profile's values.
    with_fips.insert(with_fips.end(), {"-o", kAuth, "-p", "22", "-o", "ServerAliveInterval=60", "--", "me@host.example"});

    const std::vector<ArgvCase> cases = {
        {"defaults on port 2222", [](auto& p) { p.port = 2222; },
         {"-tt", "-o", kAuth, "-p", "2222", "-o", "ServerAliveInterval=60", "--", "me@host.example"}},
        {"no shell drops the remote command",
         [](auto& p) {
             // no_shell gives -N and drops remote_command; keepalive 0 removes
             // ServerAliveInterval.
             p.no_shell = true;
             p.remote_command = "uptime";
             p.keepalive_seconds = 0;
         },
         {"-N", "-o", kAuth, "-p", "22", "--", "me@host.example"}},
        {"no pty, a remote command, no user",
         [](auto& p) {
             // request_pty false gives -T; a blank user leaves a bare host, and the trimmed
             // command follows the destination.
             p.request_pty = false;
             p.username = "  ";
             p.remote_command = "  ls -l  ";
             p.keepalive_seconds = 0;
         },
         {"-T", "-o", kAuth, "-p", "22", "--", "host.example", "ls -l"}},
        {"forwards: bad kinds and blank lines skipped",
         [](auto& p) {
             // Each line is kind|spec: L, D and R (any case, spaces trimmed) become -L, -D and -R,
             // while the X line, the blank line and a spec starting with '-' are dropped.
             p.forwards = "L|8080:localhost:80\n\nX|1:a:2\n d | 1080 \nR|9000:localhost:22\nL|-oops:a:1";
             p.keepalive_seconds = 0;
         },
         {"-tt", "-o", kAuth, "-p", "22", "-L", "8080:localhost:80", "-D", "1080", "-R", "9000:localhost:22", "--",
          "me@host.example"}},
        {"every switch",
         [](auto& p) {
             // The expected argv shows -C, the two GSSAPI options, -A and -Y for trusted X11; an
             // empty auth_order drops PreferredAuthentications.
             p.gssapi = p.gssapi_delegate = p.agent_forward = p.x11 = p.x11_trusted = p.compression = true;
             p.auth_order = "";
             p.keepalive_seconds = 5;
         },
         {"-tt", "-C", "-p", "22", "-o", "GSSAPIAuthentication=yes", "-o", "GSSAPIDelegateCredentials=yes", "-A", "-Y",
          "-o", "ServerAliveInterval=5", "--", "me@host.example"}},
        {"untrusted X11, delegation needs GSSAPI",
         [](auto& p) {
             // Untrusted X11 gives -X; delegation without gssapi adds nothing; a blank auth_order
             // also drops the option.
             p.x11 = true;
             p.gssapi_delegate = true;
             p.auth_order = " ";
             p.keepalive_seconds = 0;
         },
         {"-tt", "-p", "22", "-X", "--", "me@host.example"}},
        {"option lines, quoted paths and the algorithm texts in order",
         [](auto& p) {
             // User option lines come first, trimmed with blanks skipped; the identity path is
             // trimmed, then double-quoted with its quote and backslash escaped; the other options
             // follow in the order the row lists.
             p.ssh_options = " Compression yes \n\nServerAliveCountMax 3";
             p.identity_file = " /keys/my key\"\\x ";
             p.certificate_file = "/keys/cert.pub";
             p.proxy_jump = "jump@gw:2200";
             p.proxy_command = "nc %h %p";
             p.kex = "curve25519-sha256";
             p.ciphers = "aes128-ctr";
             p.macs = "hmac-sha2-256";
             p.host_algorithms = "ssh-ed25519";
             p.keepalive_seconds = 0;
         },
         {"-tt", "-o", "Compression yes", "-o", "ServerAliveCountMax 3", "-o",
          "IdentityFile=\"/keys/my key\\\"\\\\x\"", "-o", "CertificateFile=\"/keys/cert.pub\"", "-o", kAuth, "-o",
          "ProxyJump=jump@gw:2200", "-o", "ProxyCommand=nc %h %p", "-o", "KexAlgorithms=curve25519-sha256", "-o",
          "Ciphers=aes128-ctr", "-o", "MACs=hmac-sha2-256", "-o", "HostKeyAlgorithms=ssh-ed25519", "-p", "22", "--",
          "me@host.example"}},
        {"a built-in session moved to the client keeps its known-hosts file after the user's lines",
         [](auto& p) {
             // A Builtin-engine profile still gets an ssh argv, with the quoted UserKnownHostsFile
             // placed after the user's lines.
             p.ssh_engine = config::SshEngine::Builtin;
             p.ssh_options = "SetEnv A=1";
             p.known_hosts_file = "/tmp/known hosts";
             p.keepalive_seconds = 0;
         },
         {"-tt", "-o", "SetEnv A=1", "-o", "UserKnownHostsFile=\"/tmp/known hosts\"", "-o", kAuth, "-p", "22", "--",
          "me@host.example"}},
        {"an OpenSSH session leaves the known-hosts file to the client",
         [](auto& p) {
             // Under the OpenSSH engine, known_hosts_file adds no argument.
             p.known_hosts_file = "/tmp/kh";
             p.keepalive_seconds = 0;
         },
         {"-tt", "-o", kAuth, "-p", "22", "--", "me@host.example"}},
        {"FIPS: sixteen arguments first", [](auto& p) { p.fips_algorithms = true; }, with_fips},
        {"a host that looks like an option stays the destination",
         [](auto& p) {
             // Placed after "--", the option-like host is read by ssh as the destination and never
             // as an option.
             p.hostname = "-oProxyCommand=touch x";
             p.username = "";
             p.keepalive_seconds = 0;
         },
         {"-tt", "-o", kAuth, "-p", "22", "--", "-oProxyCommand=touch x"}},
        {"SFTP with a remote folder",
         [](auto& p) {
             // sftp takes the port as -P, has no -tt or keepalive, and gets the trimmed folder
             // appended after a colon.
             p.protocol = Protocol::Sftp;
             p.sftp_remote = " /srv/data ";
         },
         {"-P", "22", "-o", kAuth, "--", "me@host.example:/srv/data"}},
        {"SFTP to an IPv6 literal is bracketed",
         [](auto& p) {
             p.protocol = Protocol::Sftp;
             // The IPv6 literal is bracketed, and compression shows up as -C after the auth
             // option.
             p.hostname = "::1";
             p.port = 2022;
             p.compression = true;
         },
         {"-P", "2022", "-o", kAuth, "-C", "--", "me@[::1]"}},
        {"SFTP keeps brackets that are there",
         [](auto& p) {
             p.protocol = Protocol::Sftp;
             // A host already in brackets is not bracketed again; with no user, the folder follows
             // the host.
             p.hostname = "[fe80::1]";
             p.username = "";
             p.sftp_remote = "/tmp";
         },
         {"-P", "22", "-o", kAuth, "--", "[fe80::1]:/tmp"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        config::SessionProfile profile = ssh_profile();
        row.change(profile);
        auto command = build_child_command(profile);
        ASSERT_TRUE(command) << command.error();
        EXPECT_EQ(command->program, profile.protocol == Protocol::Sftp ? "sftp" : "ssh");
        EXPECT_EQ(command->args, row.expected);
        auto dashes = std::find(command->args.begin(), command->args.end(), "--");
        ASSERT_NE(dashes, command->args.end());
        // The destination must be last, or second to last when an SSH shell session carries a
        // remote command; the bool adds 0 or 1 to the offset.
        EXPECT_EQ(dashes + 1 + (profile.protocol == Protocol::Ssh2 && !profile.no_shell && !profile.remote_command.empty()),
                  command->args.end() - 1);
    }
}

TEST(ChildCommand, EnvironmentAndWorkingFolder) {
    config::SessionProfile profile = ssh_profile();
    profile.terminal_type = "ansi-bbs";
    auto ssh = build_child_command(profile);
    ASSERT_TRUE(ssh);
    using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // ansi-bbs becomes TERM=ansi, and COLUMNS and LINES are listed with no value.
    EXPECT_EQ(ssh->env, (Env{{"TERM", "ansi"}, {"COLUMNS", std::nullopt}, {"LINES", std::nullopt}}));
    EXPECT_EQ(ssh->working_dir, "/");

    profile.protocol = Protocol::LocalShell;
    profile.terminal_type = "";
    // Lines with no '=' or an empty name are skipped; "  A = x=y " gives name "A" and value "
    // x=y", split at the first '=' with only trailing space cut.
    profile.environment = "TERM=vt100\nNOEQUALS\n  A = x=y \n=empty name\n";
    auto shell = build_child_command(profile);
    ASSERT_TRUE(shell);
    // User entries follow the built-in ones, so TERM appears twice with vt100 last; an empty
    // terminal_type yields xterm-256color.
    EXPECT_EQ(shell->env, (Env{{"TERM", "xterm-256color"},
                               {"COLUMNS", std::nullopt},
                               {"LINES", std::nullopt},
                               {"TERM", "vt100"},
                               {"A", " x=y"}}));

    testing::TempDir dir;
    auto file = dir.write("plain", "x");
    // A regular file given as the working directory is refused.
    profile.working_directory = file.string();
    auto refused = build_child_command(profile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Working directory does not exist: " + file.string());
    // An empty working directory falls back to HOME.
    profile.working_directory = "";
    auto home = build_child_command(profile);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->working_dir, std::getenv("HOME"));

    // Telnet is refused since it runs no child on a pseudo-terminal.
    profile.protocol = Protocol::Telnet;
    EXPECT_EQ(build_child_command(profile).error(), "This protocol does not use a pseudo-terminal.");
}

TEST(ChildCommand, LocalShellProgramAndArguments) {
    config::SessionProfile profile = config::default_profile();
    profile.protocol = Protocol::LocalShell;
    profile.working_directory = "/";
    // The test changes SHELL in the process environment, so the old value is saved and restored at
    // the end.
    const char* saved = std::getenv("SHELL");
    std::string saved_shell = saved ? saved : "";
    // With SHELL unset the program is /bin/bash, and single quotes keep 'a b' as one argument.
    unsetenv("SHELL");
    profile.shell_args = "-l 'a b'";
    auto plain = build_child_command(profile);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->program, "/bin/bash");
    EXPECT_EQ(plain->args, (Args{"-l", "a b"}));

    setenv("SHELL", "/bin/sh", 1);
    EXPECT_EQ(build_child_command(profile)->program, "/bin/sh");
    // An explicit shell takes precedence over SHELL, is trimmed, and has its leading ~ expanded to
    // HOME.
    profile.shell = " ~/bin/myshell ";
    EXPECT_EQ(build_child_command(profile)->program, std::string(std::getenv("HOME")) + "/bin/myshell");
    // An unclosed quote makes the build fail instead of splitting part of the text.
    profile.shell_args = "-c 'echo";
    EXPECT_EQ(build_child_command(profile).error(), "The shell arguments have an unmatched quote.");
    if (saved) setenv("SHELL", saved_shell.c_str(), 1); else unsetenv("SHELL");
}

}  // namespace
}  // namespace tarnwick::connection
