/*
 * Keeps the BBS directory: its list sources and entries, loaded once per window from a JSON file
 * in the configuration folder and saved back atomically. Loading starts from the default sources
 * and adopts the parsed file when it reads; an unreadable file is kept as a timestamped copy. In
 * every case the built-in entry is present afterwards. When the file or its copy cannot be read or
 * written, read_failed blocks every later save so the file on disk is not replaced. Entries are
 * addressed by ids that make_ids_unique and new_entry_id keep distinct. The rest converts between
 * Unix time and civil UTC dates, taking "now" from a clock that set_wall_clock can replace.
 */
#include "bbs/directory.hpp"

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "bbs/window_state.hpp"
#include "config/enums.hpp"
#include "config/settings_store.hpp"
#include "records/bbs_json.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::bbsdir {

namespace fs = std::filesystem;

namespace {

// The Synchronet BBS List was once fetched from the outside list server; a file still naming
// that address is moved to the current one.
constexpr std::string_view kFormerSynchronetUrl = "http://www.telnetbbsguide.com/bbslist/synchronet.lst";

// Null means the system clock. The pointer is atomic, so a clock set from one thread is seen by
// others.
std::atomic<WallClockNanos> wall_clock{nullptr};
// Makes ids made in the same nanosecond by the same process and for the same name still differ.
std::atomic<std::uint64_t> id_counter{0};

std::int64_t wall_nanos() {
    WallClockNanos clock = wall_clock.load();
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Rounds toward negative infinity, so floor_div(-1, 1000) is -1 where plain division gives 0. b
// must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Only ASCII digits are accepted, with no sign, and empty text fails. It is called here only on
// slices of two or four characters.
bool parse_digits(std::string_view text, std::int64_t& out) {
    if (text.empty()) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}


// Every entry whose id is empty or met before gets a fresh one: selection, editing, removal and
// the scripts' operations address entries by id and would otherwise reach the first.
void make_ids_unique(std::vector<BbsEntry>& entries) {
    std::set<std::string, std::less<>> seen;
    for (BbsEntry& entry : entries) {
        while (entry.id.empty() || seen.contains(entry.id)) entry.id = new_entry_id(entry.name);
        seen.insert(entry.id);
    }
}

// The stored built-in is replaced by the current definition, and only its connection history
// carries over. When there is none, it goes first in the list.
void put_builtin_in_place(std::vector<BbsEntry>& entries) {
    BbsEntry fresh = builtin_bbs_entry();
    for (BbsEntry& entry : entries) {
        if (entry.id != kBuiltinId) continue;
        fresh.lastConnected = std::move(entry.lastConnected);
        fresh.connections = entry.connections;
        entry = std::move(fresh);
        return;
    }
    entries.insert(entries.begin(), std::move(fresh));
}

std::string could_not_read(std::string_view why) {
    return fmt::format("{} could not be read ({}); changes will not be saved.", kDirectoryFileName, why);
}

}  // namespace

// Stays on a cheap ASCII path and switches to full Unicode lowering of the whole trimmed text at
// the first non-ASCII byte. For example, "  Ab " gives "ab".
std::string lower_trimmed(std::string_view text) {
    const std::string_view trimmed = base::trim_unicode(text);
    std::string key(trimmed);
    for (char& c : key) {
        if (static_cast<unsigned char>(c) >= 0x80) return base::to_lower_full(trimmed);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return key;
}

void set_wall_clock(WallClockNanos clock) { wall_clock.store(clock); }

// The order matters: adopt_bbs_file_text uses the first source's URL in place of the former
// address.
std::vector<ListSource> default_list_sources() {
    return {
        ListSource{"Synchronet BBS List", "https://tarnwick-terminal.org/bbs/synchronet.lst", {}, {}, {}},
        ListSource{"Telnet BBS Guide", "http://www.telnetbbsguide.com/bbslist/syncterm.lst", {}, {}, {}},
    };
}

BbsEntry builtin_bbs_entry() {
    BbsEntry entry;
    entry.id = std::string(kBuiltinId);
    entry.name = "Tarnwick Terminal BBS";
    entry.protocol = "Telnet";
    entry.host = "bbs.tarnwick-terminal.org";
    entry.port = 23;
    entry.description = "The home board of Tarnwick Terminal: news, help and file areas.";
    entry.source = std::string(kBuiltinSource);
    return entry;
}

std::expected<void, std::string> adopt_bbs_file_text(BbsDirectory& directory, std::string_view bytes) {
    auto data = records::read_bbs_file_text(bytes);
    // On a parse failure the directory is left as it was.
    if (!data) return std::unexpected(data.error());
    directory.lists = std::move(data->lists);
    directory.entries = std::move(data->entries);
    const std::vector<ListSource> defaults = default_list_sources();
    for (ListSource& list : directory.lists) {
        // The validators stored for the old address are dropped with it.
        if (list.url != kFormerSynchronetUrl) continue;
        list.url = defaults.front().url;
        list.etag.clear();
        list.lastModified.clear();
    }
    // The built-in goes in before ids are made unique, so it keeps kBuiltinId and any other entry
    // claiming that id is the one renamed.
    put_builtin_in_place(directory.entries);
    make_ids_unique(directory.entries);
    return {};
}

void load_bbs_directory(BbsDirectoryWindow& window) {
    // Runs once per window; later calls do nothing while loaded stays set.
    if (window.loaded) return;
    BbsDirectory& directory = window.directory;
    directory.config_folder = config::config_dir();
    directory.entries.clear();
    directory.error_text.clear();
    directory.read_failed = false;
    directory.lists = default_list_sources();

    const fs::path path = directory.config_folder / kDirectoryFileName;
    struct stat st {};
    // Only ENOENT counts as missing. Any other stat failure still tries the read, so the error is
    // reported instead of the directory silently starting empty.
    const bool missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    bool adopted_file = false;
    if (!missing) {
        auto bytes = base::read_file(path, kDirectoryFileLimit);
        if (!bytes) {
            directory.error_text = could_not_read(bytes.error());
            directory.read_failed = true;
        } else if (BbsDirectory parsed; auto adopted = adopt_bbs_file_text(parsed, *bytes)) {
            directory.lists = std::move(parsed.lists);
            directory.entries = std::move(parsed.entries);
            adopted_file = true;
        } else {
            // The copy is written like a save, so that a crash cannot leave it empty and a link
            // at its name is replaced rather than written through.
            const fs::path copy =
                directory.config_folder / (std::string(kDirectoryFileName) + ".bad-" + config::local_timestamp_text());
            // Once the bad bytes are kept as a copy, read_failed stays false, so a later save may
            // replace the unreadable file.
            if (write_file_atomically(copy, *bytes)) {
                directory.error_text = fmt::format("{} could not be read ({}). It was kept as {}.", kDirectoryFileName,
                                                   adopted.error(), copy.string());
            } else {
                directory.error_text = could_not_read(adopted.error());
                directory.read_failed = true;
            }
        }
    }
    // The defaults stay after a failure; the built-in entry is always there.
    if (!adopted_file) put_builtin_in_place(directory.entries);
    window.loaded = true;
    window.regroup = true;
    if (!directory.error_text.empty()) {
        window.notice = directory.error_text;
        return;
    }
    // The hint to update lists appears only when no entry came from a list and no error notice is
    // showing.
    const bool from_lists = std::any_of(directory.entries.begin(), directory.entries.end(), [](const BbsEntry& e) {
        return e.source != kManualSource && e.source != kBuiltinSource;
    });
    window.notice = from_lists ? std::string()
                               : std::string("Press Update lists to download the Synchronet BBS List and the Telnet "
                                             "BBS Guide.");
}

std::string bbs_directory_file_text(const BbsDirectory& directory) {
    FileData data;
    data.schema = 1;
    data.lists = directory.lists;
    data.entries = directory.entries;
    return records::write_bbs_file_text(data);
}

bool save_bbs_directory(BbsDirectory& directory) {
    // Refuses the save so a file that could not be read is not overwritten with defaults.
    if (directory.read_failed) {
        directory.error_text = "The BBS directory was not saved: bbs-directory.json could not be read. Restart once "
                               "it can be read.";
        return false;
    }
    auto written = write_file_atomically(directory.config_folder / kDirectoryFileName, bbs_directory_file_text(directory));
    if (!written) {
        directory.error_text = "Could not save the BBS directory: " + written.error();
        return false;
    }
    return true;
}

void save_bbs_directory_or_report(BbsDirectoryWindow& window) {
    if (!save_bbs_directory(window.directory)) window.notice = window.directory.error_text;
    // The window regroups even when the save failed.
    window.regroup = true;
}

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view bytes) {
    const fs::path parent = path.parent_path();
    // Missing parent folders are created first, and a failure comes back as OS error text.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(base::os_error_text(ec.value()));
    }
    return base::write_file_atomic(path, bytes);
}

BbsEntry* get_bbs_entry(BbsDirectory& directory, std::string_view id) {
    for (BbsEntry& entry : directory.entries)
        if (entry.id == id) return &entry;
    return nullptr;
}

const BbsEntry* get_bbs_entry(const BbsDirectory& directory, std::string_view id) {
    // Shares the mutable lookup. Both return the first entry with the id, or null.
    return get_bbs_entry(const_cast<BbsDirectory&>(directory), id);
}

std::optional<std::string> find_bbs_entry_by_name(const BbsDirectory& directory, std::string_view name) {
    // Returns the id of the first entry whose lower-cased name equals the trimmed, lower-cased
    // query.
    const std::string wanted = lower_trimmed(name);
    for (const BbsEntry& entry : directory.entries)
        if (base::to_lower_full(entry.name) == wanted) return entry.id;
    return std::nullopt;
}

std::string add_bbs_entry(BbsDirectory& directory, BbsEntry entry) {
    // Port 0 means the protocol's default: 513 for RLogin, 22 for SSH2, and 23 for anything else.
    if (entry.port == 0) entry.port = entry.protocol == "RLogin" ? 513 : entry.protocol == "SSH2" ? 22 : 23;
    // A fresh id, the manual source and cleared history, pending update and override mean an entry
    // copied from another does not bring their state along.
    entry.id = new_entry_id(entry.name);
    entry.source = std::string(kManualSource);
    entry.lastConnected.clear();
    entry.connections = 0;
    entry.newer.reset();
    entry.override = {};
    directory.entries.push_back(std::move(entry));
    return directory.entries.back().id;
}

void put_bbs_entry(BbsDirectory& directory, BbsEntry entry) {
    // Replaces the entry with the same id, or appends one when none has it.
    if (BbsEntry* existing = get_bbs_entry(directory, entry.id)) *existing = std::move(entry);
    else directory.entries.push_back(std::move(entry));
}

bool remove_bbs_entry(BbsDirectory& directory, std::string_view id) {
    auto it = std::find_if(directory.entries.begin(), directory.entries.end(),
                           [&](const BbsEntry& e) { return e.id == id; });
    // The built-in can never be removed, and manual entries are erased outright.
    if (it == directory.entries.end() || it->source == kBuiltinSource) return false;
    if (it->source == kManualSource) {
        directory.entries.erase(it);
        return true;
    }
    // A list entry stays in the list; removing it only clears its history and pending update. It
    // returns false when it was never connected, since nothing would change.
    if (it->lastConnected.empty()) return false;
    it->lastConnected.clear();
    it->connections = 0;
    it->newer.reset();
    return true;
}

bool accept_bbs_entry_update(BbsDirectory& directory, std::string_view id) {
    BbsEntry* entry = get_bbs_entry(directory, id);
    if (!entry || !entry->newer) return false;
    // Only protocol, host and port take the newer address; the name and other fields stay.
    Address newer = std::move(*entry->newer);
    entry->newer.reset();
    entry->protocol = std::move(newer.protocol);
    entry->host = std::move(newer.host);
    entry->port = newer.port;
    return true;
}

void record_bbs_connection(BbsDirectory& directory, std::string_view id) {
    BbsEntry* entry = get_bbs_entry(directory, id);
    if (!entry) return;
    // The timestamp comes from the replaceable wall clock.
    entry->lastConnected = utc_timestamp_now();
    ++entry->connections;
}

// Only protocol, port and user name can be overridden; the host is always the entry's own.
BbsEntry apply_bbs_entry_override(const BbsEntry& entry) {
    BbsEntry copy = entry;
    if (entry.override.protocol) copy.protocol = *entry.override.protocol;
    if (entry.override.port) copy.port = *entry.override.port;
    if (entry.override.username) copy.username = *entry.override.username;
    return copy;
}

// Protocol "Telnet", host " Host.Example " and port 23 give "telnet|host.example|23".
std::string bbs_address_key(const BbsEntry& entry) {
    return lower_trimmed(entry.protocol) + "|" + lower_trimmed(entry.host) + "|" + std::to_string(entry.port);
}

config::SessionProfile make_bbs_session_profile(const BbsEntry& entry, const config::SessionProfile& base) {
    const BbsEntry e = apply_bbs_entry_override(entry);
    config::SessionProfile p = config::clone_session_profile(base);
    config::apply_bbs_preset(p);
    // Clears paths, credentials, forwards and scripts taken from the base profile so none of them
    // reach a BBS session.
    for (std::string* text : {&p.folder, &p.identity_file, &p.certificate_file, &p.forwards, &p.rlogin_client_user,
                              &p.rlogin_credential, &p.rdp_domain, &p.rdp_credential, &p.pre_connect,
                              &p.remote_command, &p.expect_send, &p.logon_script})
        text->clear();
    p.agent_forward = p.gssapi_delegate = p.x11 = p.x11_trusted = false;
    p.id = 0;
    p.name = e.name;
    // An unknown protocol name falls back to Telnet, and port 0 later takes that protocol's
    // default.
    p.protocol = config::parse_protocol_name(e.protocol).value_or(config::Protocol::Telnet);
    p.hostname = std::string(base::trim_unicode(e.host));
    p.port = e.port != 0 ? e.port : config::default_port(p.protocol);
    p.username = std::string(base::trim_unicode(e.username));
    if (p.protocol == config::Protocol::Ssh2) p.bbs_keys = false;
    return p;
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as months 11 and 12 of the year before, so the leap day falls
    // last. With 146097 = 400·365 + 97 days per era, 1970-01-01 gives y 1969, era 4, yoe 369, doy
    // 306 and doe 135080, so 584388 + 135080 − 719468 = 0.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = month <= 2 ? month + 9 : month - 3;
    // Counts the days before a March-based month: for April, mp is 1 and (153 + 2) / 5 is 31.
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil. Floor division keeps times before 1970 on the right day: −1 ms
// gives 999 ms, 23:59:59, and days −1, which maps to 1969-12-31.
CivilTime civil_from_unix_ms(std::int64_t unix_ms) {
    CivilTime t;
    const std::int64_t seconds = floor_div(unix_ms, 1000);
    t.millisecond = static_cast<unsigned>(unix_ms - seconds * 1000);
    const std::int64_t days = floor_div(seconds, 86400);
    const std::int64_t rest = seconds - days * 86400;
    t.hour = static_cast<unsigned>(rest / 3600);
    t.minute = static_cast<unsigned>(rest % 3600 / 60);
    t.second = static_cast<unsigned>(rest % 60);
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    t.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
    return t;
}

std::string utc_timestamp_text(std::chrono::system_clock::time_point when) {
    std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // Times before the epoch are clamped to it.
    const CivilTime t = civil_from_unix_ms(std::max<std::int64_t>(ms, 0));
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", t.year, t.month, t.day, t.hour, t.minute,
                       t.second, t.millisecond);
}

std::string utc_timestamp_now() {
    return utc_timestamp_text(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(wall_nanos()))));
}

// Reads digits at the fixed positions of the YYYY-MM-DDTHH:MM:SS text that utc_timestamp_text
// writes. Text that is too short, has non-digits there or lies before the epoch gives an empty
// string.
std::string format_local_time(std::string_view text) {
    if (text.size() < 19) return {};
    std::int64_t year, month, day, hour, minute, second;
    if (!parse_digits(text.substr(0, 4), year) || !parse_digits(text.substr(5, 2), month) ||
        !parse_digits(text.substr(8, 2), day) || !parse_digits(text.substr(11, 2), hour) ||
        !parse_digits(text.substr(14, 2), minute) || !parse_digits(text.substr(17, 2), second))
        return {};
    const std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                                     86400 +
                                 hour * 3600 + minute * 60 + second;
    if (seconds < 0) return {};
    return base::local_time_text("%Y-%m-%d %H:%M", seconds);
}

std::string new_entry_id(std::string_view name) {
    // The time, process id, a per-process counter and the name together make each seed differ.
    const std::string seed =
        fmt::format("{}{}{}{}", wall_nanos(), ::getpid(), id_counter.fetch_add(1, std::memory_order_relaxed), name);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(seed.data(), seed.size(), digest, &length, EVP_sha256(), nullptr);
    // Only 16 of the SHA-256 digest's bytes are used: 32 hex digits, grouped 8-4-4-4-12.
    const std::string hex = base::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), 16));
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                       hex.substr(20, 12));
}

}  // namespace tarnwick::bbsdir
