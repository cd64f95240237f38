/*
 * Tests single_key_agent, which serves agent requests for one Ed25519 identity given by its seed
 * and a certificate key blob. agent_reply is checked on whole messages: the identity list holds
 * exactly that blob and comment, and signing returns an ssh-ed25519 signature that OpenSSL
 * verifies against the seed's public key. Requests for other keys, and unknown or truncated
 * requests, get the one-byte failure reply. The socket loop is tested over a socketpair, where
 * each message is framed by a four-byte big-endian length and an oversized length makes the agent
 * close without answering.
 */
#include "ssh/single_key_agent.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::ssh {
namespace {

// Builds an SSH wire string: a four-byte big-endian length, then the bytes, so "nonce" becomes 00
// 00 00 05 followed by nonce.
std::string ssh_string(std::string_view text) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((text.size() >> (24 - 8 * i)) & 0xff);
    return out + std::string(text);
}

// Ed25519 hashes internally, so no digest is passed; the key is built from the first 32 bytes of
// the raw public key.
bool verify(const std::string& public_key, std::string_view message, std::string_view signature) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(public_key.data()), 32);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

// An identity whose seed is known, with the matching public key.
struct TestIdentity {
    SingleKeyIdentity identity;
    std::string public_key;
    TestIdentity() {
        // Fixed seed bytes 1, 8, 15 and so on make the identity reproducible; the public key is
        // derived by OpenSSL, not by the agent.
        for (std::size_t i = 0; i < 32; ++i) identity.seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
        EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, identity.seed.data(), 32);
        public_key.resize(32);
        size_t length = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(public_key.data()), &length);
        EVP_PKEY_free(key);
        // The blob names a certificate key type and carries a nonce before the public key, yet the
        // test expects a plain ssh-ed25519 signature back.
        identity.key_blob = ssh_string("ssh-ed25519-cert-v01@openssh.com") + ssh_string("nonce") + ssh_string(public_key);
        identity.comment = "user@host cert";
    }
};

TEST(SingleKeyAgent, AnswersIdentitiesAndSigns) {
    TestIdentity test;
    const std::string identities = agent_reply(test.identity, "\x0b");
    // The expected reply is the type byte, a count of 1 as four big-endian bytes, then the blob
    // and comment as SSH strings.
    EXPECT_EQ(identities, std::string("\x0c\0\0\0\x01", 5) + ssh_string(test.identity.key_blob) +
                              ssh_string("user@host cert"));
    // Flags asking for an RSA SHA-2 signature still get an Ed25519 one.
    const std::string request = "\x0d" + ssh_string(test.identity.key_blob) + ssh_string("to be signed") +
                                std::string("\0\0\0\x04", 4);
    const std::string reply = agent_reply(test.identity, request);
    ASSERT_EQ(reply[0], '\x0e');
    std::size_t at = 1;
    // The reply's string is itself a signature blob holding the algorithm name and then the
    // 64-byte raw signature.
    auto inner = read_ssh_string(reply, at);
    ASSERT_TRUE(inner);
    std::size_t p = 0;
    EXPECT_EQ(read_ssh_string(*inner, p), "ssh-ed25519");
    auto signature = read_ssh_string(*inner, p);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 64u);
    EXPECT_TRUE(verify(test.public_key, "to be signed", *signature));
}

TEST(SingleKeyAgent, RefusesOtherKeysAndBrokenRequests) {
    TestIdentity test;
    const std::string failure = "\x05";
    // Refused in order: a blob that is not the identity's, data whose length claims 256 bytes but
    // carries two, an unknown type, and a length cut off after two bytes.
    for (const std::string& request : {"\x0d" + ssh_string("another key") + ssh_string("data"),
                                       "\x0d" + ssh_string(test.identity.key_blob) + std::string("\0\0\1\0ab", 6),
                                       std::string("\x11"), std::string("\x0d\0\0", 3)})
        EXPECT_EQ(agent_reply(test.identity, request), failure);
}

TEST(SingleKeyAgent, ServesTheSocketUntilAnOversizedRequest) {
    TestIdentity test;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The agent loop runs on pair[1] in its own thread; the join below relies on it returning
    // after the oversized length.
    std::thread agent([&] { single_key_agent(pair[1], test.identity); });
    auto exchange = [&](const std::string& body) {
        std::string message = ssh_string(body);
        EXPECT_EQ(write(pair[0], message.data(), message.size()), static_cast<ssize_t>(message.size()));
    };
    exchange("\x11");  // unknown: failure, and the agent goes on
    char reply[5];
    // The failure reply is framed too: length 1, then the failure byte.
    ASSERT_EQ(read(pair[0], reply, 5), 5);
    EXPECT_EQ(std::string(reply, 5), std::string("\0\0\0\x01\x05", 5));
    const char oversized[4] = {0, 4, 0, 1};  // 262145
    ASSERT_EQ(write(pair[0], oversized, 4), 4);
    char end;
    EXPECT_EQ(read(pair[0], &end, 1), 0);  // closed without a reply
    // The agent has already closed pair[1], so only pair[0] is left for the test to close.
    agent.join();
    close(pair[0]);
}

}  // namespace
}  // namespace tarnwick::ssh
