// Segments against real shared memory: created, opened, attached and read, whole pages.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "service/service_data.h"
#include "tools/sim_segment.h"

namespace {

// A name of the test's own, so that it never meets a running service's segments.
std::string TestSegmentName(const char* szWhat) {
    return std::string("Global\\glimmer_test_") + szWhat + "_" +
           std::to_string(reinterpret_cast<std::uintptr_t>(&TestSegmentName) % 100000);
}

TEST(Segment, CreatedSegmentReadsWholePagesWithZerosPastItsEnd) {
    std::string strName = TestSegmentName("map");
    void* pWritable = nullptr;
    SegmentHandle hCreated = CreateSegment(strName.c_str(), 1020, &pWritable);
    ASSERT_NE(hCreated, nullptr);
    std::memset(pWritable, 'r', 1020);

    // A second create of the same name fails: two services cannot hold one name.
    void* pSecond = nullptr;
    EXPECT_EQ(CreateSegment(strName.c_str(), 1020, &pSecond), nullptr);

    for (SegmentUse eUse : {SegmentUse::kRead, SegmentUse::kHold}) {
        SegmentHandle hOpened = OpenSegment(strName.c_str());
        ASSERT_NE(hOpened, nullptr);
        SegmentView sView;
        ASSERT_TRUE(AttachSegment(hOpened, eUse, sView));
        // Whole pages on both platforms, so that both count the same records from a short one.
        EXPECT_EQ(sView.nViewSize, 4096u);
        if (eUse == SegmentUse::kRead) {
            // Read across the object's end: its bytes, then the zeros of its last page.
            char acBuffer[100];
            const char* p = static_cast<const char*>(ReadHeldBytes(sView, 1000, 100, acBuffer));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(std::string(p, 100), std::string(20, 'r') + std::string(80, '\0'));
        }
        DetachSegment(sView);
    }
    DestroySegment(strName.c_str(), hCreated, pWritable, 1020);
    EXPECT_EQ(OpenSegment(strName.c_str()), nullptr);
}

TEST(Segment, MissingSegmentOpensAsNull) {
    EXPECT_EQ(OpenSegment(TestSegmentName("missing").c_str()), nullptr);
}

#ifndef _WIN32
TEST(Segment, EmptySegmentOpensButDoesNotMap) {
    std::string strName = TestSegmentName("empty");
    void* pWritable = nullptr;
    SegmentHandle hCreated = CreateSegment(strName.c_str(), 0, &pWritable);
    ASSERT_NE(hCreated, nullptr);
    SegmentHandle hOpened = OpenSegment(strName.c_str());
    ASSERT_NE(hOpened, nullptr);
    SegmentView sView;
    EXPECT_FALSE(AttachSegment(hOpened, SegmentUse::kHold, sView));
    DetachSegment(sView);
    DestroySegment(strName.c_str(), hCreated, pWritable, 0);
}

TEST(Segment, ShrunkSegmentIsAShortReadNotAFault) {
    std::string strName = TestSegmentName("shrink");
    void* pWritable = nullptr;
    SegmentHandle hCreated = CreateSegment(strName.c_str(), 3 * 4096, &pWritable);
    ASSERT_NE(hCreated, nullptr);
    SegmentHandle hOpened = OpenSegment(strName.c_str());
    ASSERT_NE(hOpened, nullptr);
    SegmentView sView;
    ASSERT_TRUE(AttachSegment(hOpened, SegmentUse::kRead, sView));
    // The service cuts the object to one page under the reader.
    ASSERT_EQ(truncate(("/dev/shm/" + strName.substr(strName.find('\\') + 1)).c_str(), 4096), 0);
    char acBuffer[4096];
    EXPECT_NE(ReadHeldBytes(sView, 0, 4096, acBuffer), nullptr);
    EXPECT_EQ(ReadHeldBytes(sView, 4096, 4096, acBuffer), nullptr);
    EXPECT_EQ(errno, 0);
    DetachSegment(sView);
    DestroySegment(strName.c_str(), hCreated, pWritable, 3 * 4096);
}
#endif

} // namespace
