// What an SFTP browser window and its worker thread say to each other, and the small texts both
// sides build from them.
#pragma once

#include "base/channel.hpp"
#include "base/list_helpers.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::sftp {

// One remote item of a Download or Delete: a folder only when it is a folder and not a link.
struct RemoteItem {
    std::string path;
    bool is_folder = false;
    bool operator==(const RemoteItem&) const = default;
};

namespace command {
struct List {
    std::string path;
};
struct Download {
    std::vector<RemoteItem> items;
    std::filesystem::path local_folder;
};
struct Upload {
    std::vector<std::filesystem::path> local_paths;
    std::string remote_folder;
};
struct MakeFolder {
    std::string path;
};
struct RenameEntry {
    std::string from;
    std::string to;
};
struct Delete {
    std::vector<RemoteItem> items;
};
struct SetPermissions {
    std::uint32_t mode = 0;
    std::vector<std::string> paths;
};
}  // namespace command

using SftpCommand = std::variant<command::List, command::Download, command::Upload, command::MakeFolder,
                                 command::RenameEntry, command::Delete, command::SetPermissions>;

namespace event {
struct Log {
    std::string text;
};
struct Connected {
    std::string home;
};
struct Listing {
    std::string folder;
    std::vector<base::FolderEntry> entries;
};
struct Progress {
    std::string name;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
struct Done {
    std::string text;
};
struct Error {
    std::string text;
};
struct Fatal {
    std::string text;
};
}  // namespace event

using SftpEvent = std::variant<event::Log, event::Connected, event::Listing, event::Progress, event::Done,
                               event::Error, event::Fatal>;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The worker's side of the event channel: every event is followed by a repaint request and a
// wake-up of the background thread. Events for a window that has gone are dropped.
class EventPoster {
public:
    EventPoster() = default;
    explicit EventPoster(base::Sender<SftpEvent> sender) : sender_(std::move(sender)) {}
    void post(SftpEvent event) const;
    void reset() { sender_.reset(); }
    const base::Sender<SftpEvent>& sender() const { return sender_; }

private:
    base::Sender<SftpEvent> sender_;
};

// Counters of one whole Upload or Download command.
struct TransferStats {
    std::uint64_t files = 0;
    std::uint64_t resumed = 0;
    std::uint64_t links_skipped = 0;
};

// "Uploaded 3 file(s)", "Downloaded 12 file(s) to /tmp/in (1 resumed); 2 link(s) to folders skipped".
std::string transfer_summary(std::string_view verb, const TransferStats& stats, std::string_view destination);

// "drwxr-x---": the nine permission bits after "d" or "-"; the type bits are not read.
std::string format_permissions(std::uint32_t mode, bool is_dir);

// folder + "/" + name, without doubling a trailing "/".
std::string join_remote_path(std::string_view folder, std::string_view name);

}  // namespace tarnwick::sftp
