/*
 * Splits a descriptor's bytes into lines through a fixed buffer tracked by start and end indices.
 * It caps each line at max_line_ and carries a cut UTF-8 character over to the next piece. Two
 * thread bodies loop on next() until it stops returning Line. One sends decoded lines through a
 * channel; the other keeps a short tail of error lines under the tail's mutex.
 */
#include "base/line_reader.hpp"

#include "base/hooks.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tarnwick::base {

LineReader::Status LineReader::next(std::string& line) {
    // A character cut by the last piece starts this one.
    line.assign(carry_);
    carry_.clear();
    while (true) {
        if (start_ < end_) {
            const char* begin = buffer_ + start_;
            const std::size_t available = end_ - start_;
            const std::size_t room = max_line_ > line.size() ? max_line_ - line.size() : 0;
            // Searches at most room+1 bytes, so a newline right after a full line still ends that
            // line instead of starting an empty piece. Example: max_line 4, empty line, buffer
            // "abcd\n": room is 4, 5 bytes are searched, the newline is found and "abcd" is
            // delivered.
            const void* found = std::memchr(begin, '\n', std::min(available, room + 1));
            if (found) {
                auto len = static_cast<std::size_t>(static_cast<const char*>(found) - begin);
                line.append(begin, len);
                start_ += len + 1;
                // Only one carriage return is removed, and only when a newline ended the line,
                // never at a forced cut.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return Status::Line;
            }
            const std::size_t take = std::min(available, room);
            line.append(begin, take);
            start_ += take;
            // Reached only when room was smaller than what was available, or exactly filled; a
            // line ending in a partial character is cut before that character.
            if (line.size() >= max_line_) {
                // Deliver all but an unfinished character; it starts the next piece.
                const std::size_t keep = incomplete_utf8_tail(line);
                carry_.assign(line, line.size() - keep, keep);
                line.resize(line.size() - keep);
                return Status::Line;
            }
        }
        // At the end of the stream a partial line is delivered first; the following call then
        // finds it empty and returns End.
        if (at_end_) return line.empty() ? Status::End : Status::Line;
        // Every buffered byte has already been taken into the line when control gets here, so the
        // buffer restarts at 0 and each read may fill it whole.
        if (start_ == end_) start_ = end_ = 0;
        ssize_t n = ::read(fd_, buffer_ + end_, BUFFER_SIZE - end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::Error;
        }
        if (n == 0) at_end_ = true;
        else end_ += static_cast<std::size_t>(n);
    }
}

void read_script_output(int fd, bool is_stderr, Sender<OutputLine> sender, std::size_t max_line) {
    LineReader reader(fd, max_line);
    std::string raw;
    while (reader.next(raw) == LineReader::Status::Line) {
        // A false send means the receiver has closed; the loop stops and the pipe is closed below.
        if (!sender.send(OutputLine{is_stderr, decode_utf8_lossy(raw)})) break;
        request_repaint();
        wake_background();
    }
    ::close(fd);
    // Dropping the sender lets the receiver's count of senders fall, so recv() can return nullopt
    // once all are gone.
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
        // Appends and then trims from the front under one lock, so copy() never sees more than
        // KEEP lines.
        tail->lines.push_back(std::move(text));
        while (tail->lines.size() > ErrorTail::KEEP) tail->lines.pop_front();
    }
    ::close(fd);
}

}  // namespace tarnwick::base
