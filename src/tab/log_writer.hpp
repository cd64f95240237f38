// The thread that writes a session log's bytes into its file, so that the file system's time
// is not spent under the application lock. Writes keep their order; the queue is bounded, so a
// file that cannot keep up slows the tab instead of growing memory.
#pragma once

#include "base/channel.hpp"
#include "connection/fd.hpp"

#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace tarnwick::tab {

// Bytes gathered before they are handed to the thread, and how many such batches may wait for
// the file (4 MiB in all). Each hand-over wakes the thread, which costs the polling thread some
// microseconds on a virtual machine: a fast host's text goes over in few, large batches.
inline constexpr std::size_t kLogBatchBytes = 256 * 1024;
inline constexpr std::size_t kLogQueueBatches = 16;

// Appends `text` without its CR characters (a text log's line ends are LF alone). `out` may
// gain up to 32 bytes of spare capacity.
void append_without_cr(std::string& out, std::string_view text);

class LogWriter {
public:
    // With `drop_cr` the thread removes every CR before writing, so that the text log's copy
    // under the application lock is a plain one.
    LogWriter(connection::UniqueFd file, std::string path, bool drop_cr = false);
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;
    // Writes everything still queued, then closes the file.
    ~LogWriter();

    // The batch being gathered, for a writer that appends its bytes in place; it then calls
    // `batch_grew`, which hands a full batch to the thread.
    std::string& batch();
    void batch_grew();
    // Hands what was gathered to the thread.
    void push();
    bool gathering() const { return !gathered_.empty(); }
    // Later writes go to `file`; the earlier ones still reach the file before it.
    void switch_file(connection::UniqueFd file, std::string path);
    // Waits until everything queued so far is in the file.
    void flush();
    // "Cannot write session log {}: {}", once per run of failed writes, when one is waiting.
    std::optional<std::string> take_notice();

private:
    struct Write {
        std::string bytes;
    };
    struct Switch {
        connection::UniqueFd file;
        std::string path;
    };
    struct Flush {
        std::promise<void> done;
    };
    using Command = std::variant<Write, Switch, Flush>;
    struct Sink;

    void send(Command command);

    // Takes back the batches the thread has written, keeping one to gather the next in.
    void take_spares();

    std::string gathered_;
    // A written batch's memory, reused: fresh memory for each batch cost page faults and cache
    // misses on the polling thread.
    std::string spare_;
    base::Sender<Command> commands_;
    base::Receiver<std::string> notices_;
    base::Receiver<std::string> spares_;
    std::thread thread_;
    // Set only when no thread could be started: the commands are then served in place.
    std::shared_ptr<Sink> inline_sink_;
    std::shared_ptr<base::Receiver<Command>> inline_queue_;
};

}  // namespace tarnwick::tab
