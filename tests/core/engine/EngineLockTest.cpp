// The global engine lock word and the audio thread's message queue, in-process.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EngineLock.h"
#include "MsgBox.h"
#include "WaitFor.h"

// Takes by one thread nest: the second raises the depth to 2 while the lock word stays at taken,
// and it goes back to free only when the depth returns to zero. Release answers whether the caller
// held the lock, so the unmatched third call gets false.
TEST(EngineLock, NestedTakerOnTheSameThreadNeverReleasesTheOuterHolder)
{
    EngineLockTake();   // e.g. a patch edit
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockTaken);
    EngineLockTake();   // a program load inside it
    EXPECT_EQ(EngineLockDepth(), 2);
    EXPECT_TRUE(EngineLockRelease());   // the inner taker is done ...
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockTaken) << "... and must not free the outer holder's lock";
    EXPECT_TRUE(EngineLockHeld());
    EXPECT_TRUE(EngineLockRelease());
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);
    EXPECT_FALSE(EngineLockRelease()) << "a release without a take changes nothing";
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);
}

TEST(EngineLock, OtherThreadWaitsAndCannotReleaseTheHolder)
{
    EngineLockTake();
    // released starts as true, the opposite of the expected answer, so the check also fails if the
    // thread never stored a result.
    std::atomic<bool> released{true}, took{false};
    std::thread other([&] {
        released = EngineLockRelease();   // not the holder: refused
        took = EngineLockTryTake(20);   // held elsewhere: times out
    });
    other.join();
    EXPECT_FALSE(released.load());
    EXPECT_FALSE(took.load());
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockTaken);

    std::atomic<bool> taking{false}, inside{false};
    std::thread waiter([&] {
        taking = true;
        EngineLockTake();
        inside = true;
        EngineLockRelease();
    });
    // The waiter is on its way into the lock: it must not get in while this thread holds it.
    EXPECT_TRUE(testsupport::WaitFor([&] { return taking.load(); }));
    // taking is set just before the take, so seeing it does not prove that the waiter has reached
    // the lock. The extra wait gives a broken lock time to let it in before inside is read.
    testsupport::GraceForAFault();
    EXPECT_FALSE(inside.load()) << "a second taker on another thread must wait";
    // The release has to come before the join: the waiter cannot finish until the lock is free, so
    // joining first would deadlock.
    EngineLockRelease();
    waiter.join();
    EXPECT_TRUE(inside.load());
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);
}

// Painting is a third state of the lock word. The painter is refused at once instead of waiting,
// and while it paints even a take from its own thread times out, unlike a nested take.
TEST(EngineLock, WirePainterSkipsWhileTakenAndBlocksTakersWhilePainting)
{
    EngineLockTake();
    EXPECT_FALSE(EngineLockBeginPaint());
    EngineLockRelease();
    ASSERT_TRUE(EngineLockBeginPaint());
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockPainting);
    EXPECT_FALSE(EngineLockTryTake(5));
    EngineLockEndPaint();
    EXPECT_TRUE(EngineLockTryTake(5));
    EngineLockRelease();
}

namespace {
// Needs no mutex, as the test reads it only after the audio thread has been joined.
std::vector<std::string> g_shown;
std::atomic<std::thread::id> g_shownOn;
int RecordingBox(const char*, const char* text, const char**, int)
{
    g_shown.push_back(text);
    g_shownOn = std::this_thread::get_id();
    return 1000;
}
}   // namespace

// On the audio thread MsgBox returns at once with a fixed answer for its button set: OK, No or
// Cancel. Four calls leave three texts queued because one repeats a waiting text.
TEST(AudioThreadMessages, AreQueuedWithoutWaitingAndShownOnTheMainThread)
{
    g_shown.clear();
    MsgBoxSetCallback(RecordingBox);
    int answers[3] = {};
    std::thread audio([&] {
        KAudioThreadScope scope;
        answers[0] = MsgBox(MB_OK, "machine=NULL in %s", "CInstrument::GetData");
        answers[1] = MsgBox(MB_YESNO, "Replace?");
        answers[2] = MsgBox(MB_OKCANCEL, "Go on?");
        MsgBox(MB_OK, "machine=NULL in %s", "CInstrument::GetData");   // waiting already: kept once
    });
    audio.join();
    EXPECT_TRUE(g_shown.empty()) << "nothing may be shown on the audio thread";
    EXPECT_EQ(answers[0], IDOK);
    EXPECT_EQ(answers[1], IDNO);
    EXPECT_EQ(answers[2], IDCANCEL);
    EXPECT_EQ(MsgBoxQueuedCount(), 3);

    EXPECT_EQ(MsgBoxShowQueued(), 3);
    ASSERT_EQ(g_shown.size(), 3u);
    EXPECT_EQ(g_shown[0], "machine=NULL in CInstrument::GetData");
    EXPECT_EQ(g_shown[1], "Replace?");
    EXPECT_EQ(g_shown[2], "Go on?");
    EXPECT_EQ(g_shownOn.load(), std::this_thread::get_id());
    EXPECT_EQ(MsgBoxQueuedCount(), 0);

    // A full queue loses texts instead of blocking.
    const unsigned lostBefore = MsgBoxDroppedCount();
    {
        KAudioThreadScope scope;
        // The texts are numbered because a repeat of a waiting one would not fill another place.
        // The last four find the queue full and are counted as dropped, so "message 0" is still
        // the first one shown.
        for (int i = 0; i < kMsgBoxQueueSize + 4; ++i) MsgBox(MB_OK, "message %d", i);
        EXPECT_EQ(MsgBoxShowQueued(), 0) << "the audio thread never shows the queue";
    }
    EXPECT_EQ(MsgBoxDroppedCount() - lostBefore, 4u);
    g_shown.clear();
    EXPECT_EQ(MsgBoxShowQueued(), kMsgBoxQueueSize);
    EXPECT_EQ(g_shown.front(), "message 0");
    MsgBoxSetCallback(nullptr);
}
