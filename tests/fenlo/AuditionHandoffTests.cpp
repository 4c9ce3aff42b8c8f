/*
 * Pins down which settings an audio block gets from the handoff: the running audition, or else the
 * parameters passed in. The first test stays on one thread and holds the lock itself to play a
 * busy writer. The second lets a real thread restart the audition while the main thread keeps
 * reading blocks.
 */
#include "AuditionHandoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mxo
{
namespace
{
    ChainSettings withTrim (float db)
    {
        ChainSettings s;
        s.trimDb = db;
        s.inputTrimDb = db;
        return s;
    }
} // namespace

TEST (AuditionHandoff, TheAudioPlaysTheAuditionAndItsOwnLastCopyWhileTheLockIsBusy)
{
    AuditionHandoff audition;
    const auto parameters = withTrim (0.0f);
    EXPECT_EQ (audition.forBlock (parameters).trimDb, 0.0f);

    audition.start (withTrim (6.0f));
    EXPECT_TRUE (audition.isActive());
    EXPECT_EQ (audition.forBlock (parameters).trimDb, 6.0f);
    {
        const auto busy = audition.holdLock();
        EXPECT_EQ (audition.forBlock (parameters).trimDb, 6.0f);
    }
    audition.start (withTrim (-6.0f));
    EXPECT_EQ (audition.forBlock (parameters).trimDb, -6.0f);

    // After a stop, a new audition never plays the old one's copy.
    audition.stop();
    EXPECT_EQ (audition.forBlock (parameters).trimDb, 0.0f);
    audition.start (withTrim (3.0f));
    {
        // The lock keeps the block from fetching the 3 dB audition and the stop has ended the -6
        // dB one, so it falls back to the parameters' 0 dB.
        const auto busy = audition.holdLock();
        EXPECT_EQ (audition.forBlock (parameters).trimDb, 0.0f);
    }
    EXPECT_EQ (audition.forBlock (parameters).trimDb, 3.0f);
}

TEST (AuditionHandoff, TheAudioThreadNeverSeesAHalfWrittenAudition)
{
    AuditionHandoff audition;
    std::atomic<bool> done { false };
    std::thread messages ([&] {
        for (int i = 0; i < 5000; ++i)
            audition.start (withTrim ((float) (i % 24)));
        done.store (true);
    });

    const auto parameters = withTrim (-1.0f);
    int torn = 0;
    while (! done.load())
    {
        const auto& played = audition.forBlock (parameters);
        // withTrim writes one value to both trims, so unequal trims mean a block mixed two
        // auditions.
        torn += played.trimDb == played.inputTrimDb ? 0 : 1;
    }
    messages.join();
    EXPECT_EQ (torn, 0);
    // The last start has i = 4999, and 4999 % 24 is 7, so 7 dB must arrive.
    EXPECT_EQ (audition.forBlock (parameters).trimDb, (float) (4999 % 24));
}

} // namespace mxo
