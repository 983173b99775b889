// host::writeAll, which every backend writes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "host/write_all.h"

namespace {

// A write() that takes part, is interrupted, has no room or fails: a table.
TEST(WriteAll, GoesOnUntilAllIsWrittenOrAFailureStopsIt) {
    struct Step {
        ssize_t result;  // bytes taken (at most what is left), or -1
        int err;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;  // then every call takes all that is left
        bool waits;               // what waitReady answers
        size_t written;
        int error;
        int waitsAsked;
    } cases[] = {
        {"all at once", {}, true, 10, 0, 0},
        {"short writes", {{3, 0}, {3, 0}, {1, 0}}, true, 10, 0, 0},
        {"interrupted", {{-1, EINTR}, {4, 0}, {-1, EINTR}}, true, 10, 0, 0},
        {"no room, then room", {{2, 0}, {-1, EAGAIN}}, true, 10, 0, 1},
        {"no room, and no wait", {{2, 0}, {-1, EAGAIN}}, false, 2, EAGAIN, 1},
        {"a failure", {{5, 0}, {-1, EPIPE}}, true, 5, EPIPE, 0},
        {"nothing taken", {{5, 0}, {0, 0}}, true, 5, ENOSPC, 0},
    };
    const std::string data = "0123456789";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t call = 0;
        std::string out;
        int waitsAsked = 0;
        const host::WriteAllResult r = host::writeAll(
            reinterpret_cast<const uint8_t*>(data.data()), data.size(),
            [&](const uint8_t* from, size_t n) -> ssize_t {
                ssize_t take = ssize_t(n);
                if (call < c.steps.size()) {
                    const Step s = c.steps[call];
                    if (s.result < 0) {
                        ++call;
                        errno = s.err;
                        return -1;
                    }
                    take = std::min<ssize_t>(s.result, take);
                }
                ++call;
                out.append(reinterpret_cast<const char*>(from), size_t(take));
                return take;
            },
            [&] {
                ++waitsAsked;
                errno = 0;  // what it does to errno does not count
                return c.waits;
            },
            ENOSPC);
        EXPECT_EQ(r.written, c.written);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(out, data.substr(0, c.written));
        EXPECT_EQ(waitsAsked, c.waitsAsked);
    }
}

}  // namespace
