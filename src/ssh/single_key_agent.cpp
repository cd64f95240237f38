/*
 * Answers SSH agent requests over a socket for one certificate identity. single_key_agent reads
 * each frame (a big-endian u32 length, then the body), hands the body to agent_reply and writes
 * the reply back framed the same way. agent_reply lists the one identity, or signs through
 * openssl_ed25519_sign when a request names its key blob; read_u32 and read_ssh_string parse the
 * length-prefixed fields. The seed is held in the serving thread's own copy of the identity and is
 * wiped when the loop ends.
 */
#include "ssh/single_key_agent.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

namespace tarnwick::ssh {

namespace {

constexpr std::uint8_t kFailure = 5;
constexpr std::uint8_t kRequestIdentities = 11;
constexpr std::uint8_t kIdentitiesAnswer = 12;
constexpr std::uint8_t kSignRequest = 13;
constexpr std::uint8_t kSignResponse = 14;

// Most significant byte first: 0x00000102 is written as 00 00 01 02.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_string(std::string& out, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Loops because a stream read may return fewer bytes than asked for; a read of 0 (peer closed) or
// any error other than EINTR ends with false.
bool read_exactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
bool write_exactly(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

std::optional<std::uint32_t> read_u32(std::string_view data, std::size_t& at) {
    // The size check comes first so that data.size() - 4 cannot wrap for a short buffer. With 6
    // bytes, `at` 2 reads bytes 2 to 5, while `at` 3 is refused.
    if (data.size() < 4 || at > data.size() - 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(data[at + i]);
    at += 4;
    return value;
}

std::optional<std::string_view> read_ssh_string(std::string_view data, std::size_t& at) {
    auto length = read_u32(data, at);
    // Once read_u32 has succeeded, `at` is at most data.size(), so this subtraction cannot wrap; a
    // length running past the end fails.
    if (!length || *length > data.size() - at) return std::nullopt;
    std::string_view text = data.substr(at, *length);
    at += *length;
    return text;
}

std::optional<std::string> openssl_ed25519_sign(const std::array<std::uint8_t, 32>& seed, std::string_view message) {
    // The 32-byte seed is the whole raw Ed25519 private key; OpenSSL derives the public half from
    // it.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (!key) return std::nullopt;
    std::optional<std::string> signature;
    if (EVP_MD_CTX* context = EVP_MD_CTX_new()) {
        unsigned char out[64];
        size_t length = sizeof out;
        // Ed25519 signs in one shot with no separate digest, hence the null digest type and
        // EVP_DigestSign over the whole message; the signature fits the 64-byte buffer.
        if (EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(context, out, &length, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1)
            signature = std::string(reinterpret_cast<const char*>(out), length);
        EVP_MD_CTX_free(context);
    }
    // Freed on every path, including a failed context allocation or a failed signing.
    EVP_PKEY_free(key);
    return signature;
}

std::string agent_reply(const SingleKeyIdentity& identity, std::string_view request) {
    std::string reply;
    // An empty body has no type byte, so it gets the same failure reply as an unknown type.
    if (request.empty()) return std::string(1, static_cast<char>(kFailure));
    const auto type = static_cast<std::uint8_t>(request[0]);
    if (type == kRequestIdentities) {
        reply.push_back(static_cast<char>(kIdentitiesAnswer));
        // The identity list: a count of 1, then the certificate blob and its comment, each
        // length-prefixed.
        put_u32(reply, 1);
        put_string(reply, identity.key_blob);
        put_string(reply, identity.comment);
        return reply;
    }
    if (type == kSignRequest) {
        std::size_t at = 1;
        // A sign request holds the key blob, then the data to sign; anything after those two (the
        // flags word) is not read.
        auto blob = read_ssh_string(request, at);
        auto data = blob ? read_ssh_string(request, at) : std::nullopt;
        // Signs only for the blob this agent holds, so a request for any other key gets the
        // failure reply.
        if (data && *blob == identity.key_blob) {
            if (auto signature = openssl_ed25519_sign(identity.seed, *data)) {
                std::string inner;
                // The signature is wrapped as a string of its own, holding the algorithm name and
                // then the raw signature bytes.
                put_string(inner, "ssh-ed25519");
                put_string(inner, *signature);
                reply.push_back(static_cast<char>(kSignResponse));
                put_string(reply, inner);
                return reply;
            }
        }
    }
    return std::string(1, static_cast<char>(kFailure));
}

void single_key_agent(int socket, SingleKeyIdentity identity) {
    // Reads then block until a whole frame arrives or the peer closes.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) & ~O_NONBLOCK);
    std::string request;
    for (;;) {
        char header[4];
        if (!read_exactly(socket, header, 4)) break;
        std::size_t at = 0;
        // The header is always four bytes, so read_u32 cannot fail here.
        const std::uint32_t length = *read_u32(std::string_view(header, 4), at);
        // A zero length, or one over kAgentMaxRequest (256 KiB), ends the session instead of
        // allocating for it.
        if (length == 0 || length > kAgentMaxRequest) break;
        // One buffer is reused for every request.
        request.resize(length);
        if (!read_exactly(socket, request.data(), length)) break;
        std::string body = agent_reply(identity, request);
        std::string message;
        put_string(message, body);
        if (!write_exactly(socket, message.data(), message.size())) break;
    }
    // Writing through a volatile pointer keeps the compiler from dropping these stores as dead
    // before `identity` is destroyed.
    volatile std::uint8_t* seed = identity.seed.data();
    for (std::size_t i = 0; i < identity.seed.size(); ++i) seed[i] = 0;
    close(socket);
}

}  // namespace tarnwick::ssh
