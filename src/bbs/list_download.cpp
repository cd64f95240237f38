/*
 * Downloads each configured BBS list on its own detached thread by running curl as a child
 * process, and turns each run into one of three outcomes. start_bbs_list_update plans one job per
 * list, noting whether a usable cache file exists so that conditional headers can be sent, then
 * opens a channel and spawns one thread per job. Each thread calls download_bbs_list, sends a
 * report and asks for a repaint. download_bbs_list has curl write the body and the headers into a
 * private temporary folder, classifies the run by its signal, exit code and the HTTP code curl
 * prints, and reads the validators back through parse_response_headers.
 */
#include "bbs/list_download.hpp"

#include "base/atomic_file.hpp"
#include "base/hooks.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "base/version.hpp"
#include "bbs/window_state.hpp"
#include "config/validation.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <system_error>

namespace tarnwick::bbsdir {

namespace fs = std::filesystem;

namespace {

// The limit on the child's running time. It is longer than curl's own "--max-time 60", so curl can
// stop itself and report its own error first.
constexpr std::chrono::seconds kCurlRunLimit{90};

// Lowers ASCII letters only. Header names are ASCII, so "ETag" and "etag" compare equal.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

// Header values are sent back to the server in "-H"; a carriage return or line feed inside one
// would split the request, so such a value is not kept at all.
std::string usable_header_value(std::string_view value) {
    return config::contains_control_char(value) ? std::string() : std::string(value);
}

// Reads curl's "-w %{http_code}" text, which is all of stdout because the body goes to "-o".
// Anything that is not a bare number after trimming gives 0: "200" gives 200, "200x" gives 0, and
// an empty text gives 0. curl's "000" for no response also reads as 0.
std::uint64_t status_code(const std::string& out) {
    const std::string text = base::decode_utf8_lossy(out);
    const std::string_view trimmed = base::trim_unicode(text);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size()) return 0;
    return value;
}

// Describes how curl ended: the signal with its abbreviation when sigabbrev_np knows it, e.g. 9
// gives "signal: 9 (SIGKILL)", and otherwise the exit code, e.g. "exit status: 6".
std::string exit_status_text(const base::ProcessResult& result) {
    if (result.term_signal != 0) {
        const char* name = sigabbrev_np(result.term_signal);
        return name ? fmt::format("signal: {} (SIG{})", result.term_signal, name)
                    : fmt::format("signal: {}", result.term_signal);
    }
    return fmt::format("exit status: {}", result.exit_code);
}

// A private folder for curl's two output files: nothing another user planted in "bbs-lists"
// can be written through, and removing the folder leaves nothing of the run behind.
class DownloadFolder {
public:
    // mkdtemp replaces the trailing XXXXXX in the buffer and creates the folder with mode 0700. On
    // failure path_ stays empty and errno is kept for the caller's message.
    explicit DownloadFolder(const fs::path& parent) {
        std::string name = (parent / ".download-XXXXXX").string();
        if (::mkdtemp(name.data())) path_ = name;
        else error_ = errno;
    }
    // Runs on every return path of download_bbs_list, so both curl files go with the folder.
    // Removal errors are ignored.
    ~DownloadFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;
    const fs::path& path() const { return path_; }
    int error() const { return error_; }

private:
    fs::path path_;
    int error_ = 0;
};

}  // namespace

std::string bbs_list_user_agent() { return fmt::format("Tarnwick-Terminal/{} (linux)", base::PROGRAM_VERSION); }

// Every code point other than an ASCII letter, a digit, a space, '.', '_' or '-' becomes one '_',
// so "BBS/Ü" becomes "BBS__". Different names can map to the same file name.
std::string sanitize_list_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    base::for_each_code_point(name, [&](char32_t cp) {
        const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                          cp == ' ' || cp == '.' || cp == '_' || cp == '-';
        out.push_back(keep ? static_cast<char>(cp) : '_');
    });
    return out;
}

// For example, the list "My BBS" maps to "<config folder>/bbs-lists/My BBS.lst".
fs::path build_bbs_list_path(const BbsDirectory& directory, std::string_view list_name) {
    return directory.config_folder / kListFolderName / (sanitize_list_file_name(list_name) + ".lst");
}

// Compares whole paths, so "a/b" and "a_b" count as sharing one cache file. The check scans every
// earlier list for each index.
bool shares_cache_with_earlier_list(const std::vector<ListSource>& lists, std::size_t index,
                                    const BbsDirectory& directory) {
    const fs::path own = build_bbs_list_path(directory, lists[index].name);
    for (std::size_t i = 0; i < index; ++i)
        if (build_bbs_list_path(directory, lists[i].name) == own) return true;
    return false;
}

// The cache counts only when stat finds a regular file. stat follows links, so a link to a regular
// file counts and a folder of that name does not.
BbsListJob make_bbs_list_download_job(const ListSource& list, const BbsDirectory& directory) {
    BbsListJob job{list.name, list.url, list.etag, list.lastModified, false};
    struct stat st {};
    const fs::path cache = build_bbs_list_path(directory, list.name);
    job.cache_exists = ::stat(cache.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return job;
}

std::vector<BbsListJob> plan_bbs_list_downloads(const std::vector<ListSource>& lists, const BbsDirectory& directory) {
    std::vector<BbsListJob> jobs;
    jobs.reserve(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        jobs.push_back(make_bbs_list_download_job(lists[i], directory));
        // Its cache file is another list's: asking conditionally would compare with that body.
        if (shares_cache_with_earlier_list(lists, i, directory)) jobs.back().cache_exists = false;
    }
    return jobs;
}

// Asks curl to run quietly but still show errors, to follow redirects, to use http and https only,
// to stop after 60 seconds and on an announced size over the limit, and to send the program's user
// agent. The status code goes to stdout and the headers and body go to the two files.
std::vector<std::string> bbs_list_curl_arguments(const BbsListJob& job, bool cache_exists, const fs::path& headers_path,
                                                 const fs::path& download_path) {
    std::vector<std::string> argv = {"curl",
                                     "-sS",
                                     "-L",
                                     "--proto",
                                     "=http,https",
                                     "--max-time",
                                     "60",
                                     "--max-filesize",
                                     std::to_string(kListBodyLimit),
                                     "-A",
                                     bbs_list_user_agent(),
                                     "-w",
                                     "%{http_code}",
                                     "-D",
                                     headers_path.string(),
                                     "-o",
                                     download_path.string()};
    // Validators are sent only with a cache file, because a 304 without one would leave nothing to
    // keep. A validator holding a control character is left out. An ETag "\"abc\"" adds "-H" and
    // "If-None-Match: \"abc\"".
    if (cache_exists) {
        if (!job.etag.empty() && !config::contains_control_char(job.etag)) {
            argv.push_back("-H");
            argv.push_back("If-None-Match: " + job.etag);
        }
        if (!job.last_modified.empty() && !config::contains_control_char(job.last_modified)) {
            argv.push_back("-H");
            argv.push_back("If-Modified-Since: " + job.last_modified);
        }
    }
    // "--url" keeps an address that begins with "-" from being read as an option.
    argv.push_back("--url");
    argv.push_back(job.url);
    return argv;
}

// Checks run in this order. curl's exit code 63 (maximum file size exceeded) and SIGXFSZ (a write
// past the file-size limit) both mean too large. A 304 then means not modified, whatever the exit.
// Only a clean 200 without a timeout reads the body. Any other run reports the HTTP status first,
// then curl's stderr, then the exit status.
BbsListOutcome download_bbs_list(const BbsListJob& job, const fs::path& folder, bool cache_exists) {
    std::error_code ec;
    // The list folder must exist before mkdtemp can create the private folder inside it.
    fs::create_directories(folder, ec);
    if (ec) return Failed{fmt::format("cannot create {}: {}", folder.string(), base::os_error_text(ec.value()))};
    DownloadFolder temp(folder);
    if (temp.path().empty())
        return Failed{fmt::format("cannot create {}: {}", folder.string(), base::os_error_text(temp.error()))};
    const fs::path download_path = temp.path() / "body";
    const fs::path headers_path = temp.path() / "headers";

    // A missing curl is reported with the system's text for ENOENT, before any process is started.
    if (!base::find_program("curl")) return Failed{"could not run curl: " + base::os_error_text(ENOENT)};
    base::ProcessSpec spec;
    spec.argv = bbs_list_curl_arguments(job, cache_exists, headers_path, download_path);
    spec.time_limit = kCurlRunLimit;
    // curl's own size limit trusts the announced length; a body of unknown length is stopped by
    // the file-size limit one byte past the largest list accepted.
    spec.file_size_limit = kListBodyLimit + 1;
    auto run = base::run_process(spec);
    if (!run) {
        std::string why = run.error();
        constexpr std::string_view prefix = "curl could not be started: ";
        // Drops the runner's own prefix so the message does not read "could not run curl: curl
        // could not be started: …".
        if (why.starts_with(prefix)) why.erase(0, prefix.size());
        return Failed{"could not run curl: " + why};
    }
    const base::ProcessResult& result = *run;
    const std::uint64_t status = status_code(result.out);

    if ((result.term_signal == 0 && result.exit_code == 63) || result.term_signal == SIGXFSZ)
        return Failed{"larger than 8 MB"};
    if (status == 304) return NotModified{};
    if (result.term_signal == 0 && result.exit_code == 0 && !result.timed_out && status == 200) {
        // Reads one byte past the limit, so an 8388609-byte body is rejected and an 8388608-byte
        // body is kept.
        auto body = base::read_file(download_path, kListBodyLimit + 1);
        if (!body) return Failed{"cannot read the download: " + body.error()};
        if (body->size() > kListBodyLimit) return Failed{"larger than 8 MB"};
        // Unreadable headers give empty validators rather than a failure. The next download is
        // then unconditional.
        auto headers = base::read_file(headers_path, kListBodyLimit);
        const std::string header_text = headers ? base::decode_utf8_lossy(*headers) : std::string();
        auto [etag, last_modified] = parse_response_headers(header_text);
        return Downloaded{std::move(*body), std::move(etag), std::move(last_modified)};
    }
    const std::string err_text = base::decode_utf8_lossy(result.err);
    const std::string_view err = base::trim_unicode(err_text);
    // A 404 gives "the server answered 404". A status of 0 means no response was read, so curl's
    // stderr or its exit status explains the failure instead.
    if (status != 200 && status != 0) return Failed{fmt::format("the server answered {}", status)};
    if (!err.empty()) return Failed{std::string(err)};
    return Failed{fmt::format("curl failed ({})", exit_status_text(result))};
}

// With "-L" the header file holds one block per response, redirects first. CRLF becomes LF and
// blocks split at blank lines. The last block starting with "HTTP/" is the one used, so for a 301
// followed by a 200 the validators come from the 200.
std::pair<std::string, std::string> parse_response_headers(std::string_view text) {
    std::string normal;
    normal.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normal.push_back(text[i]);
    }
    std::string_view last_block;
    bool found = false;
    std::string_view rest = normal;
    while (true) {
        const std::size_t blank = rest.find("\n\n");
        std::string_view block = rest.substr(0, blank);
        // Skips leading white space, including extra newlines, so that a run such as "\n\n\n"
        // between blocks still leaves the next status line first.
        while (!block.empty() && (block.front() == ' ' || block.front() == '\t' || block.front() == '\n' ||
                                  block.front() == '\r' || block.front() == '\f' || block.front() == '\v'))
            block.remove_prefix(1);
        if (block.starts_with("HTTP/")) {
            last_block = block;
            found = true;
        }
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 2);
    }
    std::string etag, last_modified;
    if (!found) return {etag, last_modified};
    while (!last_block.empty()) {
        const std::size_t lf = last_block.find('\n');
        const std::string_view line = last_block.substr(0, lf);
        last_block = lf == std::string_view::npos ? std::string_view() : last_block.substr(lf + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lower_ascii(base::trim_unicode(line.substr(0, colon)));
        const std::string_view value = base::trim_unicode(line.substr(colon + 1));
        // A later header of the same name replaces an earlier one. A value holding a control
        // character is stored as empty.
        if (name == "etag") etag = usable_header_value(value);
        else if (name == "last-modified") last_modified = usable_header_value(value);
    }
    return {etag, last_modified};
}

// Loads the directory first so the lists are current. A nonzero `running` means an update is still
// going on, and a second start does nothing.
void start_bbs_list_update(BbsDirectoryWindow& window) {
    load_bbs_directory(window);
    BbsListDownloads& downloads = window.downloads;
    if (downloads.running != 0) return;
    downloads.summary.clear();
    const BbsDirectory& directory = window.directory;
    if (directory.lists.empty()) {
        window.notice = "There are no lists to update. Press Lists\u2026 to add one.";
        return;
    }
    window.notice = "Downloading\u2026";
    std::vector<BbsListJob> jobs = plan_bbs_list_downloads(directory.lists, directory);
    // Set before any thread starts, to the number of jobs. Every job sends exactly one report,
    // whether its thread ran or could not be started.
    downloads.running = jobs.size();
    const fs::path folder = directory.config_folder / kListFolderName;
    auto [sender, receiver] = base::channel<BbsListReport>();
    downloads.receiver = std::move(receiver);
    for (BbsListJob& job : jobs) {
        try {
            // The thread captures copies of the sender, the job and the folder and never touches
            // the window. Results reach the window only through the channel.
            base::spawn_detached("bbs-list", [sender, job, folder] {
                BbsListOutcome outcome = download_bbs_list(job, folder, job.cache_exists);
                sender.send(BbsListReport{job.name, job.url, std::move(outcome)});
                base::request_repaint();
            });
        } catch (const std::system_error& error) {
            // The list still reports, so the update ends and the others are applied.
            sender.send(BbsListReport{job.name, job.url,
                                      Failed{std::string("could not start a download thread: ") + error.what()}});
        }
    }
}

}  // namespace tarnwick::bbsdir
