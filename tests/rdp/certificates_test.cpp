/*
 * Tests how RDP server certificates are read into displayable fields, and the known-certificates
 * file that records the accepted ones. Certificates are made on the spot, and each read is checked
 * against the fixed time kNow. The checks cover subject and issuer formatting, the fingerprint's
 * shape, validity warnings and refusals of unreadable input. Lookup runs against a table of small
 * files. Saving is checked for folder creation, the header, appending after a last line without a
 * line feed, and error texts that name the failing path.
 */
#include "rdp/rdp_certificates.hpp"

#include "certificate_maker.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace tarnwick::rdp {
namespace {

using testing::CertificateSpec;
using testing::make_certificate;

// A fixed clock passed to every read, so validity results do not depend on the real time.
constexpr std::time_t kNow = 1'800'000'000;  // 2027-01-15 08:00 UTC

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ReadRdpCertificate, FieldsOfAValidCertificate) {
    // The default spec: one CN, a validity span around kNow, and self-issued.
    std::string der = make_certificate({});
    auto read = read_rdp_certificate(der, "Desk.example:3389", kNow);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->info.server, "Desk.example:3389");
    EXPECT_EQ(read->info.subject, "CN=desk.example");
    EXPECT_EQ(read->info.issuer, "CN=desk.example");
    EXPECT_EQ(read->info.validity, "2023-11-14 to 2030-03-17");
    EXPECT_FALSE(read->info.warning);
    EXPECT_EQ(read->info.security, "");
    // 102 is the 7-character prefix plus 95 characters; the check below rules out lower-case hex
    // letters.
    ASSERT_EQ(read->info.fingerprint.size(), 102u);
    EXPECT_EQ(read->info.fingerprint.substr(0, 7), "SHA256:");
    EXPECT_EQ(read->info.fingerprint.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(read->public_key.size(), 65u);  // the uncompressed P-256 point
    EXPECT_EQ(read->public_key[0], '\x04');
    // The same bytes give the same fingerprint; another certificate another one.
    EXPECT_EQ(read_rdp_certificate(der, "x:1", kNow)->info.fingerprint, read->info.fingerprint);
    // Each make_certificate call generates a fresh EC key, so the same spec still gives a
    // different fingerprint.
    EXPECT_NE(read_rdp_certificate(make_certificate({}), "x:1", kNow)->info.fingerprint, read->info.fingerprint);
}

TEST(ReadRdpCertificate, ValidityWarnings) {
    struct Case {
        std::time_t not_before, not_after;
        std::optional<std::string> warning;
    };
    // A warning names the date of the bound that was crossed. Both bounds are inclusive, so kNow
    // equal to both gives no warning.
    const Case cases[] = {
        {1'600'000'000, 1'700'000'000, "The certificate expired on 2023-11-14."},
        {1'900'000'000, 2'000'000'000, "The certificate is not valid until 2030-03-17."},
        {kNow, kNow, std::nullopt},  // exactly at both bounds
        {kNow - 1, kNow + 1, std::nullopt},
    };
    for (const auto& c : cases) {
        CertificateSpec spec;
        spec.not_before = c.not_before;
        spec.not_after = c.not_after;
        auto read = read_rdp_certificate(make_certificate(spec), "h:1", kNow);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->info.warning, c.warning) << c.not_before;
    }
}

TEST(ReadRdpCertificate, Utf8MultiValuedNamesInRfc4514Order) {
    CertificateSpec spec;
    // The true flag joins OU to the CN's RDN, making that RDN multi-valued.
    spec.subject = {{"C", "DE", false}, {"O", "Grüße, GmbH", false}, {"CN", "zoë.example", false}, {"OU", "Ops", true}};
    spec.issuer_cn = "Ünïcode CA";
    auto read = read_rdp_certificate(make_certificate(spec), "h:1", kNow);
    ASSERT_TRUE(read);
    // Last RDN first, no spaces, "+" inside a multi-valued RDN, UTF-8 kept, "," escaped.
    EXPECT_EQ(read->info.subject, "CN=zoë.example+OU=Ops,O=Grüße\\, GmbH,C=DE");
    EXPECT_EQ(read->info.issuer, "CN=Ünïcode CA");
}

TEST(ReadRdpCertificate, Refusals) {
    // Bytes that are not DER are refused with a fixed prefix; the parser detail after it is not
    // checked.
    auto garbage = read_rdp_certificate("not a certificate", "h:1", kNow);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().starts_with("The server certificate could not be read: ")) << garbage.error();
    // The altered unused-bit count makes the key unreadable, which gives its own message rather
    // than the general read failure.
    auto partial = read_rdp_certificate(testing::with_unused_key_bits(make_certificate({})), "h:1", kNow);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error(), "The server certificate's public key could not be read.");
}

TEST(FormatRdpHostKey, TrimmedAndLowerCased) {
    // The host is trimmed and lower-cased, then joined to the port with a colon.
    EXPECT_EQ(format_rdp_host_key("  Desk.EXAMPLE ", 3389), "desk.example:3389");
}

// kA has a full fingerprint's length (7 + 95); kB and kC are short, which shows lookup compares
// plain strings without checking their shape.
const std::string kA = "SHA256:" + std::string(95, 'A').replace(2, 1, ":");
const std::string kB = "SHA256:BB";
const std::string kC = "SHA256:CC";

TEST(LookupRdpCertificate, FileLines) {
    struct Case {
        const char* name;
        std::string file;
        std::string host;
        std::uint16_t port;
        std::string fingerprint;
        CertificateLookup want;
    };
    const std::string header = "# RDP server certificates accepted in Tarnwick Terminal: host:port fingerprint\n";
    // Lines are matched on the exact file key, and the caller's host is normalised first. A
    // key-only line matches nothing. Any equal entry makes the host known; otherwise Changed
    // quotes the last entry for that key. Comments, blank lines, CR LF, leading spaces and extra
    // words are skipped.
    const Case cases[] = {
        {"no entry", header, "desk", 3389, kA, CertificateUnknown{}},
        {"known", header + "desk:3389 " + kA + "\n", "desk", 3389, kA, CertificateKnown{}},
        {"case and spaces of the host", header + "desk:3389 " + kA + "\n", " DESK ", 3389, kA, CertificateKnown{}},
        {"another port", "desk:3389 " + kA + "\n", "desk", 3390, kA, CertificateUnknown{}},
        {"changed", "desk:3389 " + kB + "\n", "desk", 3389, kA, CertificateChanged{kB}},
        {"lower-case fingerprint is another one", "desk:3389 sha256:aa\n", "desk", 3389, "SHA256:AA",
         CertificateChanged{"sha256:aa"}},
        {"key only, comments, blank lines, CR LF", "desk:3389\r\n#desk:3389 " + kB + "\r\n\r\n  desk:3389  " + kA +
                                                       "  extra words\r\n",
         "desk", 3389, kA, CertificateKnown{}},
        {"either of two entries", "desk:3389 " + kB + "\ndesk:3389 " + kC + "\n", "desk", 3389, kB,
         CertificateKnown{}},
        {"a third quotes the later entry", "desk:3389 " + kB + "\ndesk:3389 " + kC + "\n", "desk", 3389, kA,
         CertificateChanged{kC}},
        {"the file's key is not lower-cased", "DESK:3389 " + kB + "\n", "desk", 3389, kA, CertificateUnknown{}},
        // One stray byte must not hide the entries around it.
        {"invalid UTF-8 elsewhere", "# caf\xe9\ndesk:3389 " + kB + "\n", "desk", 3389, kA, CertificateChanged{kB}},
        {"last line without LF", "desk:3389 " + kA, "desk", 3389, kA, CertificateKnown{}},
    };
    for (const auto& c : cases) {
        tarnwick::testing::TempDir dir;
        auto path = dir.write("known_rdp_certificates", c.file);
        EXPECT_EQ(lookup_rdp_certificate(path, c.host, c.port, c.fingerprint), c.want) << c.name;
    }
    tarnwick::testing::TempDir dir;
    // A missing file is not an error: every host is simply unknown.
    EXPECT_EQ(lookup_rdp_certificate(dir / "missing", "desk", 3389, kA), CertificateLookup{CertificateUnknown{}});
}

TEST(SaveRdpCertificate, CreatesFolderAndHeaderThenAppends) {
    tarnwick::testing::TempDir dir;
    auto path = dir / "deep/er/known_rdp_certificates";
    // " Desk " is stored as "desk", normalised as format_rdp_host_key does.
    ASSERT_TRUE(save_rdp_certificate(path, " Desk ", 3389, kA));
    ASSERT_TRUE(save_rdp_certificate(path, "other", 4000, kB));
    // The header is written only when the file is created; the second save appends only its entry.
    EXPECT_EQ(read_all(path), "# RDP server certificates accepted in Tarnwick Terminal: host:port fingerprint\n"
                              "desk:3389 " + kA + "\nother:4000 " + kB + "\n");
    EXPECT_EQ(lookup_rdp_certificate(path, "DESK", 3389, kA), CertificateLookup{CertificateKnown{}});
}

TEST(SaveRdpCertificate, AfterALastLineWithoutLineFeed) {
    tarnwick::testing::TempDir dir;
    // An existing file without a header gets none, but its unterminated last line gets a line feed
    // before the new entry.
    auto path = dir.write("known_rdp_certificates", "desk:3389 " + kB);
    ASSERT_TRUE(save_rdp_certificate(path, "desk", 3390, kA));
    EXPECT_EQ(read_all(path), "desk:3389 " + kB + "\ndesk:3390 " + kA + "\n");
    EXPECT_EQ(lookup_rdp_certificate(path, "desk", 3389, kB), CertificateLookup{CertificateKnown{}});
    EXPECT_EQ(lookup_rdp_certificate(path, "desk", 3390, kA), CertificateLookup{CertificateKnown{}});
}

TEST(SaveRdpCertificate, FailuresNameThePath) {
    tarnwick::testing::TempDir dir;
    auto blocker = dir.write("file", "x");
    // A regular file in the path stops the parent folder from being made, and the message names
    // that folder, blocker/sub.
    auto under_file = save_rdp_certificate(blocker / "sub/known", "desk", 1, kA);
    ASSERT_FALSE(under_file);
    EXPECT_TRUE(under_file.error().starts_with("Cannot create " + (blocker / "sub").string() + ": "))
        << under_file.error();
    // An existing folder given as the file cannot be opened for writing, and the message names
    // that path.
    auto folder_as_file = save_rdp_certificate(dir.path(), "desk", 1, kA);
    ASSERT_FALSE(folder_as_file);
    EXPECT_TRUE(folder_as_file.error().starts_with("Cannot write " + dir.path().string() + ": "))
        << folder_as_file.error();
}

}  // namespace
}  // namespace tarnwick::rdp
