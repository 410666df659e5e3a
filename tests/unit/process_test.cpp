// The process layer's collect limit: a child that writes without end is
// ended once a buffer would outgrow the limit, and nothing of it is left
// behind (no child, no descriptor).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/process.h"

namespace {

int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

TEST(ProcessCollect, AChildThatWritesWithoutEndIsEndedAtTheLimit) {
    int before = open_descriptors();
    for (int stream = 1; stream <= 2; ++stream) {
        platform::ProcessRequest request;
        request.argv = {"/bin/sh", "-c", stream == 1 ? "exec yes" : "exec yes >&2"};
        request.output.mode = request.error.mode = platform::ProcessStream::Buffer;
        request.collect_limit = 1 << 20;
        EXPECT_EQ(platform::run_process(request), platform::PROCESS_FAILED);
        EXPECT_TRUE(request.overflowed);
        EXPECT_LE(request.output.data.size() + request.error.data.size(), size_t{1} << 20);
    }
    // The children were reaped, and every pipe closed.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(open_descriptors(), before);
}

TEST(ProcessCollect, OutputUpToTheLimitIsKept) {
    platform::ProcessRequest request;
    request.argv = {"/bin/sh", "-c", "printf 12345678; exit 3"};
    request.output.mode = platform::ProcessStream::Buffer;
    request.collect_limit = 8;
    EXPECT_EQ(platform::run_process(request), 3);
    EXPECT_FALSE(request.overflowed);
    EXPECT_EQ(request.output.data, "12345678");
}

}  // namespace
