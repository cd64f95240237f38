/*
 * Runs one SFTP browser's worker thread. sftp_worker starts a relay thread that turns the login's
 * terminal output into Log events, connects, starts the SFTP client and posts Connected with the
 * home folder. It then hands each command from the window to SftpWorker::run, which visits the
 * command variant and posts Done or Error; every command except List and Download then relists the
 * current folder. While no command arrives, a keepalive goes out after each quiet interval, and
 * the loop ends on a lost connection or when the command channel disconnects. current_folder_ is
 * the only state run keeps between commands, and only a successful List changes it.
 */
#include "sftp/worker.hpp"

#include "base/relay.hpp"
#include "base/thread.hpp"
#include "connection/connection.hpp"
#include "sftp/listing.hpp"
#include "sftp/transfers.hpp"
#include "ssh/sftp_connect.hpp"

#include <fmt/format.h>

namespace tarnwick::sftp {
namespace {

// Merges the lambdas below into one visitor with an operator() overload for each command type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Clang 16 does not deduce an aggregate's template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A cancelled transfer gets a hint to resume it; any other error text passes through unchanged.
std::string transfer_failure(std::string text) {
    if (text == "Cancelled") return "Cancelled. Start the same transfer again to resume it.";
    return text;
}

}  // namespace

void SftpWorker::relist() {
    auto entries = sftp_list_folder(client_, current_folder_);
    if (entries) events_.post(event::Listing{current_folder_, std::move(*entries)});
    else events_.post(event::Error{entries.error()});
}

void SftpWorker::run(const SftpCommand& command) {
    std::visit(
        Overloaded{
            [&](const command::List& c) {
                // The folder is read before current_folder_ changes, so a List that fails leaves
                // later relists on the folder still shown.
                auto entries = sftp_list_folder(client_, c.path);
                if (!entries) {
                    events_.post(event::Error{entries.error()});
                    return;
                }
                current_folder_ = c.path;
                events_.post(event::Listing{c.path, std::move(*entries)});
            },
            [&](const command::MakeFolder& c) {
                if (auto made = client_.make_folder(c.path, 0755)) events_.post(event::Done{"Made folder " + c.path});
                else events_.post(event::Error{"Cannot make " + c.path + ": " + made.error()});
                // Relisting even after a failure keeps the pane in step with what the server now
                // holds.
                relist();
            },
            [&](const command::RenameEntry& c) {
                if (auto renamed = client_.rename(c.from, c.to)) events_.post(event::Done{"Renamed"});
                else events_.post(event::Error{"Cannot rename " + c.from + ": " + renamed.error()});
                relist();
            },
            [&](const command::Delete& c) {
                // A default-constructed result holds success, so an empty item list reports
                // "Deleted 0 item(s)". The loop stops at the first failure, and items deleted
                // before it stay deleted.
                SftpResult<void> result;
                for (const auto& item : c.items)
                    if (result = sftp_delete_tree(client_, item.path, item.is_folder); !result) break;
                if (result) events_.post(event::Done{fmt::format("Deleted {} item(s)", c.items.size())});
                else events_.post(event::Error{result.error()});
                relist();
            },
            [&](const command::SetPermissions& c) {
                SftpResult<void> result;
                for (const auto& path : c.paths) {
                    if (auto changed = client_.chmod(path, c.mode); !changed) {
                        // The first path that fails ends the loop and its reason becomes the
                        // error; paths changed before it keep the new mode.
                        result = std::unexpected("Cannot change permissions of " + path + ": " + changed.error());
                        break;
                    }
                }
                if (result)
                    events_.post(event::Done{fmt::format("Permissions set to {:04o} on {} item(s)", c.mode, c.paths.size())});
                else events_.post(event::Error{result.error()});
                relist();
            },
            [&](const command::Upload& c) {
                // One run is shared by all paths of the command, so run.stats sums every file and
                // a cancel stops the whole batch.
                TransferRun run{client_, events_, cancel_, {}, {}};
                SftpResult<void> result;
                for (const auto& path : c.local_paths)
                    if (result = sftp_upload(run, path, c.remote_folder); !result) break;
                if (result) events_.post(event::Done{transfer_summary("Uploaded", run.stats, "")});
                else events_.post(event::Error{transfer_failure(result.error())});
                relist();
            },
            [&](const command::Download& c) {
                TransferRun run{client_, events_, cancel_, {}, {}};
                SftpResult<void> result;
                for (const auto& item : c.items)
                    if (result = sftp_download(run, item.path, item.is_folder, c.local_folder); !result) break;
                if (result)
                    events_.post(event::Done{transfer_summary("Downloaded", run.stats, " to " + c.local_folder.string())});
                else events_.post(event::Error{transfer_failure(result.error())});
            },
        },
        command);
}

void sftp_worker(config::SessionProfile profile, WorkerChannels channels) {
    EventPoster events(std::move(channels.events));
    auto [output_sender, output] = base::channel<connection::ConnectionEvent>();
    std::thread relay;
    try {
        // The relay forwards only Data events' bytes, and its text reaches the window as Log
        // events.
        relay = std::thread([output = std::move(output), sender = events.sender()]() mutable {
            base::relay_connection_output(
                std::move(output), std::move(sender),
                [](const connection::ConnectionEvent& e) -> const connection::Bytes* {
                    auto* data = std::get_if<connection::Data>(&e);
                    return data ? &data->bytes : nullptr;
                },
                [](std::string text) { return SftpEvent{event::Log{std::move(text)}}; });
        });
    } catch (const std::system_error&) {
        return;  // the window finds its event channel closed
    }
    // The relay is joined before Connected is posted, so the login's output reaches the window
    // ahead of the first listing.
    auto session = ssh::connect_sftp_session(profile, connection::EventSender(std::move(output_sender), nullptr),
                                             std::move(channels.answers));
    if (!session) {
        events.post(event::Fatal{session.error()});
        relay.join();
        return;
    }
    relay.join();
    auto client = LibsshSftpClient::start(*session);
    session->reset();
    if (!client) {
        events.post(event::Fatal{client.error()});
        return;
    }
    std::string home = "/";
    // If "." cannot be resolved the browser starts at "/".
    if (auto canonical = (*client)->canonicalize(".")) home = *canonical;
    events.post(event::Connected{home});
    SftpWorker worker(**client, events, *channels.cancel, home);
    worker.relist();
    for (;;) {
        base::RecvStatus status;
        // Each wait lasts at most kKeepaliveInterval; a timeout with the channel still open gives
        // no command and leads to a keepalive.
        auto command = channels.commands.recv_for(kKeepaliveInterval, &status);
        if (status == base::RecvStatus::Disconnected) break;
        if (!command) {
            if (!(*client)->keepalive()) {
                events.post(event::Fatal{"Connection lost"});
                break;
            }
            continue;
        }
        // The flag is cleared before each command, so a cancel that arrived between commands does
        // not stop the next one.
        channels.cancel->store(false);
        worker.run(*command);
    }
}

}  // namespace tarnwick::sftp
