/*
 * Drives a real SlotRack through reordering, removal and a save and restore, with no strip or
 * audio involved. Slots keep their index in rack.slots while the chain order is kept apart from
 * them, so the tests compare slotAt() for each position, the packed order word and the slots' own
 * contents. The order tests work on empty slots and need no plug-in format. The state test loads
 * in-process plug-ins and has to run the message loop until their engines exist before it can save
 * or check anything.
 */
#include <mxo_hosting/SlotRack.h>

#include <gtest/gtest.h>

#include "InProcessFormat.h"
#include "MessageLoop.h"

namespace mxo
{
namespace
{
std::vector<int> positions (const SlotRack& rack)
{
    std::vector<int> slots;
    for (int p = 0; p < SlotRack::numSlots; ++p)
        slots.push_back (rack.slotAt (p));
    return slots;
}
} // namespace

TEST (SlotRackOrder, MovesShiftTheSlotsBetweenAndTheInstrumentStaysFirst)
{
    struct Case
    {
        SlotRack::Kind kind;
        std::vector<std::pair<int, int>> moves;
        std::vector<int> slots;
        // The whole order in one number: the hex digit p places from the right is the slot at
        // position p, so slots 1, 2, 3, 0, 4 read 0x40321.
        std::uint32_t word;
        // True once a move has shifted something, even if a later one brings the default order
        // back, as 0 to 4 followed by 4 to 0 does.
        bool changed;
    };
    const Case cases[] = {
        { SlotRack::Kind::Effects, { { 0, 3 } }, { 1, 2, 3, 0, 4 }, 0x40321, true },
        { SlotRack::Kind::Effects, { { 4, 1 } }, { 0, 4, 1, 2, 3 }, 0x32140, true },
        { SlotRack::Kind::Effects, { { 2, 2 } }, { 0, 1, 2, 3, 4 }, 0x43210, false },
        { SlotRack::Kind::Effects, { { -3, 9 } }, { 1, 2, 3, 4, 0 }, 0x04321, true },   // clamped to 0 and 4
        { SlotRack::Kind::Effects, { { 0, 4 }, { 4, 0 } }, { 0, 1, 2, 3, 4 }, 0x43210, true },
        { SlotRack::Kind::Instrument, { { 0, 3 } }, { 0, 1, 2, 3, 4 }, 0x43210, false }, // the instrument is pinned
        { SlotRack::Kind::Instrument, { { 3, 0 } }, { 0, 1, 2, 3, 4 }, 0x43210, false },
        { SlotRack::Kind::Instrument, { { 4, 1 } }, { 0, 4, 1, 2, 3 }, 0x32140, true },
    };

    juce::AudioPluginFormatManager formats;
    for (const auto& c : cases)
    {
        SlotRack rack (formats, c.kind);
        int changes = 0;
        rack.onChange = [&] { ++changes; };
        for (const auto& [from, to] : c.moves)
            rack.move (from, to);

        EXPECT_EQ (positions (rack), c.slots);
        EXPECT_EQ (rack.order.load(), c.word);
        EXPECT_EQ (rack.orderChanged, c.changed);
        EXPECT_EQ (changes > 0, c.changed);

        rack.restoreState ({});
        EXPECT_EQ (rack.order.load(), 0x43210u); // a restore puts slot p back at position p
        EXPECT_FALSE (rack.orderChanged);
    }
}

TEST (SlotRackOrder, ARemovedSlotGoesToTheEndOfTheChainExceptTheInstrument)
{
    juce::AudioPluginFormatManager formats;
    SlotRack effects (formats, SlotRack::Kind::Effects);
    effects.remove (1);
    // Slot 1 keeps its index and only its place in the chain changes, so it is found empty at
    // slots[1] and last in the order.
    EXPECT_EQ (positions (effects), (std::vector<int> { 0, 2, 3, 4, 1 }));
    EXPECT_EQ (effects.slots[1]->status, HostedSlot::Status::Empty);

    SlotRack instrument (formats, SlotRack::Kind::Instrument);
    instrument.remove (0);
    EXPECT_EQ (positions (instrument), (std::vector<int> { 0, 1, 2, 3, 4 }));
}

TEST (SlotRackState, TwoSavedSlotsComeBackInTheirPositionsAndTheRestAreEmptied)
{
    juce::AudioPluginFormatManager formats;
    auto* format = new test::InProcessFormat();
    formats.addFormat (format);
    format->addKind ("a", test::stereoEffect ("A"));
    format->addKind ("b", test::stereoEffect ("B"));

    juce::ValueTree saved;
    {
        SlotRack rack (formats, SlotRack::Kind::Effects);
        rack.slots[3]->load (format->describe ("a"));
        rack.slots[1]->load (format->describe ("b"));
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return rack.slots[3]->getCurrentEngine() != nullptr && rack.slots[1]->getCurrentEngine() != nullptr; }));
        rack.move (3, 0); // positions: slots 3, 0, 1, 2, 4
        rack.move (2, 1); // positions: slots 3, 1, 0, 2, 4
        saved = rack.writeState();
    }
    ASSERT_EQ (saved.getNumChildren(), 5);
    // Children are removed from the back so that the indices of those still to go stay valid. The
    // two left are positions 0 and 1, that is A from slot 3 and B from slot 1, which come back in
    // slots 0 and 1.
    saved.removeChild (4, nullptr);
    saved.removeChild (3, nullptr);
    saved.removeChild (2, nullptr);

    SlotRack rack (formats, SlotRack::Kind::Effects);
    rack.slots[4]->load (format->describe ("a")); // a restore empties what it does not name
    rack.restoreState (saved);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return rack.slots[0]->getCurrentEngine() != nullptr && rack.slots[1]->getCurrentEngine() != nullptr; }));
    EXPECT_EQ (rack.order.load(), 0x43210u);
    EXPECT_EQ (rack.slots[0]->getCurrentEngine()->instance->getName(), "A");
    EXPECT_EQ (rack.slots[1]->getCurrentEngine()->instance->getName(), "B");
    for (int i = 2; i < SlotRack::numSlots; ++i)
        EXPECT_FALSE (rack.slots[(size_t) i]->isOccupied()) << i;
}

} // namespace mxo
