// Where every file received over a terminal connection goes: a cleaned name in the download
// folder, the session's policy for names that exist, and a ".part" file beside the target that
// only becomes the target once the whole file has arrived.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick::transfer {

// A cleaned name never exceeds this many bytes of UTF-8, so " (n)" and ".k.part" always fit
// in a file name.
inline constexpr std::size_t kMaxCleanedNameBytes = 200;

// One file being received. Move-only; dropping it closes the file and leaves the part file.
class DownloadFile {
public:
    DownloadFile() = default;
    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&& other) noexcept;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    std::string part_path;                 // receives the data
    std::filesystem::path final_path;      // where the data goes once complete
    std::string name;                      // file name of final_path, as valid UTF-8
    uint64_t written = 0;                  // bytes written by whole successful writes
    int handle = -1;                       // write-only descriptor of part_path; -1 once closed
    bool overwrite = false;                // the policy was "Overwrite"
    bool skip = false;                     // the policy was "Skip"
    std::string cleaned_name;              // the name numbered names are made from

    void close_handle();
};

struct DownloadOutcome {
    struct Ready {
        DownloadFile file;
    };
    struct Skipped {
        std::string name;  // the cleaned name
    };
    struct Failed {
        std::string message;
    };
    std::variant<Ready, Skipped, Failed> value;
};

// Drops control characters (below 32, 127, 128 to 159) and < > : " | ? *; keeps everything
// else, letters outside ASCII included. Invalid UTF-8 becomes U+FFFD.
std::string sanitize_file_name(std::string_view text);

// The one path component that an offered name is stored under: the part after the last slash
// or backslash, trimmed, filtered, never "", "." or "..", at most kMaxCleanedNameBytes bytes.
std::string clean_download_name(std::string_view offered);

// `folder` has been through expand_tilde; `offered` is the name exactly as the peer sent it;
// `policy` is "Skip", "Overwrite", or anything else for numbered names.
DownloadOutcome prepare_download_file(std::string_view folder, std::string_view offered,
                                      std::string_view policy);

// Appends the chunk to the part file. An empty chunk always succeeds.
std::expected<void, std::string> write_download_file(DownloadFile& file, std::string_view chunk);

// Moves the part file into place and returns where the data now lies: the final path, or the
// part path when the move failed. Unless the policy was "Overwrite", nothing that appeared at the
// final path meanwhile (another download of the same name, a file the user saved) is replaced:
// numbered names take the next free name and return it; "Skip" deletes the part file and
// returns "{final path} exists, skipped".
std::string finish_download_file(DownloadFile file);

// Closes and deletes the part file; the final path is never touched.
void discard_download_file(DownloadFile file);

}  // namespace tarnwick::transfer
