// Reading a child's output pipe line by line, and the two reader bodies that carry such lines
// to the application: a script's output, and the last lines a helper program wrote to its
// standard error.
#pragma once

#include "base/channel.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::base {

// Lines of a file descriptor, read through an 8192-byte buffer: a line ends at a line feed,
// which is removed with one carriage return directly before it; at the end of the stream a last
// line without a line feed is delivered too. Lines are bytes as they came (UTF-8 or not). A line
// that grows past MAX_LINE bytes without a line feed is delivered in pieces of at most that size,
// cut between characters, so that a child that never ends its line cannot exhaust memory.
class LineReader {
public:
    static constexpr std::size_t BUFFER_SIZE = 8192;
    static constexpr std::size_t MAX_LINE = 1 << 20;
    enum class Status { Line, End, Error };

    // Does not own the descriptor. `max_line` lowers the piece size below MAX_LINE.
    explicit LineReader(int fd, std::size_t max_line = MAX_LINE) : fd_(fd), max_line_(max_line) {}
    // The next line into `line`; End at the end of the stream, Error on a read error.
    Status next(std::string& line);

private:
    int fd_;
    std::size_t max_line_;
    std::string carry_;  // the start of a character that the last piece cut
    char buffer_[BUFFER_SIZE];
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
};

// One line of a script's output.
struct OutputLine {
    bool is_stderr = false;
    std::string text;  // valid UTF-8
};

// Reader body for one output pipe of a script: sends each line, decoded with U+FFFD for invalid
// sequences, then asks for a repaint and wakes the background thread. Stops at the end of the
// stream, on a read error, or when the receiver is gone; then closes `fd` and drops its sender.
// A line that is not valid UTF-8 does not stop it, so the script never blocks on a full pipe or
// dies of SIGPIPE because of one odd byte. Lines longer than `max_line` come in pieces of that size.
void read_script_output(int fd, bool is_stderr, Sender<OutputLine> sender, std::size_t max_line = LineReader::MAX_LINE);

// The last lines of a helper program's standard error, shared with the code that watches it.
struct ErrorTail {
    static constexpr std::size_t KEEP = 20;
    mutable std::mutex mutex;
    std::deque<std::string> lines;  // oldest first
    std::vector<std::string> copy() const;
};

// Reader body for the standard error of a helper program (the system RDP program): appends
// each line (decoded as above) to the tail, keeping the newest 20. Stops at the end of the
// stream or on a read error, and closes `fd`.
void keep_rdp_program_errors(int fd, std::shared_ptr<ErrorTail> tail);

}  // namespace tarnwick::base
