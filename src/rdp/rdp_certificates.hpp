// Server certificates: reading the one a server sent, and the file of accepted ones
// ("known_rdp_certificates"), which the program only ever appends to.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick::rdp {

struct RdpCertificateInfo {
    std::string server;       // host:port as the connection uses it
    std::string fingerprint;  // "SHA256:" and 32 upper-case hexadecimal pairs joined by ":"
    std::string subject;      // RFC 4514
    std::string issuer;
    std::string validity;     // "YYYY-MM-DD to YYYY-MM-DD"
    std::string security;
    std::optional<std::string> warning;
    bool operator==(const RdpCertificateInfo&) const = default;
};

struct ReadCertificate {
    RdpCertificateInfo info;
    std::string public_key;  // the subject public key bit string's bytes
};

// `now` is the current UTC time in seconds (the clock is the caller's for tests).
std::expected<ReadCertificate, std::string> read_rdp_certificate(std::string_view der, std::string_view server,
                                                                 std::time_t now);

// The host trimmed and lower-cased, a colon, the port.
std::string format_rdp_host_key(std::string_view host, std::uint16_t port);

struct CertificateKnown {
    bool operator==(const CertificateKnown&) const = default;
};
struct CertificateUnknown {
    bool operator==(const CertificateUnknown&) const = default;
};
struct CertificateChanged {
    std::string stored;  // the fingerprint accepted before
    bool operator==(const CertificateChanged&) const = default;
};
using CertificateLookup = std::variant<CertificateKnown, CertificateUnknown, CertificateChanged>;

// The lookup over the file's text (any bytes).
CertificateLookup lookup_rdp_certificate_text(std::string_view file_text, std::string_view server_key,
                                              std::string_view fingerprint);

CertificateLookup lookup_rdp_certificate(const std::filesystem::path& file, std::string_view host, std::uint16_t port,
                                         std::string_view fingerprint);

std::expected<void, std::string> save_rdp_certificate(const std::filesystem::path& file, std::string_view host,
                                                      std::uint16_t port, std::string_view fingerprint);

}  // namespace tarnwick::rdp
