// The read pipeline against a stand-in file whose answers come short, end early or fail: a
// loopback server always answers in full.
#include "scripted_remote_file.hpp"
#include "sftp/transfers.hpp"
#include "sftp_peer.hpp"

#include <gtest/gtest.h>

namespace tarnwick::sftp {
namespace {

// The bytes read before the end or the first error, and that error's text if there was one.
struct Outcome {
    std::string bytes;
    std::optional<std::string> error;
};

// Reads through a PipelinedRemoteReader in kCopyBufferSize pieces until it returns 0 or an error,
// then drains it. Whichever way the reading ended, no request may remain outstanding afterwards.
Outcome read_all(ScriptedRemoteFile& file, std::uint64_t start, std::uint64_t claimed_size) {
    PipelinedRemoteReader reader(file, 1, start, claimed_size);
    std::vector<char> buffer(kCopyBufferSize);
    Outcome out;
    for (;;) {
        auto got = reader.read(buffer);
        if (!got) {
            out.error = got.error();
            break;
        }
        if (*got == 0) break;
        out.bytes.append(buffer.data(), *got);
    }
    reader.drain();
    EXPECT_EQ(file.outstanding(), 0u) << "every answer is taken before the file is closed";
    return out;
}

TEST(SftpReadPipeline, ShortAnswersEarlyEndsAndSizesLeaveNoHole) {
    // 100,003 bytes makes the last piece shorter than the others.
    const std::string source = pattern_bytes(100'003);
    struct Case {
        const char* what;
        std::function<long(std::size_t)> choose;
        std::uint64_t claimed;
    };
    // calls is shared by the counting lambdas and reset before each case, so "every third" and
    // "the fifth" count within one case only.
    int calls = 0;
    const Case cases[] = {
        {"full answers", [](std::size_t n) { return static_cast<long>(n); }, source.size()},
        {"every third answer short", [&](std::size_t n) { return ++calls % 3 == 0 ? static_cast<long>(n / 2) : static_cast<long>(n); },
         source.size()},
        {"a single byte each", [](std::size_t n) { return n ? 1L : 0L; }, source.size()},
        {"a server that caps answers at 10,000 bytes", [](std::size_t n) { return static_cast<long>(std::min<std::size_t>(n, 10'000)); },
         source.size()},
        {"an early end", [&](std::size_t n) { return ++calls == 5 ? 0L : static_cast<long>(n); }, source.size()},
        {"the file grew past its size", [](std::size_t n) { return static_cast<long>(n); }, 70'000},
        {"no size given", [](std::size_t n) { return static_cast<long>(n); }, 0},
        {"the size larger than the file", [](std::size_t n) { return static_cast<long>(n); }, source.size() * 2},
    };
    // Each script below must still give back the whole source: short answers, early ends and a
    // wrong claimed size leave no gap. For example, a claimed 70,000 does not stop the read at
    // 70,000 bytes.
    for (const auto& c : cases) {
        calls = 0;
        ScriptedRemoteFile file(source, c.choose);
        auto out = read_all(file, 0, c.claimed);
        EXPECT_FALSE(out.error) << c.what << ": " << out.error.value_or("");
        EXPECT_TRUE(out.bytes == source) << c.what << ": " << out.bytes.size() << " bytes";
    }
    // Resuming part-way reads from there on.
    ScriptedRemoteFile file(source, [](std::size_t n) { return static_cast<long>(n); });
    // Starting at 40,000 gives exactly the bytes from offset 40,000 to the end.
    EXPECT_TRUE(read_all(file, 40'000, source.size()).bytes == source.substr(40'000));
}

TEST(SftpReadPipeline, AFailedAnswerEndsWithTheBytesBeforeIt) {
    const std::string source = pattern_bytes(300'000);
    int calls = 0;
    ScriptedRemoteFile file(source, [&](std::size_t n) { return ++calls == 4 ? -1L : static_cast<long>(n); });
    auto out = read_all(file, 0, source.size());
    EXPECT_EQ(out.error, "SftpError: Sftp error code 4");
    EXPECT_TRUE(out.bytes == source.substr(0, out.bytes.size()));
    // The fourth answer fails, so only the three full answers before it, each kChunk long, come
    // back, and nothing after them.
    EXPECT_EQ(out.bytes.size(), 3u * PipelinedRemoteReader::kChunk);
}

}  // namespace
}  // namespace tarnwick::sftp
