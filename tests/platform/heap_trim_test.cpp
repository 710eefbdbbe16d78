// Handing the heap's freed pages back once the program has settled.
#include "platform/HeapTrim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace tunivox;
using namespace std::chrono_literals;

namespace {

// Turns the event loop until `loop` is quit (by a trim) or 5 s have passed.
bool turnUntilQuit(QEventLoop& loop) {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    limit.start(5000);
    return loop.exec() == 0;
}

class HeapTrimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "heap_trim_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
};

TEST_F(HeapTrimTest, StepsInQuickSuccessionGiveOneTrimAfterTheLastHasBeenQuietTheWholeWait) {
    QElapsedTimer sinceLastStep;
    std::vector<qint64> quietBeforeTrims;
    QEventLoop loop;
    HeapTrimmer trimmer(60ms, [&] {
        quietBeforeTrims.push_back(sinceLastStep.elapsed());
        loop.quit();
    });
    // Five steps over 100 ms, longer than the wait: each step starts the wait again. (A
    // coarse timer may end up to 5 % early, hence 55 ms of quiet at least.)
    for (int step = 0; step < 5; ++step) {
        trimmer.settleSoon();
        sinceLastStep.start();
        QThread::msleep(20);
    }
    ASSERT_TRUE(turnUntilQuit(loop));
    ASSERT_EQ(quietBeforeTrims.size(), 1u);
    EXPECT_GE(quietBeforeTrims[0], 55);

    trimmer.settleSoon();
    sinceLastStep.start();
    ASSERT_TRUE(turnUntilQuit(loop));
    EXPECT_EQ(trimmer.trims(), 2);
    EXPECT_GE(quietBeforeTrims.back(), 55);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TUNIVOX_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TUNIVOX_OWN_ALLOCATOR 1
#endif

#if defined(__GLIBC__)
TEST_F(HeapTrimTest, FreedBlocksAreHandedBack) {
#if defined(TUNIVOX_OWN_ALLOCATOR)
    GTEST_SKIP() << "the address sanitizer's allocator stands in for glibc's heap";
#endif
    // Many small blocks, freed all but the last: their pages stay with the allocator until
    // a trim hands them back.
    std::vector<void*> blocks;
    for (int i = 0; i < 4096; ++i)
        blocks.push_back(std::malloc(2048));
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        std::free(blocks[i]);
    EXPECT_TRUE(trimFreedHeap());
    std::free(blocks.back());
}
#endif

} // namespace
