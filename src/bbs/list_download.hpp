// Downloading the BBS lists: one "bbs-list" thread per list runs curl with conditional request
// headers when a cached copy exists, and reports one outcome per list over a channel.
#pragma once

#include "bbs/directory.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::bbsdir {

struct BbsDirectoryWindow;

// A body may be 8 MiB exactly; curl's file-size limit is one byte more, so that a larger body
// is seen as larger whoever stopped it.
inline constexpr std::size_t kListBodyLimit = 8388608;
inline constexpr std::string_view kListFolderName = "bbs-lists";

struct BbsListJob {
    std::string name;
    std::string url;
    std::string etag;
    std::string last_modified;
    bool cache_exists = false;
};

struct Downloaded {
    std::string body;
    std::string etag;
    std::string last_modified;
    bool operator==(const Downloaded&) const = default;
};
struct NotModified {
    bool operator==(const NotModified&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
using BbsListOutcome = std::variant<Downloaded, NotModified, Failed>;

// What a download thread sends back: the list it fetched, named and addressed as when it started.
struct BbsListReport {
    std::string name;
    std::string url;
    BbsListOutcome outcome;
};

void start_bbs_list_update(BbsDirectoryWindow& window);
std::vector<BbsListJob> plan_bbs_list_downloads(const std::vector<ListSource>& lists, const BbsDirectory& directory);
BbsListJob make_bbs_list_download_job(const ListSource& list, const BbsDirectory& directory);
// True when an earlier list of `lists` has the same cache file as lists[index].
bool shares_cache_with_earlier_list(const std::vector<ListSource>& lists, std::size_t index,
                                    const BbsDirectory& directory);
std::filesystem::path build_bbs_list_path(const BbsDirectory& directory, std::string_view list_name);
std::string sanitize_list_file_name(std::string_view name);
BbsListOutcome download_bbs_list(const BbsListJob& job, const std::filesystem::path& folder, bool cache_exists);
// The curl arguments of one download, program name first.
std::vector<std::string> bbs_list_curl_arguments(const BbsListJob& job, bool cache_exists,
                                                 const std::filesystem::path& headers_path,
                                                 const std::filesystem::path& download_path);
// (etag, last_modified) of the final response; a value holding a control character is empty.
std::pair<std::string, std::string> parse_response_headers(std::string_view text);
std::string bbs_list_user_agent();

}  // namespace tarnwick::bbsdir
