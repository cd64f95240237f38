// Agent forwarding: the server opens an agent channel back to us for each use, and each one is
// bridged to the local agent's socket, unchanged.
#include "base/agent_info.hpp"
#include "ssh/port_forward.hpp"

namespace tarnwick::ssh {

ssh_channel Forwarding::on_agent_channel(ssh_session session, void* userdata) {
    auto* self = static_cast<Forwarding*>(userdata);
    // A server that was never granted agent forwarding gets no agent, even one started later:
    // returning no channel makes libssh refuse the open.
    if (!self->agent_requested_) return nullptr;
    ssh_channel channel = ssh_channel_new(session);
    if (channel) self->agent_queue_.push_back(channel);
    return channel;
}

void Forwarding::allow_agent_channels() {
    box_.set_agent_channel_callback(&Forwarding::on_agent_channel, this);
    agent_callback_set_ = true;
}

void Forwarding::request_agent(ssh_channel session_channel) {
    if (!base::get_agent_socket_path()) {
        terminal_write(terminal_, "Agent forwarding: no SSH agent is running here (Tools > SSH Agent).\n");
        return;
    }
    // libssh asks for no reply (as OpenSSH's client does), so a refusal is never seen here.
    if (ssh_channel_request_auth_agent(session_channel) != SSH_OK) {
        terminal_write(terminal_, "Agent forwarding: the server refused it.\n");
        return;
    }
    agent_requested_ = true;
}

void Forwarding::agent_step(bool& active) {
    while (!agent_queue_.empty()) {
        ssh_channel channel = agent_queue_.back();
        agent_queue_.pop_back();
        active = true;
        // Asked again for each channel: an agent started or stopped meanwhile counts.
        connection::UniqueFd socket;
        if (auto path = base::get_agent_socket_path()) socket = connect_unix(*path);
        if (socket.valid())
            add_bridge(std::move(socket), channel, false);
        else
            drop_channel(channel);
    }
}

}  // namespace tarnwick::ssh
