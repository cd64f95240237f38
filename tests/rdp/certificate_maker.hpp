// Self-signed certificates made on the spot with OpenSSL 3, for the certificate tests.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::rdp::testing {

struct CertificateSpec {
    std::time_t not_before = 1'700'000'000;  // 2023-11-14
    std::time_t not_after = 1'900'000'000;   // 2030-03-17
    // (field, value, joins the previous RDN)
    std::vector<std::tuple<std::string, std::string, bool>> subject{{"CN", "desk.example", false}};
    std::string issuer_cn;  // empty: self-issued
};

inline std::string make_certificate(const CertificateSpec& spec) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), spec.not_before);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), spec.not_after);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    for (const auto& [field, value, join] : spec.subject)
        X509_NAME_add_entry_by_txt(subject, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, join ? -1 : 0);
    if (spec.issuer_cn.empty()) {
        X509_set_issuer_name(cert.get(), subject);
    } else {
        X509_NAME* issuer = X509_get_issuer_name(cert.get());
        X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(spec.issuer_cn.c_str()), -1, -1, 0);
    }
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    int size = i2d_X509(cert.get(), &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(size));
    OPENSSL_free(der);
    return out;
}

// The same certificate with its public key's bit string claiming one unused bit.
inline std::string with_unused_key_bits(std::string der) {
    // An uncompressed P-256 point: BIT STRING of 66 bytes, 0 unused bits, 0x04 first.
    const std::string pattern("\x03\x42\x00\x04", 4);
    auto at = der.find(pattern);
    if (at != std::string::npos) der[at + 2] = 1;
    return der;
}

}  // namespace tarnwick::rdp::testing
