#include "tab/log_writer.hpp"

#include "base/atomic_file.hpp"
#include "base/hooks.hpp"
#include "base/thread.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <string_view>
#include <system_error>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick::tab {
namespace {

// 0, or the error number of the write that failed.
int write_all(int fd, std::string_view bytes) { return base::write_all(fd, bytes) ? 0 : errno; }

}  // namespace

void append_without_cr(std::string& out, std::string_view text) {
    size_t at = out.size();
    out.resize_and_overwrite(at + text.size() + 32, [&](char* base, size_t) {
        char* o = base + at;
        const char* in = text.data();
        const size_t n = text.size();
        size_t i = 0;
#if defined(__SSE2__)
        // Sixteen bytes at a time, at a fixed stride so that no step waits for the last one's
        // count. Each block is stored whole; in a block with one CR the bytes after it are stored
        // again one place to the left, from a load that starts past the CR. A block without CR
        // makes that second store too, past its own end, where the next block's stores land
        // after it: hence no branch in the usual case, and the slack. Two or more CRs in one
        // block (blank lines) take a loop.
        const __m128i cr = _mm_set1_epi8('\r');
        auto load = [&](size_t from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)); };
        auto store = [](char* to, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); };
        for (; i + 33 <= n; i += 16) {
            __m128i v = load(i);
            auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
            store(o, v);
            if ((crs & (crs - 1)) == 0) {
                auto k = static_cast<size_t>(std::countr_zero(crs | 0x10000u));
                store(o + k, load(i + k + 1));
                o += 16 - (crs != 0);
                continue;
            }
            size_t from = 0;
            for (; crs != 0; crs &= crs - 1) {
                auto k = static_cast<size_t>(std::countr_zero(crs));
                store(o, load(i + from));
                o += k - from;
                from = k + 1;
            }
            store(o, load(i + from));
            o += 16 - from;
        }
#endif
        for (; i < n; ++i) {
            *o = in[i];
            o += in[i] != '\r';
        }
        return static_cast<size_t>(o - base);
    });
}

// The writing side: the file, its path for the notice, and whether the last write failed.
struct LogWriter::Sink {
    connection::UniqueFd file;
    std::string path;
    base::Sender<std::string> notices;
    base::Sender<std::string> spares;
    bool drop_cr = false;
    bool failing = false;
    // The text less its CRs, reused from batch to batch.
    std::string without_cr;

    void serve(Command& command) {
        if (auto* write = std::get_if<Write>(&command)) {
            std::string_view bytes = write->bytes;
            if (drop_cr) {
                without_cr.clear();
                append_without_cr(without_cr, bytes);
                bytes = without_cr;
            }
            int error = write_all(file.get(), bytes);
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

LogWriter::LogWriter(connection::UniqueFd file, std::string path, bool drop_cr) {
    auto [commands, queue] = base::channel<Command>(kLogQueueBatches);
    auto [notices, notices_rx] = base::channel<std::string>();
    auto [spares, spares_rx] = base::channel<std::string>();
    commands_ = std::move(commands);
    notices_ = std::move(notices_rx);
    spares_ = std::move(spares_rx);
    auto sink = std::make_shared<Sink>();
    sink->file = std::move(file);
    sink->path = std::move(path);
    sink->notices = std::move(notices);
    sink->spares = std::move(spares);
    sink->drop_cr = drop_cr;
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
