/*
 * Runs one connect attempt on its own thread: the pre-connect command, then the transport picked
 * by the profile's protocol, then relaying. Transports post on an internal channel that carries a
 * fresh in-flight budget. This thread sends Connected and then each internal event on to the tab's
 * channel, waking the tab after each send, and it stops as soon as the tab's receiver is gone.
 */
#include "connection/connection_thread.hpp"

#include "base/hooks.hpp"
#include "config/ssh_options.hpp"
#include "connection/io_threads.hpp"
#include "connection/openssh_command.hpp"
#include "connection/pre_connect.hpp"
#include "connection/pty_process.hpp"
#include "connection/rlogin.hpp"
#include "connection/serial_line.hpp"
#include "connection/tcp.hpp"
#include "connection/telnet.hpp"

#include <fmt/format.h>

namespace tarnwick::connection {

namespace {

// Called after each event the tab's channel accepts, so the tab is prompted to repaint and take
// the event.
void notify_tab() {
    base::request_repaint();
    base::wake_background();
}

}  // namespace

TransportResult open_transport(const ConnectRequest& request, const EventSender& internal) {
    using config::Protocol;
    switch (request.profile.protocol) {
        case Protocol::Telnet:
            return connect_telnet(request, internal);
        case Protocol::Rlogin:
            return connect_rlogin(request, internal);
        case Protocol::Raw:
            return connect_raw_tcp(request, internal);
        case Protocol::Rdp:
            return std::unexpected(std::string("RDP sessions do not use a terminal connection."));
        case Protocol::Serial:
            return open_serial_port(request, internal);
        case Protocol::Sftp:
        case Protocol::LocalShell:
            return connect_pty_process(request, internal);
        case Protocol::Ssh2:
            // The OpenSSH engine runs the `ssh` client under a pseudo-terminal. A profile whose
            // options the built-in engine cannot parse goes the same way, after a notice giving
            // the parse error is posted as Data for the terminal to show.
            if (request.profile.ssh_engine == config::SshEngine::OpenSsh) return connect_pty_process(request, internal);
            if (auto parsed = config::parse_ssh_options(request.profile); !parsed) {
                std::string notice = openssh_fallback_notice(parsed.error());
                internal.send_data(Bytes(notice.begin(), notice.end()));
                return connect_pty_process(request, internal);
            }
            // Options that parse fall through to the error below in this build.
            break;
    }
    // The built-in SSH engine joins this dispatch when it is built.
    return std::unexpected(fmt::format("{} sessions cannot be opened by this build.",
                                       config::variant_label(request.profile.protocol)));
}

void run_connection_thread(ConnectRequest request, base::Sender<ConnectionEvent> events) {
    if (auto ran = run_pre_connect_command(request.profile); !ran) {
        events.send(Failed{ran.error()});
        return;
    }
    auto [internal_sender, internal] = base::channel<ConnectionEvent>();
    // The sender exists only inside this lambda, so once the transport returns, the internal
    // channel stays open only through what its threads hold; when they have all ended, `recv`
    // below comes back empty and this thread ends.
    TransportResult opened = [&] {
        EventSender poster(std::move(internal_sender), std::make_shared<DataBudget>());
        return open_transport(request, poster);
        // `poster` goes here: only the transport's own threads keep the channel open.
    }();
    if (!opened) {
        events.send(Failed{opened.error()});
        notify_tab();
        return;
    }
    // Connected is sent before any internal event is relayed, so the tab has the handle before
    // that attempt's Data reaches it.
    if (!events.send(Connected{std::move(*opened)})) return;
    notify_tab();
    while (auto event = internal.recv()) {
        if (!events.send(std::move(*event))) return;
        notify_tab();
    }
}

void start_connection(ConnectRequest request, base::Sender<ConnectionEvent> events) {
    // The request and sender go into one shared pair because the thread body is a std::function,
    // which must be copyable; the lambda captures only the shared pointer.
    auto args = std::make_shared<std::pair<ConnectRequest, base::Sender<ConnectionEvent>>>(std::move(request),
                                                                                           std::move(events));
    spawn_or_abort("connect", "start connection thread",
                   [args] { run_connection_thread(std::move(args->first), std::move(args->second)); });
}

}  // namespace tarnwick::connection
