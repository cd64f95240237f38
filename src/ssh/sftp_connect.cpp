#include "ssh/sftp_connect.hpp"

#include "config/ssh_options.hpp"
#include "ssh/setup.hpp"

#include <fmt/format.h>

namespace tarnwick::ssh {

std::expected<SharedSshSession, std::string> connect_sftp_session(const config::SessionProfile& profile,
                                                                  connection::EventSender events,
                                                                  base::Receiver<connection::Bytes> input) {
    if (auto parsed = config::parse_ssh_options(profile); !parsed)
        return std::unexpected(fmt::format(
            "This session needs the OpenSSH client ({}), so the SFTP browser cannot open it. Use an SFTP tab instead.",
            parsed.error()));
    // The sender stays here until the end, so no Resize or Close ever arrives.
    auto [control_sender, control] = base::channel<connection::SshControl>();
    SshSessionIo terminal{std::move(events), std::move(input), std::move(control), {}, {}, {}};
    // The browser's blocking SFTP reads never time out in libssh: a dropped link must end them.
    auto connected = ssh_connect_and_authenticate(profile, terminal, TcpLinkProbes{});
    if (!connected) return std::unexpected(connected.error());
    return std::move(connected->session);
}

}  // namespace tarnwick::ssh
