/*
 * Feeds read_dialing_list one text holding every edge case and compares the items it keeps, field
 * by field. Each kept item is then turned into a session profile through the BBS directory's
 * make_bbs_session_profile and checked by the profile validation. A second test covers inputs that
 * yield no item at all, and a header whose name trims to empty.
 */
#include "bbs/dialing_list.hpp"

#include "config/session_profile.hpp"
#include "config/validation.hpp"
#include "bbs/directory.hpp"

#include <gtest/gtest.h>

namespace tarnwick::bbsdir {
namespace {

using namespace std::string_literals;

// One list with every case of the reader's edge list, CR LF line ends, and the hosts that must
// never reach a connection (a non-breaking space, a NUL, a leading hyphen).
TEST(ReadDialingList, EdgeCasesInOneList) {
    // The trailing s makes this piece a std::string, so the NUL in "a\0b" stays inside it rather
    // than ending the literal. Keys are matched case-insensitively, and the last line has no line
    // end.
    const std::string text =
        "Address=before.example\r\n"  // no section yet: ignored
        "; a comment\r\n"
        "# another\r\n"
        "[Case Board]\r\nConnectionType = SSH\r\nAddress=case.example\r\n"
        "[Ssh2 Board]\r\nConnectionType=ssh2\r\nAddress=ssh2.example\r\n"
        "[Hyphen]\r\nAddress=-oProxyCommand=x\r\n"
        "[Spaced Host]\r\nAddress=a b.example\r\n"
        "[Nbsp Host]\r\nAddress=a\u00a0b.example\r\n"
        "[Nul Host]\r\nAddress=a\0b.example\r\n"s
        "[Port 0]\r\nAddress=p0.example\r\nPort=0\r\n"
        "[Port -23]\r\nAddress=pm.example\r\nPort=-23\r\n"
        "[Port 99999]\r\nAddress=pb.example\r\nPort=99999\r\n"
        "[Port 23a]\r\nAddress=pa.example\r\nPort=23a\r\n"
        "[Port +2323]\r\nAddress=pp.example\r\nPort= +2323\r\n"
        "[Reversed]\r\nConnectionType=RLogin Reversed\r\nAddress=rr.example\r\nUserName=Bob\r\nPassword=alice\r\n"
        "[Reversed Bare]\r\nConnectionType=rlogin reversed\r\nAddress=rb.example\r\nUserName=Bob\r\n"
        "[At User]\r\nConnectionType=raw\r\nAddress=at.example\r\nUserName=a@b\r\n"
        "[Hyphen User]\r\nConnectionType=ssh (no auth)\r\nAddress=hu.example\r\nUserName=-l\r\n"
        "[Control User]\r\nAddress=cu.example\r\nUserName=a\x01z\r\n"
        "[Dup]\r\nAddress=d1.example\r\n"
        "[Dup]\r\nAddress=d2.example\r\n"
        "[  Spaced Name  ]\r\nAddress=sn.example\r\nComment= a=b \r\n"
        "[No Address]\r\nPort=23\r\n"
        "[Empty]\r\n"
        "[Modem]\r\nConnectionType=Modem\r\nAddress=555\r\n"
        "[Replaced]\r\nAddress=first.example\r\nAddress=second.example\r\n"
        "[Lf Only]\nAddress=lf.example\nPort=\n"
        "[Last]\r\nconnectiontype=rlogin\r\nADDRESS=last.example";
    // Fields are name, protocol, host, port, username and comment. Hosts that are empty, spaced,
    // hold a hyphen lead, a non-breaking space or a NUL are dropped, along with Modem and
    // address-less sections. A port that is out of range or malformed falls back to the protocol's
    // default (23, 22, 513), while " +2323" is accepted. "Reversed" RLogin takes the Password as
    // the username. A username with '@', a hyphen lead or a control byte is cleared, but the item
    // is kept.
    const std::vector<ListedBbs> expected = {
        {"Case Board", "SSH2", "case.example", 22, "", ""},
        {"Port 0", "Telnet", "p0.example", 23, "", ""},
        {"Port -23", "Telnet", "pm.example", 23, "", ""},
        {"Port 99999", "Telnet", "pb.example", 23, "", ""},
        {"Port 23a", "Telnet", "pa.example", 23, "", ""},
        {"Port +2323", "Telnet", "pp.example", 2323, "", ""},
        {"Reversed", "RLogin", "rr.example", 513, "alice", ""},
        {"Reversed Bare", "RLogin", "rb.example", 513, "", ""},
        {"At User", "Raw TCP", "at.example", 23, "", ""},
        {"Hyphen User", "SSH2", "hu.example", 22, "", ""},
        {"Control User", "Telnet", "cu.example", 23, "", ""},
        {"Dup", "Telnet", "d1.example", 23, "", ""},
        {"Dup", "Telnet", "d2.example", 23, "", ""},
        {"Spaced Name", "Telnet", "sn.example", 23, "", "a=b"},
        {"Replaced", "Telnet", "second.example", 23, "", ""},
        {"Lf Only", "Telnet", "lf.example", 23, "", ""},
        {"Last", "RLogin", "last.example", 513, "", ""},
    };
    // Comparing sizes first keeps the indexed loop from reading past either vector.
    const std::vector<ListedBbs> items = read_dialing_list(text);
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i], expected[i]) << expected[i].name;

    // Every kept item makes a session the connection step accepts.
    for (const ListedBbs& item : items) {
        // Only the fields a dialing-list item carries are copied. Everything else comes from the
        // default profile.
        BbsEntry entry;
        entry.name = item.name;
        entry.protocol = item.protocol;
        entry.host = item.host;
        entry.port = item.port;
        entry.username = item.username;
        const config::SessionProfile p = make_bbs_session_profile(entry, config::default_profile());
        // nullopt from validate_profile means no error, so no dropped host or username can reach a
        // connection.
        EXPECT_EQ(config::validate_profile(p, false), std::nullopt) << item.name;
    }
}

TEST(ReadDialingList, NothingUsable) {
    EXPECT_TRUE(read_dialing_list("").empty());
    // Keys before any section header belong to no item and are ignored.
    EXPECT_TRUE(read_dialing_list("Address=x.example\nPort=23\n").empty());
    // Headers with no Address yield nothing, even when their names are empty.
    EXPECT_TRUE(read_dialing_list("[]\n[ ]\n\n").empty());
    // A header that ends up with an empty name still yields its item; the merge drops it.
    const auto items = read_dialing_list("[ ]\nAddress=x.example\n");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "");
}

}  // namespace
}  // namespace tarnwick::bbsdir
