// Any session texts give an OpenSSH or sftp command line in which "--" comes right before the
// destination, so no host or user name is ever read as an option; the FIPS check and option
// list never fail badly.
#include "base/utf8.hpp"
#include "config/session_profile.hpp"
#include "config/ssh_algorithms.hpp"
#include "connection/openssh_command.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const config::SessionProfile base = [] {
        config::SessionProfile p = config::default_profile();
        p.working_directory = "/";
        return p;
    }();
    config::SessionProfile p = base;
    const uint8_t flags = data[0];
    p.protocol = flags & 1 ? config::Protocol::Sftp : config::Protocol::Ssh2;
    p.ssh_engine = flags & 2 ? config::SshEngine::OpenSsh : config::SshEngine::Builtin;
    p.fips_algorithms = flags & 4;
    p.no_shell = flags & 8;
    p.request_pty = flags & 16;
    p.x11 = flags & 32;

    // The rest: fields separated by 0x01 bytes, in this order.
    std::string* fields[] = {&p.hostname, &p.username,     &p.ssh_options, &p.identity_file,
                             &p.forwards, &p.remote_command, &p.sftp_remote, &p.kex,
                             &p.ciphers,  &p.macs,         &p.known_hosts_file, &p.proxy_jump};
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t field = 0, start = 0;
    while (field < std::size(fields) && start <= rest.size()) {
        std::size_t end = rest.find('\x01', start);
        if (end == std::string::npos) end = rest.size();
        *fields[field++] = rest.substr(start, end - start);
        start = end + 1;
    }

    (void)config::check_fips_algorithms(p);
    auto command = connection::build_child_command(p);
    if (!command) std::abort();
    const auto& args = command->args;
    const bool with_command = p.protocol == config::Protocol::Ssh2 && !p.no_shell &&
                              !std::string(tarnwick::base::trim_unicode(p.remote_command)).empty();
    const std::size_t tail = with_command ? 3 : 2;
    if (args.size() < tail || args[args.size() - tail] != "--") std::abort();
    const std::string& destination = args[args.size() - tail + 1];
    if (p.protocol == config::Protocol::Ssh2 && destination != connection::ssh_destination(p)) std::abort();
    if (p.fips_algorithms) {
        std::size_t first = p.protocol == config::Protocol::Sftp ? 2 : 1;
        if (args.size() < first + 16 || args[first + 15] != "RequiredRSASize=2048") std::abort();
    }
    return 0;
}
