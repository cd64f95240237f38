#include "base/line_reader.hpp"

#include "base/hooks.hpp"
#include "base/utf8.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tarnwick::base {

LineReader::Status LineReader::next(std::string& line) {
    line.clear();
    while (true) {
        if (start_ < end_) {
            const char* begin = buffer_ + start_;
            const void* found = std::memchr(begin, '\n', end_ - start_);
            if (found) {
                auto len = static_cast<std::size_t>(static_cast<const char*>(found) - begin);
                line.append(begin, len);
                start_ += len + 1;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return Status::Line;
            }
            line.append(begin, end_ - start_);
            start_ = end_ = 0;
            if (line.size() >= MAX_LINE) {
                // Deliver all but an unfinished character; it goes back to the buffer front.
                std::size_t keep = incomplete_utf8_tail(line);
                std::memcpy(buffer_, line.data() + line.size() - keep, keep);
                end_ = keep;
                line.resize(line.size() - keep);
                return Status::Line;
            }
        }
        if (at_end_) return line.empty() ? Status::End : Status::Line;
        ssize_t n = ::read(fd_, buffer_ + end_, BUFFER_SIZE - end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::Error;
        }
        if (n == 0) at_end_ = true;
        else end_ += static_cast<std::size_t>(n);
    }
}

void read_script_output(int fd, bool is_stderr, Sender<OutputLine> sender) {
    LineReader reader(fd);
    std::string raw;
    while (reader.next(raw) == LineReader::Status::Line) {
        if (!sender.send(OutputLine{is_stderr, decode_utf8_lossy(raw)})) break;
        request_repaint();
        wake_background();
    }
    ::close(fd);
    sender.reset();
}

std::vector<std::string> ErrorTail::copy() const {
    std::lock_guard lock(mutex);
    return {lines.begin(), lines.end()};
}

void keep_rdp_program_errors(int fd, std::shared_ptr<ErrorTail> tail) {
    LineReader reader(fd);
    std::string raw;
    while (reader.next(raw) == LineReader::Status::Line) {
        std::string text = decode_utf8_lossy(raw);
        std::lock_guard lock(tail->mutex);
        tail->lines.push_back(std::move(text));
        while (tail->lines.size() > ErrorTail::KEEP) tail->lines.pop_front();
    }
    ::close(fd);
}

}  // namespace tarnwick::base
