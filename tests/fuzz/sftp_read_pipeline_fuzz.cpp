// The read pipeline over a file whose answers come in any lengths, fail or end early: what it
// hands out is always the file's bytes from the start offset on, without a hole; it ends with
// all of them or with an error, and takes every answer it asked for.
#include "../sftp/scripted_remote_file.hpp"
#include "sftp/transfers.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::sftp;
    if (size < 6) return 0;
    // The file: up to 200,000 bytes; the size the server claims; where reading starts.
    const std::size_t length = (data[0] | data[1] << 8 | (data[2] & 7) << 16) % 200'001;
    const std::size_t claimed = data[3] & 1 ? length : (length * data[4]) / 128;
    const std::size_t start = data[5] < 200 ? 0 : (length * (data[5] - 200)) / 56;
    data += 6;
    size -= 6;
    std::string contents(length, '\0');
    for (std::size_t i = 0; i < length; ++i) contents[i] = static_cast<char>(i * 7 + i / 251);
    std::size_t pos = 0;
    ScriptedRemoteFile file(contents, [&](std::size_t available) -> long {
        if (pos >= size) return static_cast<long>(available);
        const std::uint8_t choice = data[pos++];
        if (choice == 0xFF) return -1;
        if (choice >= 0x80) return static_cast<long>(available);
        return static_cast<long>((available * choice) / 0x7F);
    });
    PipelinedRemoteReader reader(file, 1, start, claimed);
    std::vector<char> buffer(kCopyBufferSize);
    std::string out;
    bool failed = false;
    for (int guard = 0; guard < 1'000'000; ++guard) {
        auto got = reader.read(buffer);
        if (!got) {
            failed = true;
            break;
        }
        if (*got == 0) break;
        out.append(buffer.data(), *got);
    }
    reader.drain();
    if (file.outstanding() != 0) std::abort();
    const std::string expected = start < contents.size() ? contents.substr(start) : std::string();
    if (out.size() > expected.size() || expected.compare(0, out.size(), out) != 0) std::abort();
    if (!failed && out != expected) std::abort();
    return 0;
}
