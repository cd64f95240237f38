/*
 * Turns a server's DER certificate into the facts shown to the user, and keeps the text file of
 * accepted fingerprints. read_rdp_certificate parses the certificate with OpenSSL and fills the
 * key bytes, SHA-256 fingerprint, names and dates, warning when the caller's clock falls outside
 * the validity period. Lookups and saves both build their key with format_rdp_host_key, so a saved
 * host matches later lookups whatever its case or surrounding space. The file holds one "key
 * fingerprint" pair per line; it is read whole for a lookup and only ever appended to on save.
 */
#include "rdp/rdp_certificates.hpp"

#include "base/process.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "base/atomic_file.hpp"

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::rdp {

namespace {

// Takes the oldest queued OpenSSL error and clears the rest, so no stale error reaches a later
// message; an empty queue gives a generic text.
std::string openssl_error_text() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// RFC 4514 with UTF-8 kept as it is rather than escaped byte by byte.
std::string name_text(const X509_NAME* name) {
    // BIO_get_mem_data points into the BIO's own buffer, so the text is copied into the string
    // before the BIO is freed at return.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio) return {};
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// timegm reads the broken-down time as UTC, not local time; a null or unparsable time gives none,
// which the caller reports as an invalid validity period.
std::optional<std::time_t> time_value(const ASN1_TIME* time) {
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
    return timegm(&tm);
}

std::string date_text(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The hash covers the whole DER certificate, not only the key, so any change anywhere in the
// certificate gives a new fingerprint.
std::string sha256_fingerprint(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out = "SHA256:";
    auto pairs = base::format_fingerprint_bytes(std::string_view(reinterpret_cast<const char*>(digest), length));
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ':';
        out += pairs[i];
    }
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of white space are skipped, so no word is ever empty; for example " a\t b " gives "a" and
// "b".
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

constexpr std::string_view kHeader = "# RDP server certificates accepted in Tarnwick Terminal: host:port fingerprint\n";

}  // namespace

std::expected<ReadCertificate, std::string> read_rdp_certificate(std::string_view der, std::string_view server,
                                                                 std::time_t now) {
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
    if (!cert) return std::unexpected("The server certificate could not be read: " + openssl_error_text());

    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(cert.get());
    // With ASN1_STRING_FLAG_BITS_LEFT set, the low three flag bits count unused bits in the last
    // byte; only a key filling whole bytes is kept, so public_key is plain bytes.
    if (!key || ((key->flags & ASN1_STRING_FLAG_BITS_LEFT) && (key->flags & 0x07) != 0))
        return std::unexpected("The server certificate's public key could not be read.");

    ReadCertificate out;
    out.public_key.assign(reinterpret_cast<const char*>(key->data), static_cast<size_t>(key->length));
    auto not_before = time_value(X509_get0_notBefore(cert.get()));
    auto not_after = time_value(X509_get0_notAfter(cert.get()));
    if (!not_before || !not_after)
        return std::unexpected("The server certificate could not be read: invalid validity period");
    // A time equal to either bound gives no warning; past notAfter, the expiry message wins.
    if (now > *not_after) out.info.warning = fmt::format("The certificate expired on {}.", date_text(*not_after));
    else if (now < *not_before)
        out.info.warning = fmt::format("The certificate is not valid until {}.", date_text(*not_before));
    out.info.server = std::string(server);
    out.info.fingerprint = sha256_fingerprint(der);
    out.info.subject = name_text(X509_get_subject_name(cert.get()));
    out.info.issuer = name_text(X509_get_issuer_name(cert.get()));
    out.info.validity = fmt::format("{} to {}", date_text(*not_before), date_text(*not_after));
    return out;
}

// Only ASCII A-Z are lower-cased; for example " Host.LAN " with port 3389 gives "host.lan:3389".
std::string format_rdp_host_key(std::string_view host, std::uint16_t port) {
    std::string key(base::trim_unicode(host));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return fmt::format("{}:{}", key, port);
}

CertificateLookup lookup_rdp_certificate_text(std::string_view file_text, std::string_view key,
                                              std::string_view fingerprint) {
    // A stray invalid byte elsewhere in the file must not hide the lines that are fine: an
    // emptied file would turn a changed certificate into a question instead of a refusal.
    std::string text = base::decode_utf8_lossy(file_text);
    // Keeps the last differing fingerprint for the key, so a matching line anywhere still wins,
    // and otherwise the latest entry is the one reported.
    std::optional<std::string> stored;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // For a last line without LF, pos passes text.size() and the loop ends.
        pos = end + 1;
        auto words = split_words(line);
        if (words.size() < 2 || words[0].front() == '#') continue;
        if (words[0] != key) continue;
        if (words[1] == fingerprint) return CertificateKnown{};
        stored = std::string(words[1]);
    }
    if (stored) return CertificateChanged{*stored};
    return CertificateUnknown{};
}

CertificateLookup lookup_rdp_certificate(const std::filesystem::path& file, std::string_view host, std::uint16_t port,
                                         std::string_view fingerprint) {
    // A missing or unreadable file reads as empty, so every server is then unknown, not an error.
    return lookup_rdp_certificate_text(base::read_file(file).value_or(std::string()), format_rdp_host_key(host, port),
                                       fingerprint);
}

std::expected<void, std::string> save_rdp_certificate(const std::filesystem::path& file, std::string_view host,
                                                      std::uint16_t port, std::string_view fingerprint) {
    auto folder = file.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(fmt::format("Cannot create {}: {}", folder.string(), ec.message()));
    }
    struct stat info {};
    // Taken before open creates the file, so the header goes only into a new file.
    const bool existed = ::stat(file.c_str(), &info) == 0;
    // O_APPEND adds each write at the current end, so existing lines are never rewritten.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(fmt::format("Cannot write {}: {}", file.string(), base::os_error_text(errno)));
    std::string line;
    if (!existed) {
        line = kHeader;
    } else if (info.st_size > 0) {
        // A last line without its LF (a hand edit) would otherwise swallow the new entry.
        char last = 0;
        // The append descriptor is write-only, so a separate one reads the last byte; if it fails,
        // no separator is added.
        int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader >= 0) {
            if (::pread(reader, &last, 1, info.st_size - 1) == 1 && last != '\n') line = "\n";
            ::close(reader);
        }
    }
    line += fmt::format("{} {}\n", format_rdp_host_key(host, port), fingerprint);
    bool ok = base::write_all(fd, line);
    // Saved before close, which may change errno.
    int err = errno;
    ::close(fd);
    if (!ok) return std::unexpected(fmt::format("Cannot write {}: {}", file.string(), base::os_error_text(err)));
    return {};
}

}  // namespace tarnwick::rdp
