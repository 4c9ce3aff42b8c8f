#pragma once

#include <mxo_hosting/HostedSlot.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace mxo
{

/** The five hosted slots of one Fenlo and their processing order. */
class SlotRack
{
public:
    static constexpr int numSlots = 5;

    /** Instrument: slot 0 holds the instrument and never moves. Effects: every slot is an effect. */
    enum class Kind
    {
        Effects = 0,
        Instrument = 1
    };

    SlotRack (juce::AudioPluginFormatManager& formats, Kind kind);

    /** The slot index at rack position p (position 0 is processed first) in an order as `order`
        holds it. */
    static int slotAt (std::uint32_t rackOrder, int position) noexcept { return (int) ((rackOrder >> (4 * position)) & 0xfu); }

    /** The slot index at rack position p (clamped to 0..4) in the current order. */
    int slotAt (int position) const noexcept
    {
        return slotAt (order.load (std::memory_order_acquire), juce::jlimit (0, numSlots - 1, position));
    }

    /** Moves the slot at position `from` to position `to`; the slots between shift by one. Equal
        positions, and position 0 of an instrument rack, are left alone. Message thread. */
    void move (int from, int to);

    /** Empties the slot at a position and moves it to the end of the chain (the instrument's
        position stays where it is). Message thread. */
    void remove (int position);

    /** Puts the order back to 0x43210 and restores each slot from the matching child of a
        "SlotRack" tree; an invalid tree empties every slot. Message thread. */
    void restoreState (const juce::ValueTree& state);

    /** The "SlotRack" tree of the saved state: one "HostedSlot" child per position, in order.
        Any thread (each slot is read under its mutex). */
    juce::ValueTree writeState() const;

    std::array<std::unique_ptr<HostedSlot>, numSlots> slots;
    // Slot index of position p in bits 4p to 4p+3. Written on the message thread; the audio
    // thread reads it once a block.
    std::atomic<std::uint32_t> order { 0x43210 };
    const Kind kind;
    juce::MidiBuffer spareMidi;    // empty MIDI for later positions of an instrument rack
    bool orderChanged = false;     // set by moves, read and cleared by the processor's timer
    std::function<void()> onChange; // message thread, after any slot changed (latency included)

private:
    JUCE_DECLARE_NON_COPYABLE (SlotRack)
};

} // namespace mxo
