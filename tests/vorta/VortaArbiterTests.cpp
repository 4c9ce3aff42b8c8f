#include "VortaArbiter.h"

#include <gtest/gtest.h>

namespace mxo
{
namespace
{
    // Joins entries that write "+id" on activation and "-id" on stepping aside.
    struct Recorder
    {
        std::int32_t join()
        {
            const auto id = arbiter.join ([this, n = arbiter.nextId] (bool on) { events.add ((on ? "+" : "-") + juce::String (n)); });
            return id;
        }

        juce::String take()
        {
            const auto text = events.joinIntoString (" ");
            events.clear();
            return text;
        }

        VortaArbiter arbiter;
        juce::StringArray events;
    };
} // namespace

TEST (VortaArbiter, EditorStampsWinElseTheFirstPreparedElseNone)
{
    Recorder r;
    const auto a = r.join(), b = r.join(), c = r.join();
    EXPECT_EQ (r.take(), ""); // joining alone chooses nobody
    EXPECT_FALSE (r.arbiter.getActiveId().has_value());

    r.arbiter.stampPrepared (b);
    r.arbiter.stampPrepared (a);
    EXPECT_EQ (r.take(), "+2");
    r.arbiter.stampPrepared (b); // a second prepare keeps the first stamp
    EXPECT_EQ (r.take(), "");

    r.arbiter.stampEditorOpened (c);
    EXPECT_EQ (r.take(), "-2 +3"); // the old one steps aside before the new one starts
    r.arbiter.stampEditorOpened (a);
    EXPECT_EQ (r.take(), "-3 +1");
    r.arbiter.stampEditorOpened (a);
    EXPECT_EQ (r.take(), "");

    r.arbiter.leave (a); // the active one leaves without a call: the newest other editor wins
    EXPECT_EQ (r.take(), "+3");
    r.arbiter.leave (c); // no editor left: the earliest prepared
    EXPECT_EQ (r.take(), "+2");
    r.arbiter.leave (b);
    EXPECT_EQ (r.take(), "");
    EXPECT_FALSE (r.arbiter.getActiveId().has_value());
}

TEST (VortaArbiter, AnInstanceNeitherPreparedNorOpenedIsNeverChosen)
{
    Recorder r;
    const auto a = r.join();
    const auto b = r.join();
    r.arbiter.stampPrepared (a);
    EXPECT_EQ (r.take(), "+1");
    r.arbiter.leave (a);
    EXPECT_EQ (r.take(), "");
    EXPECT_FALSE (r.arbiter.getActiveId().has_value());

    r.arbiter.stampPrepared (999); // unknown ids are ignored
    r.arbiter.stampEditorOpened (999);
    EXPECT_EQ (r.take(), "");
    r.arbiter.stampPrepared (b);
    EXPECT_EQ (r.take(), "+2");
}

} // namespace mxo
