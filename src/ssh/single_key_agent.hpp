// A private SSH agent that knows one identity: an OpenSSH certificate for an Ed25519 key. libssh
// logs in through it so the certificate is offered with its key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::ssh {

inline constexpr std::size_t kAgentMaxRequest = 0x40000;

struct SingleKeyIdentity {
    std::string key_blob;  // the certificate blob
    std::string comment;
    std::array<std::uint8_t, 32> seed{};
};

// An Ed25519 signature of `message` with the key of `seed`; nothing when OpenSSL cannot.
std::optional<std::string> openssl_ed25519_sign(const std::array<std::uint8_t, 32>& seed, std::string_view message);

// The reply body (type byte first) to one request body.
std::string agent_reply(const SingleKeyIdentity& identity, std::string_view request);

// Serves requests on `socket` one at a time until it closes or a request breaks the protocol;
// then wipes the seed and closes the socket. Body of the "ssh-cert-agent" thread.
void single_key_agent(int socket, SingleKeyIdentity identity);

// Reads a big-endian length-prefixed string at `at`, advancing it; nothing when it overruns.
std::optional<std::string_view> read_ssh_string(std::string_view data, std::size_t& at);
std::optional<std::uint32_t> read_u32(std::string_view data, std::size_t& at);

}  // namespace tarnwick::ssh
