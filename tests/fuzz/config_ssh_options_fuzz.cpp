// Any SSH option text: reading it never fails badly, every forward it adds is a valid forward
// line, a text that parses passes every value check, and the algorithm lists built from it
// stay inside the FIPS sets and never carry a list mark to libssh.
#include "base/utf8.hpp"
#include "config/port_forward.hpp"
#include "config/session_profile.hpp"
#include "config/ssh_algorithms.hpp"
#include "config/ssh_options.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tarnwick::config;

namespace {

// Fails on an empty list, and on any name split from it that is not in the given set.
void check_inside(const std::string& list, std::span<const std::string_view> set) {
    if (list.empty()) std::abort();
    for (std::string_view name : split_algorithm_list(list))
        if (std::find(set.begin(), set.end(), name) == set.end()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is a flag, so an empty input has nothing to test.
    if (size == 0) return 0;
    // Built once and copied on every run, so no run sees another run's changes.
    static const SessionProfile base = default_profile();
    SessionProfile session = base;
    // Only the low bit of the first byte is used; the remaining bytes are the option text.
    session.fips_algorithms = data[0] & 1;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    session.ssh_options = text;
    // The first line doubles as the session's own cipher list.
    session.ciphers = text.substr(0, text.find('\n'));

    auto parsed = parse_ssh_options(session);
    if (parsed) {
        std::string_view forwards = parsed->profile.forwards;
        std::size_t start = 0;
        // Using <= visits the last line even when it follows a final newline. Blank lines are
        // skipped, and every other line must parse as a forward.
        while (start <= forwards.size()) {
            std::size_t end = std::min(forwards.find('\n', start), forwards.size());
            std::string_view line = forwards.substr(start, end - start);
            if (!line.empty() && !parse_forward(line)) std::abort();
            start = end + 1;
        }
        start = 0;
        // Once the whole text parses, no single line of it may draw a complaint from the value
        // check.
        while (start <= text.size()) {
            std::size_t end = std::min(text.find('\n', start), text.size());
            if (check_ssh_option_value(std::string_view(text).substr(start, end - start))) std::abort();
            start = end + 1;
        }
        auto lists = ssh_algorithm_lists(parsed->profile, *parsed);
        if (session.fips_algorithms && lists) {
            check_inside(lists->kex, kFipsKex);
            check_inside(lists->ciphers, kFipsCiphers);
            check_inside(lists->macs, kFipsMacs);
            check_inside(lists->host_keys, kFipsHostKeys);
            // Public-key algorithms are checked against the host-key set.
            check_inside(lists->pubkey, kFipsHostKeys);
        }
        // Under FIPS, lists must exist exactly when check_fips_algorithms finds no fault.
        if (session.fips_algorithms && lists.has_value() != !check_fips_algorithms(session)) std::abort();
    } else if (parsed.error().rfind("the OpenSSH option ", 0) != 0) {
        std::abort();
    }

    (void)check_fips_algorithms(session);
    std::vector<std::string> args = fips_openssh_options(session);
    // With FIPS on, the option list has 16 arguments and ends with RequiredRSASize=2048.
    if (session.fips_algorithms && (args.size() != 16 || args.back() != "RequiredRSASize=2048")) std::abort();

    std::string_view trimmed = tarnwick::base::trim_unicode(session.ciphers);
    for (auto category : {AlgorithmCategory::Kex, AlgorithmCategory::Ciphers, AlgorithmCategory::Macs,
                          AlgorithmCategory::HostKeys, AlgorithmCategory::Pubkey}) {
        // Each category expands the same cipher text, and a category that refuses it is skipped.
        auto expanded = expand_algorithm_marks(category, session.ciphers);
        if (!expanded) continue;
        // "+" and "^" keep every default, "-" keeps only defaults; nothing else changes a text.
        auto defaults = libssh_default_algorithms(category);
        auto names = split_algorithm_list(*expanded);
        auto has = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
        // For example, " +aes128-ctr" trims to a '+' mark, so every libssh default must survive;
        // "-x" must leave a non-empty subset of the defaults.
        char mark = trimmed.empty() ? 0 : trimmed.front();
        if (mark == '+' || mark == '^') {
            if (!std::all_of(defaults.begin(), defaults.end(), has)) std::abort();
        } else if (mark == '-') {
            if (names.empty()) std::abort();
            for (std::string_view name : names)
                if (std::find(defaults.begin(), defaults.end(), name) == defaults.end()) std::abort();
        } else if (*expanded != trimmed) {
            std::abort();
        }
    }
    (void)split_openssh_words(text);
    return 0;
}
