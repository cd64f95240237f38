#include "tab/log_writer.hpp"

#include "base/atomic_file.hpp"
#include "base/hooks.hpp"
#include "base/thread.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarnwick::tab {
namespace {

// 0, or the error number of the write that failed.
int write_all(int fd, std::string_view bytes) { return base::write_all(fd, bytes) ? 0 : errno; }

}  // namespace

// The writing side: the file, its path for the notice, and whether the last write failed.
struct LogWriter::Sink {
    connection::UniqueFd file;
    std::string path;
    base::Sender<std::string> notices;
    base::Sender<std::string> spares;
    bool failing = false;

    void serve(Command& command) {
        if (auto* write = std::get_if<Write>(&command)) {
            int error = write_all(file.get(), write->bytes);
            if (error == 0) {
                failing = false;
            } else if (!failing) {
                failing = true;
                notices.send(fmt::format("Cannot write session log {}: {}", path,
                                         std::generic_category().message(error)));
                // The tab shows it at its next poll; no data need arrive for that.
                base::wake_background();
            }
            if (write->bytes.capacity() >= kLogBatchBytes) spares.send(std::move(write->bytes));
        } else if (auto* next = std::get_if<Switch>(&command)) {
            file = std::move(next->file);
            path = std::move(next->path);
        } else {
            std::get<Flush>(command).done.set_value();
        }
    }
};

LogWriter::LogWriter(connection::UniqueFd file, std::string path) {
    auto [commands, queue] = base::channel<Command>(kLogQueueBatches);
    auto [notices, notices_rx] = base::channel<std::string>();
    auto [spares, spares_rx] = base::channel<std::string>();
    commands_ = std::move(commands);
    notices_ = std::move(notices_rx);
    spares_ = std::move(spares_rx);
    auto sink = std::make_shared<Sink>(Sink{std::move(file), std::move(path), std::move(notices), std::move(spares)});
    auto rx = std::make_shared<base::Receiver<Command>>(std::move(queue));
    try {
        thread_ = base::spawn_named("session-log", [sink, rx] {
            while (auto command = rx->recv()) sink->serve(*command);
        });
    } catch (const std::system_error&) {
        // Without a thread of its own the log is written in place, as each block comes.
        inline_sink_ = std::move(sink);
        inline_queue_ = std::move(rx);
    }
}

LogWriter::~LogWriter() {
    push();
    commands_.reset();
    if (thread_.joinable()) thread_.join();
}

void LogWriter::send(Command command) {
    commands_.send(std::move(command));
    if (!inline_sink_) return;
    while (auto queued = inline_queue_->try_recv()) inline_sink_->serve(*queued);
}

void LogWriter::write(std::string bytes) {
    if (gathered_.empty())
        gathered_ = std::move(bytes);
    else
        gathered_ += bytes;
    batch_grew();
}

std::string& LogWriter::batch() {
    if (gathered_.capacity() < kLogBatchBytes && gathered_.empty() && spare_.capacity() >= kLogBatchBytes) {
        gathered_ = std::move(spare_);
        gathered_.clear();
    }
    // Room for a whole batch and one more block, so that it is not copied as it grows.
    if (gathered_.capacity() < kLogBatchBytes) gathered_.reserve(kLogBatchBytes + kLogBatchBytes / 2);
    return gathered_;
}

void LogWriter::batch_grew() {
    if (gathered_.size() >= kLogBatchBytes) push();
}

void LogWriter::push() {
    if (!gathered_.empty()) send(Write{std::exchange(gathered_, {})});
    take_spares();
}

void LogWriter::take_spares() {
    // At most one is kept: the others are let go, so that their number stays bounded.
    while (auto spare = spares_.try_recv())
        if (spare_.capacity() < spare->capacity()) spare_ = std::move(*spare);
}

void LogWriter::switch_file(connection::UniqueFd file, std::string path) {
    push();
    send(Switch{std::move(file), std::move(path)});
}

void LogWriter::flush() {
    push();
    std::promise<void> done;
    auto written = done.get_future();
    send(Flush{std::move(done)});
    written.wait();
}

std::optional<std::string> LogWriter::take_notice() { return notices_.try_recv(); }

}  // namespace tarnwick::tab
