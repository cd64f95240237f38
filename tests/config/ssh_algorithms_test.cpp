/*
 * Checks how session settings become SSH algorithm lists: the marks +, - and ^, filtering to
 * FIPS-approved sets, the error texts when a category is left empty, and the -o arguments for an
 * OpenSSH client. Results are compared with FIPS lists written out literally here and with real
 * peers. libssh must accept each expanded list, an installed ssh -G must echo the FIPS options,
 * and libssh's own key-exchange offer, read over a socket pair, must match the default tables.
 * lists_of runs a profile through parse_ssh_options and then ssh_algorithm_lists.
 */
#include "config/session_profile.hpp"
#include "config/ssh_algorithms.hpp"
#include "config/ssh_options.hpp"
#include "base/process.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::config {
namespace {

// Joins with commas and no spaces; an empty span gives an empty string.
std::string join(std::span<const std::string_view> names) {
    std::string out;
    for (std::string_view name : names) out += (out.empty() ? "" : ",") + std::string(name);
    return out;
}

// The FIPS-approved sets, written out here rather than read from the tables under test.
const std::string kFipsKexList =
    "ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group14-sha256,"
    "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512";
const std::string kFipsCipherList = "aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
const std::string kFipsMacList = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";
const std::string kFipsHostKeyList =
    "ecdsa-sha2-nistp256-cert-v01@openssh.com,ecdsa-sha2-nistp384-cert-v01@openssh.com,"
    "ecdsa-sha2-nistp521-cert-v01@openssh.com,rsa-sha2-512-cert-v01@openssh.com,rsa-sha2-256-cert-v01@openssh.com,"
    "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256";
const std::string kFipsCertificateSignatureList =
    "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256";

// The default profile with FIPS filtering on; every other field keeps its default.
SessionProfile fips_session() {
    SessionProfile profile = default_profile();
    profile.fips_algorithms = true;
    return profile;
}

// Parsing comes first, so algorithm lines in ssh_options, such as PubkeyAcceptedAlgorithms, feed
// the resulting lists.
std::expected<AlgorithmLists, std::string> lists_of(const SessionProfile& session) {
    auto parsed = parse_ssh_options(session);
    EXPECT_TRUE(parsed) << parsed.error();
    return ssh_algorithm_lists(parsed->profile, *parsed);
}

// With FIPS off, each text reaches its slot only trimmed of outer whitespace, with its mark kept.
// The slots are kex, ciphers, macs, host keys and public keys, and unset ones stay empty.
TEST(SshAlgorithmLists, FipsOffPassesTextsTrimmedWithTheirMarks) {
    SessionProfile session = default_profile();
    session.ciphers = "  +aes128-ctr \t";
    session.ssh_options = "PubkeyAcceptedAlgorithms ^ssh-ed25519";
    EXPECT_EQ(lists_of(session), (AlgorithmLists{"", "+aes128-ctr", "", "", "^ssh-ed25519"}));
}

TEST(SshAlgorithmLists, FipsOnEmptyGivesTheWholeSets) {
    // With nothing set, FIPS gives the whole approved set for each category, and the public key
    // slot gets the host key set.
    EXPECT_EQ(lists_of(fips_session()), (AlgorithmLists{kFipsKexList, kFipsCipherList, kFipsMacList,
                                                        kFipsHostKeyList, kFipsHostKeyList}));
}

// A plain list keeps only its approved names, in the order given. Appending with + adds nothing
// when the name is not approved, so the whole set remains. ^ puts the listed approved names first
// and then the rest of the set in set order. - removes names from the set. Unknown names and blank
// entries are dropped, a repeated name appears once, and a space after ^ is allowed.
TEST(SshAlgorithmLists, FipsOnRestrictsEachCategory) {
    struct Case {
        const char* field;
        const char* text;
        std::string expected;
    } cases[] = {
        {"kex", "curve25519-sha256,ecdh-sha2-nistp384", "ecdh-sha2-nistp384"},
        {"kex", "+curve25519-sha256", kFipsKexList},
        {"macs", "^hmac-sha2-512", "hmac-sha2-512,hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256"},
        {"macs", " ^ hmac-sha2-256 , nope, hmac-sha2-256", "hmac-sha2-256,hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-512"},
        {"host", "-rsa-sha2-256,rsa-sha2-512",
         "ecdsa-sha2-nistp256-cert-v01@openssh.com,ecdsa-sha2-nistp384-cert-v01@openssh.com,"
         "ecdsa-sha2-nistp521-cert-v01@openssh.com,rsa-sha2-512-cert-v01@openssh.com,"
         "rsa-sha2-256-cert-v01@openssh.com,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521"},
        {"ciphers", "aes128-ctr, ,aes256-gcm@openssh.com", "aes128-ctr,aes256-gcm@openssh.com"},
    };
    for (const Case& c : cases) {
        SessionProfile session = fips_session();
        std::string field = c.field;
        (field == "kex" ? session.kex : field == "macs" ? session.macs : field == "host" ? session.host_algorithms
                                                                                      : session.ciphers) = c.text;
        auto lists = lists_of(session);
        ASSERT_TRUE(lists) << c.text;
        // The same selection on the result: host maps to host_keys, and anything unmatched maps to
        // ciphers.
        const std::string& got = field == "kex" ? lists->kex : field == "macs" ? lists->macs
                                 : field == "host"                          ? lists->host_keys
                                                                            : lists->ciphers;
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

// With ciphers and MACs both unapproved, the message names ciphers and quotes the trimmed session
// text. Removing every approved name with - also empties a category, and check_fips_algorithms
// gives the same message directly.
TEST(SshAlgorithmLists, FipsMessagesNameTheFirstEmptyCategory) {
    SessionProfile session = fips_session();
    session.ciphers = " chacha20-poly1305@openssh.com ";
    session.macs = "hmac-md5";
    EXPECT_EQ(lists_of(session).error(),
              "FIPS mode: none of the ciphers set for this session are FIPS-approved (chacha20-poly1305@openssh.com).");

    session = fips_session();
    session.ssh_options = "PubkeyAcceptedAlgorithms ssh-ed25519";
    EXPECT_EQ(lists_of(session).error(),
              "FIPS mode: none of the public key algorithms set for this session are FIPS-approved (ssh-ed25519).");

    session = fips_session();
    session.kex = "-" + kFipsKexList;
    EXPECT_EQ(check_fips_algorithms(session),
              "FIPS mode: none of the key exchange methods set for this session are FIPS-approved (" + session.kex + ").");
}

// Option lines are read even when the text has an Include, which only the OpenSSH client can
// follow. Among repeated MACs lines the first decides. PubkeyAcceptedKeyTypes is read, but in the
// third text the PubkeyAcceptedAlgorithms line ahead of it decides. With FIPS off nothing is
// checked.
TEST(CheckFipsAlgorithms, UsesOptionLinesEvenWhenTheTextNeedsTheOpenSshClient) {
    SessionProfile session = fips_session();
    session.ssh_options = "Include x\nMACs hmac-sha1\nMACs hmac-sha2-256";
    EXPECT_EQ(check_fips_algorithms(session),
              "FIPS mode: none of the MAC algorithms set for this session are FIPS-approved (hmac-sha1).");
    session.ssh_options = "Include x\nPubkeyAcceptedKeyTypes ssh-dss";
    EXPECT_EQ(check_fips_algorithms(session),
              "FIPS mode: none of the public key algorithms set for this session are FIPS-approved (ssh-dss).");
    session.ssh_options = "Include x\nPubkeyAcceptedAlgorithms rsa-sha2-256\nPubkeyAcceptedKeyTypes ssh-dss";
    EXPECT_EQ(check_fips_algorithms(session), std::nullopt);
    session.fips_algorithms = false;
    session.ciphers = "chacha20-poly1305@openssh.com";
    EXPECT_EQ(check_fips_algorithms(session), std::nullopt);
}

// Without FIPS no arguments are added. With FIPS, the kex line from ssh_options is filtered to its
// one approved name. A category emptied by filtering (ciphers here) gets its whole approved set
// instead of an error. The host key set serves host key, public key and host-based algorithms, and
// RSA keys need at least 2048 bits.
TEST(FipsOpenSshOptions, SixteenArgumentsWithWholeSetsForEmptyResults) {
    EXPECT_TRUE(fips_openssh_options(default_profile()).empty());
    SessionProfile session = fips_session();
    session.ciphers = "chacha20-poly1305@openssh.com";
    session.ssh_options = "Include x\nKexAlgorithms ecdh-sha2-nistp521,curve25519-sha256";
    std::vector<std::string> expected = {
        "-o", "KexAlgorithms=ecdh-sha2-nistp521",
        "-o", "Ciphers=" + kFipsCipherList,
        "-o", "MACs=" + kFipsMacList,
        "-o", "HostKeyAlgorithms=" + kFipsHostKeyList,
        "-o", "PubkeyAcceptedAlgorithms=" + kFipsHostKeyList,
        "-o", "HostbasedAcceptedAlgorithms=" + kFipsHostKeyList,
        "-o", "CASignatureAlgorithms=" + kFipsCertificateSignatureList,
        "-o", "RequiredRSASize=2048",
    };
    EXPECT_EQ(fips_openssh_options(session), expected);
}

// The installed OpenSSH client reads the options and settles on exactly these lists.
TEST(PeerOpenSshClient, TakesTheFipsOptions) {
    // An empty path means ssh is not installed, and the test ends without checking.
    std::string ssh = testing::require_program("ssh", "openssh-client");
    if (ssh.empty()) return;
    SessionProfile session = fips_session();
    session.macs = "^hmac-sha2-512";
    // -G prints the resolved configuration without connecting, and -F /dev/null keeps config files
    // out, so only these options shape the output. The .invalid host name is reserved.
    std::vector<std::string> argv = {ssh, "-G", "-F", "/dev/null"};
    for (std::string& arg : fips_openssh_options(session)) argv.push_back(std::move(arg));
    argv.push_back("example.invalid");
    base::ProcessSpec spec;
    spec.argv = argv;
    spec.time_limit = std::chrono::seconds(20);
    auto result = base::run_process(spec);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->success()) << result->err;
    // ssh -G prints lower-case keys, one per line, so each expected line is matched with the
    // newlines around it. The MAC line shows the ^ order already applied.
    for (std::string line : {"kexalgorithms " + kFipsKexList, "ciphers " + kFipsCipherList,
                             std::string("macs hmac-sha2-512,hmac-sha2-256-etm@openssh.com,"
                                         "hmac-sha2-512-etm@openssh.com,hmac-sha2-256"),
                             "hostkeyalgorithms " + kFipsHostKeyList, "pubkeyacceptedalgorithms " + kFipsHostKeyList,
                             "hostbasedacceptedalgorithms " + kFipsHostKeyList,
                             "casignaturealgorithms " + kFipsCertificateSignatureList, std::string("requiredrsasize 2048")})
        EXPECT_NE(result->out.find("\n" + line + "\n"), std::string::npos) << line;
}

// Splitting trims each name and drops empty ones. Prepending puts listed names that are among the
// defaults first, in listed order, then the rest of the defaults. Removal drops listed names, and
// both ignore unknown names. apply_algorithm_text gives nullopt when nothing is left, whether
// after removal or because no listed name is known.
TEST(ListOperations, SplitPrependRemove) {
    using Names = std::vector<std::string_view>;
    EXPECT_EQ(split_algorithm_list(" a , ,b,,\tc "), (Names{"a", "b", "c"}));
    Names defaults = {"a", "b", "c"};
    EXPECT_EQ(prepend_listed_algorithms(Names{"c", "x", "a"}, defaults), (Names{"c", "a", "b"}));
    EXPECT_EQ(remove_listed_algorithms(Names{"b", "x"}, defaults), (Names{"a", "c"}));
    EXPECT_EQ(apply_algorithm_text("", defaults), "a,b,c");
    EXPECT_EQ(apply_algorithm_text("+x", defaults), "a,b,c");
    EXPECT_EQ(apply_algorithm_text("-a,b,c", defaults), std::nullopt);
    EXPECT_EQ(apply_algorithm_text("x,y", defaults), std::nullopt);
}

// The option libssh takes each category's list through.
ssh_options_e libssh_option(AlgorithmCategory category) {
    // Ciphers and MACs are tried through their client-to-server options only; Pubkey drops out of
    // the switch to the accepted-types option.
    switch (category) {
        case AlgorithmCategory::Kex: return SSH_OPTIONS_KEY_EXCHANGE;
        case AlgorithmCategory::Ciphers: return SSH_OPTIONS_CIPHERS_C_S;
        case AlgorithmCategory::Macs: return SSH_OPTIONS_HMAC_C_S;
        case AlgorithmCategory::HostKeys: return SSH_OPTIONS_HOSTKEYS;
        case AlgorithmCategory::Pubkey: break;
    }
    return SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES;
}

bool libssh_accepts(AlgorithmCategory category, const std::string& list) {
    // A throwaway session, only to ask whether libssh's option setter takes the list; no
    // connection is made.
    ssh_session session = ssh_new();
    bool ok = ssh_options_set(session, libssh_option(category), list.c_str()) == SSH_OK;
    ssh_free(session);
    return ok;
}

// + appends names not already present (aes128-ctr already is, so the defaults are unchanged). ^
// moves listed names to the front, even ones outside the defaults. - removes names and accepts *
// and ? wildcards. A plain list is kept as given.
TEST(ExpandAlgorithmMarks, ResultsAreListsLibsshTakes) {
    using C = AlgorithmCategory;
    struct Case {
        C category;
        const char* text;
        std::string expected;
    } cases[] = {
        {C::Ciphers, " +aes128-ctr ", join(libssh_default_algorithms(C::Ciphers))},
        {C::Ciphers, "+aes256-cbc,aes128-cbc", join(libssh_default_algorithms(C::Ciphers)) + ",aes256-cbc,aes128-cbc"},
        {C::Ciphers, "-chacha20-poly1305@openssh.com,aes1*",
         "aes256-gcm@openssh.com,aes256-ctr"},
        {C::Ciphers, "^aes128-ctr,aes128-cbc",
         "aes128-ctr,aes128-cbc,chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,"
         "aes256-ctr,aes192-ctr"},
        {C::Kex, "-*sha1*,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha???",
         "curve25519-sha256,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
         "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256"},
        {C::Kex, "+diffie-hellman-group14-sha1", join(libssh_default_algorithms(C::Kex)) + ",diffie-hellman-group14-sha1"},
        {C::Macs, "^hmac-sha1", "hmac-sha1," + join(libssh_default_algorithms(C::Macs))},
        {C::Macs, "-hmac-sha2-*", std::string()},
        {C::HostKeys, "+ssh-rsa", join(libssh_default_algorithms(C::HostKeys)) + ",ssh-rsa"},
        {C::HostKeys, "-ssh-ed25519,sk-*",
         "ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256"},
        {C::Pubkey, "^rsa-sha2-256", "rsa-sha2-256,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,"
                                     "ecdsa-sha2-nistp256,sk-ssh-ed25519@openssh.com,"
                                     "sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512"},
        {C::Pubkey, "ssh-ed25519,rsa-sha2-512", "ssh-ed25519,rsa-sha2-512"},
    };
    for (const Case& c : cases) {
        auto expanded = expand_algorithm_marks(c.category, c.text);
        // The empty expected value marks the one case that must fail; its error text is checked
        // instead.
        if (c.expected.empty()) {
            EXPECT_EQ(expanded.error(), "None of the MAC algorithms are left for this session (-hmac-sha2-*).");
            continue;
        }
        ASSERT_TRUE(expanded) << c.text;
        EXPECT_EQ(*expanded, c.expected) << c.text;
        // Each expanded list, including appended legacy names, must be taken by libssh's setter.
        EXPECT_TRUE(libssh_accepts(c.category, *expanded)) << *expanded;
    }
    // A blank text expands to an empty string, not an error.
    EXPECT_EQ(expand_algorithm_marks(C::Kex, "  "), "");
}

// Without the expansion a mark would reach libssh, which refuses the whole list.
TEST(ExpandAlgorithmMarks, LibsshRefusesUnexpandedMarks) {
    EXPECT_FALSE(libssh_accepts(AlgorithmCategory::Ciphers, "+aes128-ctr"));
    EXPECT_FALSE(libssh_accepts(AlgorithmCategory::Macs, "^hmac-sha2-512"));
}

// libssh's key-exchange offer, as its client sends it when nothing is set: read from the
// installed library through a socket pair, so the table above follows the library.
std::vector<std::string> libssh_offer(const std::function<void(ssh_session)>& configure = {}) {
    // A real libssh client talks on one end of a socket pair while this function reads the other
    // end. It returns the name-lists of the client's first packet after its banner, or an empty
    // vector if the pair cannot be made, nothing whole arrives within ten seconds, or the packet
    // is not a key-exchange offer.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return {};
    ssh_session session = ssh_new();
    socket_t fd = pair[0];
    int no = 0;
    // Config processing is turned off so ssh_config files cannot change the defaults read here.
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_HOST, "localhost");
    // Known-hosts paths that do not exist keep local files out of the offer.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/nonexistent/known_hosts");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/nonexistent/global_known_hosts");
    // libssh uses this descriptor instead of opening a TCP connection; configure runs after it,
    // before connecting.
    ssh_options_set(session, SSH_OPTIONS_FD, &fd);
    if (configure) configure(session);
    // ssh_connect blocks, so it runs on its own thread while this one plays the server.
    std::thread client([session] { ssh_connect(session); });
    // A server banner is sent so the client gets past the version exchange.
    const std::string banner = "SSH-2.0-Probe\r\n";
    (void)!write(pair[1], banner.data(), banner.size());

    // Their banner line, then one unencrypted packet: length, padding length, payload.
    std::string in;
    std::size_t packet = std::string::npos;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t eol = in.find("\r\n");
        // eol + 6 covers the banner's CRLF plus the packet's four length bytes; the packet is
        // whole once length more bytes follow them.
        if (eol != std::string::npos && in.size() >= eol + 6) {
            auto* p = reinterpret_cast<const unsigned char*>(in.data() + eol + 2);
            // The packet length, big-endian as SSH encodes it.
            std::uint32_t length = std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
            if (in.size() >= eol + 6 + length) {
                packet = eol + 2;
                break;
            }
        }
        pollfd pfd{pair[1], POLLIN, 0};
        // Polling in 100 ms steps rechecks the deadline even when nothing arrives.
        if (poll(&pfd, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(pair[1], buffer, sizeof buffer);
        // End of stream or a read error ends the wait early.
        if (n <= 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
    }
    // Shutting down the server end lets the blocked ssh_connect fail and return before the join.
    shutdown(pair[1], SHUT_RDWR);
    client.join();
    // The session is freed only after its thread has finished with it.
    ssh_free(session);
    close(pair[1]);

    std::vector<std::string> lists;
    if (packet == std::string::npos) return lists;
    auto* p = reinterpret_cast<const unsigned char*>(in.data() + packet);
    // end is one past the packet: the four length bytes plus length.
    std::size_t end = packet + 4 + (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    // This skips the length and the padding-length byte to reach the message type.
    std::size_t at = packet + 5;
    if (static_cast<unsigned char>(in[at]) != 20) return lists;  // a key-exchange offer
    at += 1 + 16;                                                  // its random cookie
    // KEXINIT carries ten name-lists: kex, host key, then ciphers, MACs, compression and languages
    // each in both directions. Each list is a 4-byte length followed by comma-separated names, and
    // parsing stops at the first one that would run past the packet.
    for (int i = 0; i < 10 && at + 4 <= end; ++i) {
        p = reinterpret_cast<const unsigned char*>(in.data() + at);
        std::uint32_t length = std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        if (at + 4 + length > end) break;
        lists.push_back(in.substr(at + 4, length));
        at += 4 + length;
    }
    return lists;
}

// Re-joins a name-list through split_algorithm_list and leaves out the given marker names, so an
// offer compares directly with a joined table.
std::string without_empty_names(std::string_view list, std::vector<std::string_view> markers = {}) {
    std::vector<std::string_view> kept;
    for (std::string_view name : split_algorithm_list(list))
        if (std::find(markers.begin(), markers.end(), name) == markers.end()) kept.push_back(name);
    return join(kept);
}

TEST(LibsshDefaultAlgorithms, MatchTheInstalledLibrarysOffer) {
    // The tables are pinned to one libssh release, so another installed version fails here and not
    // in the comparisons below.
    ASSERT_TRUE(ssh_version(SSH_VERSION_INT(0, 10, 6)) && !ssh_version(SSH_VERSION_INT(0, 10, 7)))
        << "the table is libssh 0.10.6's; this is " << ssh_version(0);
    std::vector<std::string> offer = libssh_offer();
    ASSERT_GE(offer.size(), 6u);
    // List 0 is kex, which also carries signalling names that are not methods, so those are
    // dropped first. List 1 is host keys, 2 is client-to-server ciphers and 4 is client-to-server
    // MACs.
    EXPECT_EQ(without_empty_names(offer[0], {"ext-info-c", "kex-strict-c-v00@openssh.com"}),
              join(libssh_default_algorithms(AlgorithmCategory::Kex)));
    EXPECT_EQ(without_empty_names(offer[1]), join(libssh_default_algorithms(AlgorithmCategory::HostKeys)));
    EXPECT_EQ(without_empty_names(offer[2]), join(libssh_default_algorithms(AlgorithmCategory::Ciphers)));
    EXPECT_EQ(without_empty_names(offer[4]), join(libssh_default_algorithms(AlgorithmCategory::Macs)));
}

// libssh drops names it does not know without a word, so an added algorithm must really
// reach its offer.
TEST(ExpandAlgorithmMarks, AddedAlgorithmsReachLibsshsOffer) {
    // +aes256-cbc appends a name outside the defaults, and ^ moves a sha1 kex to the front, so
    // both results differ from the default offer.
    auto ciphers = expand_algorithm_marks(AlgorithmCategory::Ciphers, "+aes256-cbc");
    auto kex = expand_algorithm_marks(AlgorithmCategory::Kex, "^diffie-hellman-group14-sha1");
    ASSERT_TRUE(ciphers && kex);
    std::vector<std::string> offer = libssh_offer([&](ssh_session session) {
        ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, ciphers->c_str());
        ssh_options_set(session, SSH_OPTIONS_KEY_EXCHANGE, kex->c_str());
    });
    ASSERT_GE(offer.size(), 3u);
    // The offer must equal the expanded text exactly, so libssh dropped no name and kept the
    // order.
    EXPECT_EQ(without_empty_names(offer[2]), *ciphers);
    EXPECT_EQ(without_empty_names(offer[0], {"ext-info-c", "kex-strict-c-v00@openssh.com"}), *kex);
}

}  // namespace
}  // namespace tarnwick::config
