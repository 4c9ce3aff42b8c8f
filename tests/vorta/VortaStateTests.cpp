#include "VortaProcessor.h"

#include <mxo_core/support/Identity.h>
#include <mxo_core/discovery/VortaDirectory.h>

#include "CapturedLog.h"
#include "MessageLoop.h"
#include "SampleStates.h"
#include "StateChunkBytes.h"
#include "StateFixtures.h"
#include "TempAppSupport.h"

#include <string>
#include <thread>

namespace
{
juce::MemoryBlock saved (VortaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (VortaProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

using mxo::test::chunkAround;
using mxo::test::vortaStateWith;
using mxo::test::withByte;

class VortaStateTest : public mxo::test::AppSupportTest
{
};

TEST_F (VortaStateTest, TheChunkHoldsIdentitySelectionAndHistoryAndRestoresIntoANewInstance)
{
    VortaProcessor first;
    mxo::ChangeRecord record;
    record.label = "Brighter vocals";
    record.after[mxo::newIdentity()] = mxo::ChainSettings();
    const auto changeId = first.getHistory().add (record);
    first.selectTrack (mxo::newIdentity());
    const auto block = saved (first);

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    const auto xml = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8));
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MixoraVorta version=\"1\" vortaId=")) << xml;
    EXPECT_FALSE (xml.containsChar ('\n'));

    VortaProcessor second;
    const auto revision = second.getStateRevision();
    restore (second, block);
    EXPECT_EQ (second.getVortaId(), first.getVortaId());
    EXPECT_EQ (second.getSelectedTrackId(), first.getSelectedTrackId());
    ASSERT_EQ (second.getHistory().getRecords().size(), 1u);
    EXPECT_EQ (second.getHistory().getRecords()[0].changeId, changeId);
    EXPECT_EQ (second.getStateRevision(), revision + 2); // the selection changed, and the restore
    EXPECT_EQ (saved (second), block);

    restore (second, block); // again: only one more step
    EXPECT_EQ (second.getStateRevision(), revision + 3);
    EXPECT_EQ (second.getHistory().getRecords().size(), 1u);
}

TEST_F (VortaStateTest, OnlyAWellFormedIdentityIsTakenAndAnEmptyHistoryKeepsTheRecords)
{
    VortaProcessor p;
    p.getHistory().add ({});
    const auto own = p.getVortaId();
    for (const auto* bad : { "", "00000000-0000-0000-0000-000000000000", "1234", "../../etc/passwd",
                             "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}" })
    {
        SCOPED_TRACE (bad);
        restore (p, vortaStateWith (bad, {}, {}));
        EXPECT_EQ (p.getVortaId(), own);
        EXPECT_EQ (p.getHistory().getRecords().size(), 1u);
    }

    restore (p, vortaStateWith (own, R"({"version":2,"records":[]})", {}));
    EXPECT_TRUE (p.getHistory().getRecords().empty());

    const char junk[] = "VC2!\0\0\0\0";
    p.setStateInformation (junk, 8);
    p.setStateInformation (junk, (int) sizeof (junk));
    EXPECT_EQ (p.getVortaId(), own);
}

TEST_F (VortaStateTest, ARestoreWhileServingMovesTheAnnouncementAndOneFromAnotherThreadRunsOnTheMessageThread)
{
    VortaProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return p.isActive(); }));
    const auto oldId = p.getVortaId();
    ASSERT_TRUE (mxo::vortaDirectory::fileFor (oldId).existsAsFile());

    const auto savedId = mxo::newIdentity();
    const auto block = vortaStateWith (savedId, {}, {});
    std::thread restorer ([&] { restore (p, block); });
    restorer.join();
    EXPECT_EQ (p.getVortaId(), oldId); // posted, not yet run
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return p.getVortaId() == savedId; }));
    EXPECT_TRUE (mxo::vortaDirectory::fileFor (savedId).existsAsFile());
    EXPECT_FALSE (mxo::vortaDirectory::fileFor (oldId).existsAsFile());
}

TEST_F (VortaStateTest, ADamagedOrForeignStateIsRefusedWithOneWarningNamingTheFault)
{
    VortaProcessor source;
    source.getHistory().add ({});
    source.selectTrack (mxo::newIdentity());
    const auto good = saved (source);

    const auto rootIs = [] (const juce::String& tag) { return "its root is \"" + tag + "\", not MixoraVorta"; };
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::String fault;
    } cases[] = {
        { "empty", {}, "the data is empty" },
        { "8 bytes", juce::MemoryBlock (good.getData(), 8), "the data is too short for a state chunk" },
        { "wrong magic", withByte (good, 3, '?'), "the data is not a state chunk (wrong magic)" },
        { "zero length", withByte (withByte (withByte (withByte (good, 4, 0), 5, 0), 6, 0), 7, 0), "the stored length is zero" },
        { "truncated XML", juce::MemoryBlock (good.getData(), good.getSize() - 20), "the data ends before its stored length (truncated)" },
        { "no XML", chunkAround ("{\"vortaId\":1}"), "the text is not XML" },
        { "a Fenlo", chunkAround ("<MixoraFenlo version=\"1\"/>"), rootIs ("MixoraFenlo") },
        { "a long foreign root", chunkAround ("<" + std::string (50, 'A') + "/>"), rootIs (juce::String::repeatedString ("A", 40) + "...") },
    };

    VortaProcessor p;
    const auto id = p.getVortaId();
    const auto revision = p.getStateRevision();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        mxo::test::CapturedLog log;
        restore (p, c.bytes);
        EXPECT_EQ (log.count ("WARN ", "Saved state refused: " + c.fault), 1);
        EXPECT_EQ (p.getVortaId(), id);
        EXPECT_TRUE (p.getHistory().getRecords().empty());
        EXPECT_TRUE (p.getSelectedTrackId().isEmpty());
        EXPECT_EQ (p.getStateRevision(), revision);
    }
}

TEST_F (VortaStateTest, AHistoryThatIsNotJsonAndAnIdentityThatIsNoUuidAreNamedAndTheRestIsRestored)
{
    VortaProcessor p;
    p.getHistory().add ({});
    const auto own = p.getVortaId();
    const juce::String goodHistory = R"({"version":1,"records":[]})";
    const struct
    {
        juce::String vortaId, history;
        juce::String warning;
    } cases[] = {
        { own, "", "Saved history refused: the text is not JSON: \"\"" },
        { own, "[1,", "Saved history refused: the text is not JSON: \"[1,\"" },
        { "1234", goodHistory, "Saved vortaId refused: \"1234\" is not a dashed UUID" },
        { "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", goodHistory,
          "Saved vortaId refused: \"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}\" is not a dashed UUID" },
        { "00000000-0000-0000-0000-000000000000", goodHistory,
          "Saved vortaId refused: \"00000000-0000-0000-0000-000000000000\" is the null UUID" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.warning);
        mxo::test::CapturedLog log;
        const auto selected = mxo::newIdentity();
        const auto historyBefore = p.getHistory().getRecords().size();
        restore (p, vortaStateWith (c.vortaId, c.history, selected));
        EXPECT_EQ (log.count ("WARN ", c.warning), 1);
        EXPECT_EQ (p.getVortaId(), own);
        EXPECT_EQ (p.getSelectedTrackId(), selected); // the rest is taken
        EXPECT_EQ (p.getHistory().getRecords().size(), c.history == goodHistory ? 0u : historyBefore);
    }
}

TEST_F (VortaStateTest, StatesSavedByEarlierBuildsSaveAgainByteForByte)
{
    // Saved before the history wrote its members in their present order: it reads back record for
    // record, and saves in the present order from then on.
    const juce::String olderHistoryOrder = "vorta-with-history.bin";

    const auto fixtures = mxo::test::stateFixtures ("vorta-");
    ASSERT_EQ (fixtures.size(), 3u);
    for (const auto& [name, bytes] : fixtures)
    {
        VortaProcessor p;
        restore (p, bytes);
        const auto again = saved (p);
        if (name != olderHistoryOrder)
        {
            EXPECT_EQ (again, bytes) << name;
            continue;
        }

        ASSERT_FALSE (p.getHistory().getRecords().empty());
        EXPECT_EQ (p.getHistory().getRecords()[0].changeId, "chg_f62e181dad3a");
        EXPECT_EQ (p.getHistory().getRecords()[0].label, "Brighter vocals");
        VortaProcessor second;
        restore (second, again);
        EXPECT_EQ (second.getVortaId(), p.getVortaId());
        EXPECT_EQ (second.getSelectedTrackId(), p.getSelectedTrackId());
        EXPECT_EQ (second.getHistory().getRecords(), p.getHistory().getRecords());
        EXPECT_EQ (saved (second), again);
    }
}

} // namespace
