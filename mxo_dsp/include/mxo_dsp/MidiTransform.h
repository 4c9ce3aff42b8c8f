#pragma once

#include <mxo_dsp/ChainSettings.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

namespace mxo
{

/** Rewrites a Fenlo's incoming notes: transpose, velocity reshaping (scale, offset, compression
    toward 90, random humanise) and tempo quantise with a strength. The whole MIDI stream is
    delayed by half a grid step so that quantise can move notes earlier as well as later; the
    processor adds that delay to its latency.

    Audio thread: prepare and process. No locks; no allocation except for an event longer than
    8 bytes and for growth of the pass-through buffer beyond its reserve. delaySamples may be
    read from any thread. */
class MidiTransform
{
public:
    /** What the host reports at a block's first sample. */
    struct HostPosition
    {
        std::optional<double> bpm;         // when the host reports a tempo
        std::optional<double> ppqPosition; // quarter notes, only while the host is playing

        /** The tempo when reported (finite and above 0), and the quarter-note position when
            reported while playing; neither without a play head or a position. Audio thread. */
        static HostPosition fromPlayHead (juce::AudioPlayHead* playHead);
    };

    static constexpr int queueCapacity = 2048;
    static constexpr int passThroughReserve = 16384;

    /** Upper limit of the delay, reached only by tempos far below any real song (under 0.002 BPM
        at 48 kHz); keeps the delay and the processor's latency sum inside int32. */
    static constexpr std::int32_t maxDelaySamples = 1 << 30;

    MidiTransform();

    /** Stores the rate, reserves the pass-through buffer, forgets every sounding note, empties
        the queue and restarts the clock and the delay at zero. The random generator keeps its
        state. */
    void prepare (double sampleRate);

    /** Rewrites the block's MIDI in place: afterwards it holds the system exclusive messages of
        the block and every transformed event that has come due within the block. */
    void process (juce::MidiBuffer& midi, int numSamples, const MidiSettings& settings, const HostPosition& position);

    /** The look-ahead every event is delayed by, in samples. Any thread. */
    std::int32_t delaySamples() const noexcept { return delay.load (std::memory_order_relaxed); }

    /** Inserts one event after every queued event whose due time is less than or equal to its
        own, so events of equal time keep their arrival order. The caller guarantees a free entry;
        without one the event is refused. */
    void enqueue (std::int64_t due, const juce::MidiMessage& message);

    /** Events waiting in the queue. */
    int queuedEvents() const noexcept { return queued; }

    /** Makes the humanise values repeatable. */
    void setRandomSeed (std::int64_t seed) noexcept { random.setSeed (seed); }

private:
    struct Entry
    {
        std::int64_t due = 0;
        juce::MidiMessage message;
    };

    static constexpr int channels = 16;
    static constexpr int notes = 128;
    template <typename T>
    using NoteTable = std::array<std::array<T, notes>, channels>;

    void forgetNotes() noexcept;
    void updateDelay (int division, double grid, double samplesPerBeat);
    std::int64_t quantiseOffset (int t, double grid, double samplesPerBeat, double ppq) const noexcept;
    int velocityFor (int inputVelocity) noexcept;
    int transposed (int note) const noexcept;

    void schedule (std::int64_t due, juce::MidiMessage& message, std::int64_t blockStart, int numSamples);
    void insert (std::int64_t due, juce::MidiMessage& message) noexcept;
    void removeFront() noexcept;
    Entry& at (int index) noexcept { return queue[(size_t) ((head + index) & (queueCapacity - 1))]; }

    double sampleRate = 44100.0;
    MidiSettings settings;
    std::atomic<std::int32_t> delay { 0 };
    std::int64_t samplePosition = 0;
    juce::Random random;
    NoteTable<std::int32_t> mappedNote;
    NoteTable<std::int64_t> noteOffset;
    std::array<Entry, queueCapacity> queue;
    int queued = 0;
    juce::MidiBuffer passThrough;
    bool lastActive = false;
    std::int32_t lastDivision = 0;
    bool hasLast = false;

    // The queue is a ring: entry 0 sits at head.
    int head = 0;

    // Due times that later events must not precede when the delay shrinks while events wait:
    // a note-off never leaves before its own note-on, and other events keep their order.
    NoteTable<std::int64_t> noteOnDue;
    std::int64_t lastPlainDue = std::numeric_limits<std::int64_t>::min();

    static_assert ((queueCapacity & (queueCapacity - 1)) == 0, "the ring index masks with the capacity");
};

} // namespace mxo
