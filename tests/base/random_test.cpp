#include "base/random.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <set>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::base {
namespace {

TEST(RandomBytes, GivesTheCountAskedForAndUidsDiffer) {
    auto bytes = random_bytes(4096);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), 4096u);
    EXPECT_NE(bytes->find_first_not_of('\0'), std::string::npos);
    std::set<std::string> uids;
    for (int i = 0; i < 100; ++i) {
        std::string uid = new_uid();
        EXPECT_EQ(uid.size(), 32u);
        EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos) << uid;
        uids.insert(uid);
    }
    EXPECT_EQ(uids.size(), 100u);
}

// Makes every getrandom call of this process fail with EPERM, as a sandbox may.
bool forbid_getrandom() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without a random source the callers get an error to report (and uids still come, apart),
// where the process used to abort. Run in a child, which alone loses getrandom.
TEST(RandomBytes, AFailingSourceIsAnErrorNotAnAbort) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        char verdict = 'S';  // the filter could not be installed
        if (forbid_getrandom()) {
            auto bytes = random_bytes(16);
            const bool reported = !bytes && bytes.error() == "Operation not permitted";
            const std::string a = new_uid(), b = new_uid();
            verdict = reported && a.size() == 32 && a != b ? 'Y' : 'N';
        }
        (void)!write(pipe_fds[1], &verdict, 1);
        _exit(0);
    }
    close(pipe_fds[1]);
    char verdict = 0;
    (void)!read(pipe_fds[0], &verdict, 1);
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    ASSERT_NE(verdict, 'S') << "seccomp filters are not available to this process";
    EXPECT_EQ(verdict, 'Y');
}

}  // namespace
}  // namespace tarnwick::base
