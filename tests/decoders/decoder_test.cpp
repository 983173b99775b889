#include "decoders/decoder.h"
#include "decode_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pcr::decode::Method;
using pcr::decode::Status;

using support::decode;
using support::Decoded;

// (In blocks of 5 bytes unless a case says otherwise.)

// Stored data: exactly the stated size, whatever the reads' sizes; data
// shorter or longer than stated fails with its reason.
TEST(DecoderTest, StoredDataAndItsSize) {
    struct Case {
        const char* data;
        uint64_t size;
        Status status;
        const char* out;
    };
    const Case cases[] = {
        {"hello, world", 12, Status::ok, "hello, world"},
        {"", 0, Status::ok, ""},
        {"hello", 12, Status::truncated, "hello"},
        {"hello, world!", 12, Status::tooLong, "hello, world"},
    };
    for (const Case& c : cases) {
        for (size_t block : {1, 5, 64}) {
            const Decoded run = decode(Method::stored, c.size, c.data, block);
            EXPECT_EQ(run.out, c.out) << c.data << " in blocks of " << block;
            EXPECT_EQ(run.status, c.status) << c.data;
            EXPECT_EQ(run.finished, c.status == Status::ok) << c.data;
        }
    }
}

TEST(DecoderTest, ReasonsAreWords) {
    for (Status s : {Status::truncated, Status::damaged, Status::tooLong, Status::unsupported, Status::readFailed})
        EXPECT_GT(std::string(pcr::decode::describe(s)).size(), 4u);
}

}  // namespace
