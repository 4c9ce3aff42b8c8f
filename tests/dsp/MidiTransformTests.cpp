/*
 * Feeds timed MIDI events through a MidiTransform in host-sized blocks and compares the bytes and
 * sample times that leave it with worked figures. Player owns the transform, its settings, the
 * reused buffer and a running sample clock; play() turns absolute times into block offsets, calls
 * process() on the buffer in place and turns the offsets back. Because clock and transform
 * persist, successive play() calls continue one stream, and tests change settings, tempo or
 * position between them. The transform must be prepared before its first block, and the delay
 * follows new settings only once a block has run.
 */
#include <mxo_dsp/MidiTransform.h>

#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace mxo
{
namespace
{
    // The time is absolute, in samples since the player started, so expected times do not depend
    // on how the stream is cut into blocks.
    struct Timed
    {
        std::int64_t time;
        juce::MidiMessage message;
    };

    // Plays events (times in samples since prepare) through a transform in host blocks, with the
    // host's transport at ppq 0 on sample 0 when it plays; returns every output event with its time.
    struct Player
    {
        explicit Player (double rate, std::optional<double> tempo = std::nullopt, bool hostPlaying = true)
            : sampleRate (rate), bpm (tempo), playing (hostPlaying)
        {
            transform->prepare (rate);
            // The space is taken before the first block and clear() keeps it, so the allocation
            // test can reuse this buffer.
            midi.ensureSize ((size_t) MidiTransform::passThroughReserve);
        }

        // The end time `until` is absolute and exclusive, not a length: after play (..., 512), a
        // call with 1024 covers samples 512 to 1023. Input events outside the span from the
        // current clock to `until` are silently left out, so each call's events must be timed
        // after the end of the previous one.
        std::vector<Timed> play (const std::vector<Timed>& input, std::int64_t until, int blockSize = 512)
        {
            std::vector<Timed> output;
            while (clock < until)
            {
                // The last block is cut short so that the clock stops exactly at `until`: 6000
                // samples give eleven blocks of 512 and one of 368.
                const auto n = (int) std::min<std::int64_t> (blockSize, until - clock);
                midi.clear();
                for (const auto& e : input)
                    if (e.time >= clock && e.time < clock + n)
                        midi.addEvent (e.message, (int) (e.time - clock));

                // The position is taken before the clock moves, so it belongs to the block's first
                // sample. After the call the buffer holds the output instead of the input.
                transform->process (midi, n, settings, position());
                for (const auto m : midi)
                    output.push_back ({ clock + m.samplePosition, m.getMessage() });
                clock += n;
            }
            return output;
        }

        MidiTransform::HostPosition position() const
        {
            MidiTransform::HostPosition p;
            p.bpm = bpm;
            // A position needs both a running transport and a tempo, while a stopped host still
            // reports its tempo. At 48 kHz and 120 BPM, clock 24000 gives 24000 x 120 / (60 x
            // 48000) = 1 beat. The whole clock is converted each time, so changing bpm between
            // calls also shifts the position.
            if (playing && bpm)
                p.ppqPosition = ppqAtStart + (double) clock * *bpm / (60.0 * sampleRate);
            return p;
        }

        double sampleRate;
        std::optional<double> bpm;
        bool playing;
        // Song position in beats at sample 0. It moves the grid against the clock and may be
        // negative; set it before the first block.
        double ppqAtStart = 0.0;
        MidiSettings settings;
        std::unique_ptr<MidiTransform> transform = std::make_unique<MidiTransform>();
        juce::MidiBuffer midi;
        // Samples played so far. A test that calls process() directly must advance it itself, and
        // calling prepare() on the transform does not reset it.
        std::int64_t clock = 0;
    };

    Timed on (std::int64_t time, int note, int velocity = 100, int channel = 1)
    {
        // The cast selects JUCE's overload with a 0 to 127 velocity rather than the one taking a
        // float from 0 to 1.
        return { time, juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity) };
    }

    Timed off (std::int64_t time, int note, int velocity = 0, int channel = 1)
    {
        return { time, juce::MidiMessage::noteOff (channel, note, (juce::uint8) velocity) };
    }

    Timed controller (std::int64_t time, int number, int value)
    {
        return { time, juce::MidiMessage::controllerEvent (1, number, value) };
    }

    MidiSettings quantised (int division, float strength)
    {
        // Starts from default settings, so assigning the result to a player discards its earlier
        // transpose and velocity settings; tests set those afterwards.
        MidiSettings s;
        s.quantiseDivision = division;
        s.quantiseStrength = strength;
        return s;
    }

    bool sameBytes (const juce::MidiMessage& a, const juce::MidiMessage& b)
    {
        // The sizes are compared first because memcmp reads that many bytes from both messages.
        return a.getRawDataSize() == b.getRawDataSize()
               && std::memcmp (a.getRawData(), b.getRawData(), (size_t) a.getRawDataSize()) == 0;
    }

    // Runs one block of no events, reporting the tempo, and returns the delay.
    std::int32_t delayAfterBlock (Player& player)
    {
        // The delay is updated inside process(), so a change shows only after a block. A span of
        // 64 in blocks of 64 makes exactly one call, and the clock moves on with it.
        player.play ({}, player.clock + 64, 64);
        return player.transform->delaySamples();
    }
} // namespace

// ---- velocity ----------------------------------------------------------------------------------

TEST (MidiTransformVelocity, ScaleOffsetAndCompressionRoundHalvesToEvenWithinOneTo127)
{
    struct Case
    {
        int velocity;
        float scale;
        int offset;
        float compression;
        int expected;
    };
    // Compression pulls toward 90. Velocity 39 gives 0.5 x (39 - 90) + 90 = 64.5 and goes down to
    // 64, while 41 gives 65.5 and goes up to 66; rounding every half upward would fail the first
    // of these. The result is then held within 1 to 127, so 100 + 64 = 164 becomes 127.
    const Case cases[] = {
        { 100, 1.0f, 0, 0.5f, 95 },  // (1 - 0.5) x (100 - 90) + 90
        { 1, 0.0f, 0, 0.0f, 1 },     // 0 is raised to 1
        { 127, 2.0f, 0, 0.0f, 127 }, // 254 is limited to 127
        { 39, 1.0f, 0, 0.5f, 64 },   // 64.5 ties to even
        { 41, 1.0f, 0, 0.5f, 66 },   // 65.5 ties to even
        { 125, 0.5f, 0, 0.0f, 62 },  // 62.5
        { 127, 0.5f, 0, 0.0f, 64 },  // 63.5
        { 100, 1.0f, -64, 0.0f, 36 },
        { 100, 1.0f, 64, 0.0f, 127 },
        { 10, 1.0f, 0, 1.0f, 90 },   // full compression: the centre
        { 127, 1.0f, 30, 1.0f, 90 },
    };

    for (const auto& c : cases)
    {
        // Each row gets a new player, so no settings or sounding notes carry over.
        Player player (48000.0);
        player.settings.velocityScale = c.scale;
        player.settings.velocityOffset = c.offset;
        player.settings.velocityCompression = c.compression;
        const auto out = player.play ({ on (10, 60, c.velocity) }, 512);
        ASSERT_EQ (out.size(), 1u);
        EXPECT_EQ (out[0].message.getVelocity(), c.expected) << c.velocity << " x " << c.scale << " + " << c.offset;
    }
}

TEST (MidiTransformVelocity, HumaniseDrawsOneValuePerNoteOnAndNothingElse)
{
    Player player (48000.0);
    // Both generators start from the same seed and stay in step only while the transform draws
    // once per humanised note-on. One extra draw would shift all later values.
    player.transform->setRandomSeed (1234);
    juce::Random reference (1234);
    player.settings.velocityCompression = 1.0f; // every velocity is 90 plus humanise
    player.settings.velocityHumanise = 0.6f;

    // Each call advances the reference generator, so it must be called once per humanised note, in
    // output order. With 0.6 the spread is at most 12 either side of 90, far from the limits of 1
    // and 127.
    const auto expected = [&reference] {
        const auto x = 90.0f + (2.0f * reference.nextFloat() - 1.0f) * 20.0f * 0.6f;
        return (int) std::nearbyint (x);
    };

    auto out = player.play ({ on (0, 60), on (1, 62), off (2, 60), controller (3, 1, 5), off (4, 62) }, 512);
    ASSERT_EQ (out.size(), 5u);
    EXPECT_EQ (out[0].message.getVelocity(), expected());
    EXPECT_EQ (out[1].message.getVelocity(), expected());

    // With humanise at zero the transform must not draw, so expected() is not called for this
    // note.
    player.settings.velocityHumanise = 0.0f;
    out = player.play ({ on (600, 64) }, 1024);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].message.getVelocity(), 90);

    player.settings.velocityHumanise = 0.6f;
    out = player.play ({ on (1100, 65) }, 1536);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].message.getVelocity(), expected()); // the third value: nothing drew in between
}

// ---- notes -------------------------------------------------------------------------------------

TEST (MidiTransformNotes, TransposeIsLimitedToTheMidiRange)
{
    struct Case
    {
        int transpose, note, expected;
    };
    // The sum is clamped, not wrapped: 120 + 12 = 132 becomes 127, and 10 - 24 = -14 becomes 0.
    // The note-off has to land on the same clamped note or the note would hang.
    for (const auto& c : { Case { 12, 120, 127 }, Case { -24, 10, 0 }, Case { 5, 60, 65 }, Case { -3, 0, 0 } })
    {
        Player player (44100.0);
        player.settings.transposeSemitones = c.transpose;
        const auto out = player.play ({ on (0, c.note), off (5, c.note) }, 512);
        ASSERT_EQ (out.size(), 2u);
        EXPECT_EQ (out[0].message.getNoteNumber(), c.expected) << c.transpose << " on " << c.note;
        EXPECT_EQ (out[1].message.getNoteNumber(), c.expected);
    }
}

TEST (MidiTransformNotes, NoteOffReleasesTheNoteItsNoteOnProduced)
{
    Player player (48000.0);
    player.settings.transposeSemitones = 5;
    auto out = player.play ({ on (0, 60), on (10, 70) }, 512);
    ASSERT_EQ (out.size(), 2u);

    // Notes 60 and 70 are sounding as 65 and 75 when the transpose changes. Releasing 60 as 67
    // would leave 65 sounding, so the note-off must use what was stored at its note-on.
    player.settings.transposeSemitones = 7;
    out = player.play ({ on (590, 70), off (600, 60, 40), off (610, 70), off (620, 70), off (630, 50, 99) }, 1024);
    ASSERT_EQ (out.size(), 5u);
    EXPECT_EQ (out[0].message.getNoteNumber(), 77);
    EXPECT_TRUE (out[1].message.isNoteOff() && out[1].message.getNoteNumber() == 65); // its +5 note
    EXPECT_EQ (out[1].message.getVelocity(), 40);
    // The second note-on of input note 70 replaced the first's mapping: its note-off releases 77,
    // and a further note-off of 70 is unmatched and takes the current transpose.
    EXPECT_EQ (out[2].message.getNoteNumber(), 77);
    EXPECT_EQ (out[3].message.getNoteNumber(), 77);
    // Note 50 was never pressed, so its note-off takes the current transpose, 50 + 7, and keeps
    // its release velocity.
    EXPECT_EQ (out[4].message.getNoteNumber(), 57);
    EXPECT_EQ (out[4].message.getVelocity(), 99);
}

TEST (MidiTransformNotes, NoteOnWithVelocityZeroLeavesAsNoteOff)
{
    Player player (48000.0);
    player.settings.transposeSemitones = 2;
    // Status 0x92 is a note-on for channel 3; with velocity 0 it means a note-off by the MIDI
    // convention.
    const auto out = player.play ({ on (0, 60, 100, 3), { 7, juce::MidiMessage (0x92, 60, 0) } }, 512);
    ASSERT_EQ (out.size(), 2u);
    const auto* bytes = out[1].message.getRawData();
    // The raw status byte is checked because JUCE's isNoteOff() by default also accepts a note-on
    // with velocity 0 and so could not tell the two apart.
    EXPECT_EQ (bytes[0], 0x82);
    EXPECT_EQ (bytes[1], 62);
    EXPECT_EQ (bytes[2], 0);
    EXPECT_EQ (out[1].time, 7);
}

// ---- quantise and delay ------------------------------------------------------------------------

TEST (MidiTransformQuantise, DelayIsHalfAGridStepRoundedUp)
{
    struct Case
    {
        double rate, bpm;
        int division;
        float strength;
        std::int32_t expected;
    };
    // Half a step is rate x 60 / bpm x 4 / division / 2: at 48 kHz and 120 BPM a beat is 24000
    // samples, a 1/16 step 6000 and the delay 3000. A strength above zero does not scale it, as
    // the 1/4 row with 0.3 shows. Rounding up leaves room for a note that must move back by the
    // full half step.
    const Case cases[] = {
        { 48000.0, 120.0, 16, 1.0f, 3000 },
        { 48000.0, 120.0, 4, 0.3f, 12000 },
        { 44100.0, 120.0, 16, 1.0f, 2757 }, // 2756.25
        { 69313.0, 97.0, 32, 0.7f, 2680 },  // 2679.63
        { 96000.0, 133.0, 8, 1.0f, 10828 }, // 10827.07
        { 48000.0, 120.0, 0, 1.0f, 0 },     // division off
        { 48000.0, 120.0, 16, 0.0f, 0 },    // strength 0
        { 48000.0, 1000.0, 32, 1.0f, 180 }, // no tempo range here
    };

    for (const auto& c : cases)
    {
        Player player (c.rate, c.bpm);
        player.settings = quantised (c.division, c.strength);
        EXPECT_EQ (delayAfterBlock (player), c.expected) << c.rate << " Hz, " << c.bpm << " BPM, 1/" << c.division;
    }
}

TEST (MidiTransformQuantise, DelayIsRecomputedOnlyWhenDivisionOrActivityChange)
{
    Player player (48000.0, 120.0);
    player.settings = quantised (16, 1.0f);
    EXPECT_EQ (delayAfterBlock (player), 3000);

    // A recomputation at 60 BPM would give 6000, so 3000 shows that the old value was kept.
    player.bpm = 60.0; // tempo alone: unchanged
    EXPECT_EQ (delayAfterBlock (player), 3000);
    player.settings.quantiseStrength = 0.4f; // still active: unchanged
    EXPECT_EQ (delayAfterBlock (player), 3000);

    player.bpm.reset(); // no tempo reported: nothing is compared
    player.settings.quantiseDivision = 8;
    EXPECT_EQ (delayAfterBlock (player), 3000);

    // The division change made without a tempo is picked up now: at 60 BPM a 1/8 step is 24000
    // samples, half of it 12000.
    player.bpm = 60.0;
    EXPECT_EQ (delayAfterBlock (player), 12000);
    player.settings.quantiseDivision = 16;
    EXPECT_EQ (delayAfterBlock (player), 6000);
    player.settings.quantiseStrength = 0.0f;
    EXPECT_EQ (delayAfterBlock (player), 0);

    // Turning strength back on counts as a change of activity, so the delay is computed again from
    // the current tempo.
    player.settings.quantiseStrength = 1.0f;
    EXPECT_EQ (delayAfterBlock (player), 6000);
    // prepare() clears the delay at once, with no block needed.
    player.transform->prepare (48000.0);
    EXPECT_EQ (player.transform->delaySamples(), 0);
}

TEST (MidiTransformQuantise, NoteStartsMoveTowardTheGridByTheStrength)
{
    // 120 BPM at 48 kHz: 24000 samples a beat; 1/16 grid every 6000 samples; delay 3000.
    struct Case
    {
        double ppqAtStart;
        std::int64_t arrival;
        float strength;
        std::int64_t expected;
    };
    // Output time is arrival + 3000 + strength x (nearest line - arrival). Arrival 11000 at 0.25
    // is 1000 before the line at 12000, so it leaves at 11000 + 3000 + 250 = 14250. In the last
    // row the offset of -3000 uses up the whole delay and the note leaves at 0, the earliest
    // possible moment.
    const Case cases[] = {
        { 0.0, 6000, 1.0f, 9000 },   // on a line: the delay only
        { 0.0, 7000, 1.0f, 9000 },   // 1000 late: offset -1000
        { 0.0, 7000, 0.5f, 9500 },   // half of it
        { 0.0, 8999, 1.0f, 9000 },   // just before the middle: back to the earlier line
        { 0.0, 11000, 1.0f, 15000 }, // 1000 early: offset +1000
        { 0.0, 11000, 0.25f, 14250 },
        { 0.9, 0, 1.0f, 5400 },      // the host's position counts: next line 2400 samples on
        { -0.1, 0, 1.0f, 5400 },     // before the song's start as well
        { 0.375, 0, 1.0f, 6000 },    // exactly between lines: away from zero, to 0.5
        { -0.125, 0, 1.0f, 0 },      // and to -0.25 below zero
    };

    for (const auto& c : cases)
    {
        Player player (48000.0, 120.0);
        player.ppqAtStart = c.ppqAtStart;
        player.settings = quantised (16, c.strength);
        const auto out = player.play ({ on (c.arrival, 60), off (c.arrival + 2000, 60) }, 40000);
        ASSERT_EQ (out.size(), 2u);
        EXPECT_EQ (out[0].time, c.expected) << "ppq " << c.ppqAtStart << ", sample " << c.arrival << ", " << c.strength;
        // Quantised on its own, the first row's note-off at 8000 would be drawn back to 6000 and
        // leave at 9000, together with its note-on, giving a note of no length.
        EXPECT_EQ (out[1].time, c.expected + 2000) << "the note-off keeps its note-on's offset";
    }
}

TEST (MidiTransformQuantise, OtherEventsAndStoppedHostsTakeTheDelayOnly)
{
    // The tempo is still reported, so the 3000-sample delay applies; without a position there is
    // no grid to move notes to.
    Player player (48000.0, 120.0, false); // stopped: no position
    player.settings = quantised (16, 1.0f);
    player.settings.transposeSemitones = 1;
    auto out = player.play ({ on (7000, 60), controller (7100, 7, 64), { 7200, juce::MidiMessage::pitchWheel (1, 9000) } }, 12000);
    ASSERT_EQ (out.size(), 3u);
    EXPECT_EQ (out[0].time, 10000);
    EXPECT_EQ (out[0].message.getNoteNumber(), 61);
    EXPECT_EQ (out[1].time, 10100);
    EXPECT_EQ (out[2].time, 10200);
    EXPECT_TRUE (out[2].message.isPitchWheel() && out[2].message.getPitchWheelValue() == 9000);

    // Quantise off without a tempo: the last delay stays in force, notes are still rewritten.
    player.bpm.reset();
    player.settings = MidiSettings {};
    player.settings.transposeSemitones = -1;
    // 13000 + 3000 = 16000: with no tempo, the switch to default settings cannot change the delay
    // yet.
    out = player.play ({ on (13000, 60) }, 20000);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].time, 16000);
    EXPECT_EQ (out[0].message.getNoteNumber(), 59);

    // After prepare with quantise off, nothing is delayed.
    Player fresh (48000.0, 120.0);
    out = fresh.play ({ on (100, 60) }, 512);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].time, 100);
}

TEST (MidiTransformQuantise, UnusableTempoOrPositionNeverMakesTheDelayUnbounded)
{
    struct Case
    {
        double bpm;
        std::int32_t expected;
    };
    // Tempos that are zero, negative or not finite give no delay. The last one is positive and
    // finite, but half a step at that tempo is far beyond a 32-bit count, so the delay stops at
    // its maximum.
    const Case cases[] = {
        { 0.0, 0 },
        { -120.0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
        { std::numeric_limits<double>::infinity(), 0 },
        { 1.0e-300, MidiTransform::maxDelaySamples },
    };

    for (const auto& c : cases)
    {
        Player player (48000.0, c.bpm);
        player.settings = quantised (4, 1.0f);
        const auto out = player.play ({ on (100, 60), off (300, 60) }, 512);
        EXPECT_EQ (player.transform->delaySamples(), c.expected) << c.bpm;
        // Output is checked only where the delay is zero; under the capped delay the events may
        // still be queued after 512 samples.
        if (c.expected == 0)
        {
            ASSERT_EQ (out.size(), 2u) << c.bpm;
            EXPECT_EQ (out[0].time, 100);
        }
    }

    // A position the grid cannot place leaves the note where it was.
    Player player (48000.0, 120.0);
    player.settings = quantised (16, 1.0f);
    // The tempo stays valid, so the delay is still 3000; only the grid offset drops out, and 7000
    // leaves at 10000.
    player.ppqAtStart = std::numeric_limits<double>::infinity();
    const auto out = player.play ({ on (7000, 60) }, 12000);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].time, 10000);
}

TEST (MidiTransformQuantise, AShrinkingDelayLetsNoEventOvertakeOneItMustFollow)
{
    // A note and a pedal press wait out a 3000-sample delay; quantise goes off (delay 0) and
    // their releases arrive before the presses have left.
    Player player (48000.0, 120.0);
    player.settings = quantised (16, 1.0f);
    // 6144 is twelve whole blocks: late enough for the presses at 6000 to have arrived, too early
    // for them to leave at 9000.
    auto out = player.play ({ on (6000, 60), controller (6000, 64, 127) }, 6144);
    EXPECT_TRUE (out.empty());

    player.settings.quantiseDivision = 0;
    out = player.play ({ off (6500, 60), controller (6500, 64, 0) }, 12000);
    EXPECT_EQ (player.transform->delaySamples(), 0);
    // With no delay the releases would leave at 6500, ahead of the presses. They are held until
    // 9000 instead, and arrival order puts them after the presses.
    ASSERT_EQ (out.size(), 4u);
    EXPECT_TRUE (out[0].message.isNoteOn());
    EXPECT_TRUE (out[1].message.isSustainPedalOn());
    EXPECT_TRUE (out[2].message.isNoteOff());
    EXPECT_TRUE (out[3].message.isSustainPedalOff());
    for (const auto& e : out)
        EXPECT_EQ (e.time, 9000);
}

// ---- queue -------------------------------------------------------------------------------------

TEST (MidiTransformQueue, SystemExclusiveLeavesAtOnceAndEqualTimesKeepArrivalOrder)
{
    Player player (48000.0, 120.0);
    player.settings = quantised (16, 1.0f);
    const juce::uint8 sysexBody[] = { 0x7D, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    const auto sysex = juce::MidiMessage::createSysExMessage (sysexBody, (int) sizeof (sysexBody));
    auto out = player.play ({ { 100, sysex } }, 512);
    ASSERT_EQ (out.size(), 1u);
    // The message passes through at 100 although the delay is 3000.
    EXPECT_EQ (out[0].time, 100);
    EXPECT_TRUE (sameBytes (out[0].message, sysex));

    // Queued by hand at 3812: equal times leave in arrival order, after a pass-through event of
    // the same offset; an event of a later block that comes due there follows them.
    auto& transform = *player.transform;
    // enqueue() takes the absolute output time, so no delay is added. The event for 3762 is queued
    // third but leaves first: time decides before arrival order.
    transform.enqueue (3812, juce::MidiMessage::controllerEvent (1, 20, 1));
    transform.enqueue (3812, juce::MidiMessage::controllerEvent (1, 20, 2));
    transform.enqueue (3762, juce::MidiMessage::controllerEvent (1, 20, 3));
    transform.enqueue (3812, juce::MidiMessage::controllerEvent (1, 20, 4));
    // The controller at 812 comes due at 812 + 3000 = 3812 and, having arrived after the queued
    // ones, leaves last.
    out = player.play ({ controller (812, 20, 5), { 3812, sysex } }, 4096);
    ASSERT_EQ (out.size(), 6u);
    // Controller values in the expected order; -1 marks the system exclusive message.
    const int values[] = { 3, -1, 1, 2, 4, 5 };
    for (size_t i = 0; i < out.size(); ++i)
    {
        EXPECT_EQ (out[i].time, i == 0 ? 3762 : 3812) << i;
        if (values[i] < 0)
            EXPECT_TRUE (out[i].message.isSysEx());
        else
            EXPECT_EQ (out[i].message.getControllerValue(), values[i]) << i;
    }
}

TEST (MidiTransformQueue, AFullQueueKeepsEveryNoteOnPairedWithItsNoteOff)
{
    // 60 BPM, quarter-note grid: a 24000-sample delay, while 4500 events arrive in 6000 samples.
    Player player (48000.0, 60.0);
    player.settings = quantised (4, 1.0f);
    std::vector<Timed> input;
    constexpr int noteCount = 1500;
    for (int i = 0; i < noteCount; ++i)
    {
        // A channel and note pair returns every 48 notes, or 192 samples, and each note-off
        // follows its note-on after 2 samples, so notes of one key never overlap in the input.
        const auto channel = 1 + i % 16, note = 36 + i % 48;
        input.push_back (on (4 * i, note, 100, channel));
        input.push_back (controller (4 * i + 1, 1, i % 128));
        input.push_back (off (4 * i + 2, note, 0, channel));
    }

    auto out = player.play (input, 6000);
    EXPECT_EQ (player.transform->queuedEvents(), MidiTransform::queueCapacity);
    // Nothing is due by its delay before sample 24000, so whatever `out` already holds left early
    // because of the full queue. The last controller is due at 5997 + 24000 = 29997, so 100000
    // leaves ample time to empty the queue.
    const auto rest = player.play ({}, 100000);
    out.insert (out.end(), rest.begin(), rest.end());
    EXPECT_EQ (player.transform->queuedEvents(), 0);

    // Counts rather than flags: the grid moves all waiting note-ons back to beat 0, leaving at
    // 24000, so one key can have several notes sounding at once.
    int sounding[16][128] = {};
    int ons = 0, offs = 0, controllers = 0;
    for (const auto& e : out)
    {
        const auto& m = e.message;
        if (m.isController())
        {
            // The n-th controller must carry n modulo 128, so a lost or swapped one shows up here.
            EXPECT_EQ (m.getControllerValue(), controllers % 128) << "controllers keep their order";
            ++controllers;
            continue;
        }
        ASSERT_TRUE (m.isNoteOnOrOff());
        auto& count = sounding[m.getChannel() - 1][m.getNoteNumber()];
        count += m.isNoteOn() ? 1 : -1;
        ons += m.isNoteOn() ? 1 : 0;
        offs += m.isNoteOff() ? 1 : 0;
        // Checked after every event: final totals alone would miss a note-off that left before its
        // note-on.
        ASSERT_GE (count, 0) << "note-off before its note-on at " << e.time;
    }
    EXPECT_EQ (ons, noteCount);
    EXPECT_EQ (offs, noteCount);
    EXPECT_EQ (controllers, noteCount);
    for (const auto& channel : sounding)
        for (const auto count : channel)
            EXPECT_EQ (count, 0);
}

TEST (MidiTransformQueue, LongEventsWaitUnchangedAndAreFreedWhetherEmittedOrStillQueued)
{
    // A sysex continuation packet is not a sysex start, so it waits; its 12 bytes live on the
    // heap, and the leak checker sees whether every copy is freed.
    const juce::uint8 packet[] = { 0xF7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF7 };
    const juce::MidiMessage longEvent (packet, (int) sizeof (packet));

    Player player (48000.0, 120.0);
    player.settings = quantised (16, 1.0f);
    const auto out = player.play ({ { 10, longEvent } }, 4000);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].time, 3010);
    EXPECT_TRUE (sameBytes (out[0].message, longEvent));

    player.transform->enqueue (1000000, longEvent);
    // The clock already stands at 4000, so this time has passed; the event must leave in the next
    // block and not stay stuck. The other two lie beyond 8000 and remain queued.
    player.transform->enqueue (5, longEvent);
    player.transform->enqueue (900000, longEvent);
    player.play ({}, 8000);
    EXPECT_EQ (player.transform->queuedEvents(), 2);
    // prepare() must empty the queue and free the heap data of both waiting copies.
    player.transform->prepare (48000.0);
    EXPECT_EQ (player.transform->queuedEvents(), 0);
    player.transform->enqueue (7, longEvent); // left for the destructor
}

TEST (MidiTransformQueue, WarmedUpProcessingAllocatesNothing)
{
    Player player (69313.0, 97.0);
    player.settings = quantised (32, 0.8f);
    player.settings.transposeSemitones = 3;
    player.settings.velocityHumanise = 0.5f;
    const juce::uint8 sysexBody[] = { 0x7D, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    const auto sysex = juce::MidiMessage::createSysExMessage (sysexBody, (int) sizeof (sysexBody));

    long long allocations = 0;
    for (int block = 0; block < 400; ++block)
    {
        auto& midi = player.midi;
        midi.clear();
        for (int i = 0; i < 8; ++i)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1 + i, 40 + (block + i) % 40, (juce::uint8) 90), 60 * i);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i), 60 * i + 1);
            // This key is the one pressed 20 blocks earlier, so from block 20 on the note-offs
            // have stored note-ons to match; before that they are unmatched.
            midi.addEvent (juce::MidiMessage::noteOff (1 + i, 40 + (block + i + 20) % 40), 60 * i + 2);
        }
        midi.addEvent (sysex, 500);

        const auto position = player.position();
        // process() is called directly because play() grows its own output vector. The counter
        // starts after the input and position are ready, so it covers the transform alone.
        const mxo::test::ScopedAllocationCounter counter;
        player.transform->process (midi, 512, player.settings, position);
        // The first eight blocks are left out as warm-up.
        if (block >= 8)
            allocations += counter.count();
        player.clock += 512;
    }
    // Guards against an empty test: the 2680-sample delay is longer than five blocks, so events
    // must still be waiting if the queue was used at all.
    EXPECT_GT (player.transform->queuedEvents(), 0);
    EXPECT_EQ (allocations, 0);
}

// ---- host position -----------------------------------------------------------------------------

TEST (MidiTransformHostPosition, TakesTheTempoAlwaysAndThePositionOnlyWhilePlaying)
{
    // An empty `info` stands for a host that gives no position.
    struct FakePlayHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        juce::Optional<PositionInfo> info;
    };

    EXPECT_FALSE (MidiTransform::HostPosition::fromPlayHead (nullptr).bpm.has_value());

    FakePlayHead head;
    auto p = MidiTransform::HostPosition::fromPlayHead (&head);
    EXPECT_FALSE (p.bpm || p.ppqPosition);

    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (128.0);
    info.setPpqPosition (12.5);
    head.info = info;
    p = MidiTransform::HostPosition::fromPlayHead (&head);
    // The tempo is taken although the transport is not marked as playing; the position of 12.5 is
    // ignored until it is.
    EXPECT_EQ (p.bpm, 128.0);
    EXPECT_FALSE (p.ppqPosition.has_value()) << "stopped";

    info.setIsPlaying (true);
    // The play head holds its own copy of the information, so each change must be assigned again.
    head.info = info;
    p = MidiTransform::HostPosition::fromPlayHead (&head);
    EXPECT_EQ (p.ppqPosition, 12.5);

    // A tempo no beat can be made of is no tempo at all.
    for (const auto bpm : { 0.0, -120.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        info.setBpm (bpm);
        head.info = info;
        p = MidiTransform::HostPosition::fromPlayHead (&head);
        EXPECT_FALSE (p.bpm.has_value()) << bpm;
        // Tempo and position are judged separately: rejecting the tempo leaves the position in
        // place.
        EXPECT_EQ (p.ppqPosition, 12.5) << bpm;
    }
}

} // namespace mxo
