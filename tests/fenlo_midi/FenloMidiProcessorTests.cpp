// Brevant Fenlo MIDI's processor: its parameters, the notes it rewrites, the latency it tells the
// host, and what it reports to a Vorta and acknowledges.
#include "FenloMidiProcessor.h"
#include "FenloRegistry.h"

#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/support/Identity.h>

#include "FakeVorta.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace
{
using mxo::test::runMessageLoopFor;
using mxo::test::runMessageLoopUntil;

// NaN fails every ordered comparison, so a plain range limit can let it through. The tests use it
// to show that such a value is replaced.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// EXPECT is used because ASSERT can't return from a function that has a result. An unknown id is
// thus reported by name before the reference is taken.
juce::RangedAudioParameter& parameterOf (FenloMidiProcessor& p, const juce::String& id)
{
    auto* parameter = p.getParameterState().getParameter (id);
    EXPECT_NE (parameter, nullptr) << id;
    return *parameter;
}

/** Sets a parameter to a natural value as a host's automation or the user's knob would. */
void setNatural (FenloMidiProcessor& p, const juce::String& id, float natural)
{
    auto& parameter = parameterOf (p, id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (natural));
}

float natural (FenloMidiProcessor& p, const juce::String& id)
{
    auto& parameter = parameterOf (p, id);
    return parameter.convertFrom0to1 (parameter.getValue());
}

// A default MidiSettings differs from the parameters' defaults only in the quantise strength,
// which is why this one field is set.
mxo::MidiSettings defaults()
{
    mxo::MidiSettings m;
    m.quantiseStrength = 0.7f;
    return m;
}

// Only the midi part is filled in and the chain is left alone, so the message looks like one meant
// for a MIDI track.
mxo::protocol::Apply applyOf (const mxo::MidiSettings& midi, const juce::String& requestId, bool audition = false)
{
    mxo::protocol::Apply apply;
    apply.requestId = requestId;
    apply.audition = audition;
    apply.settings.midi = midi;
    return apply;
}

/** A play head at a fixed tempo (or none), playing from the start. */
struct FixedPlayHead final : juce::AudioPlayHead
{
    // The position is 0 for every block, so each block claims to start on a grid line. Leaving bpm
    // empty gives a position without a tempo, as some hosts do.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        info.setPpqPosition (0.0);
        info.setIsPlaying (true);
        return info;
    }

    std::optional<double> bpm;
};

struct Event
{
    int time;
    juce::MidiMessage message;
};

// Each message is copied out of the buffer, so the events stay valid after the buffer is gone.
std::vector<Event> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<Event> events;
    for (const auto m : midi)
        events.push_back ({ m.samplePosition, m.getMessage() });
    return events;
}

// Runs one block. The processor rewrites the MIDI buffer in place, so what the buffer holds
// afterwards is the output. The audio buffer has no channels and only carries the block's length.
std::vector<Event> play (FenloMidiProcessor& p, std::initializer_list<Event> in, int samples = 512)
{
    juce::AudioBuffer<float> buffer (0, samples);
    juce::MidiBuffer midi;
    for (const auto& e : in)
        midi.addEvent (e.message, e.time);
    p.processBlock (buffer, midi);
    return eventsOf (midi);
}
} // namespace

// ---- parameters --------------------------------------------------------------------------------

TEST (FenloMidiParameters, TheLayoutHoldsTheSevenNoteParametersThenBypassAsGiven)
{
    FenloMidiProcessor p;

    struct Row
    {
        const char* id;
        const char* name;
        float start, end, interval, defaultValue; // the floats' step of 0.01 shapes their text only
    };
    // The rows follow the parameter order. Other tests rely on these indices, for example 0, 1 and
    // 2 for transpose, velocity scale and velocity offset. Ids, ranges and order are also what a
    // host's saved automation depends on.
    const Row rows[] = {
        { "transpose", "Transpose", -24.0f, 24.0f, 1.0f, 0.0f },
        { "velocityScale", "Velocity scale", 0.0f, 2.0f, 0.0f, 1.0f },
        { "velocityOffset", "Velocity offset", -64.0f, 64.0f, 1.0f, 0.0f },
        { "velocityCompression", "Velocity range compression", 0.0f, 1.0f, 0.0f, 0.0f },
        { "velocityHumanise", "Velocity humanise", 0.0f, 1.0f, 0.0f, 0.0f },
        { "quantise", "Quantise", 0.0f, 4.0f, 1.0f, 0.0f },
        { "quantiseStrength", "Quantise strength", 0.0f, 1.0f, 0.0f, 0.7f },
        { "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 0.0f },
    };

    const auto& all = p.getParameters();
    // The counts must match first, as the loop indexes the rows with the parameters' positions.
    ASSERT_EQ (all.size(), (int) std::size (rows));
    for (int i = 0; i < all.size(); ++i)
    {
        const auto& row = rows[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (parameter, nullptr) << row.id;
        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_EQ (parameter->getVersionHint(), 1) << row.id;
        EXPECT_EQ (parameter->getName (64), row.name);
        EXPECT_EQ (parameter->getLabel(), "") << row.id;
        EXPECT_TRUE (parameter->isAutomatable()) << row.id;
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter) << row.id;
        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, row.start) << row.id;
        EXPECT_EQ (range.end, row.end) << row.id;
        EXPECT_FLOAT_EQ (range.interval, row.interval) << row.id;
        EXPECT_EQ (range.skew, 1.0f) << row.id;
        EXPECT_FALSE (range.symmetricSkew) << row.id;
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue) << row.id;
        // An interval of 0 marks the continuous parameters. They have no step in their range, yet
        // their text has two decimals and typed text is rounded the same way: 0.456 shows as
        // "0.46" and is read as 0.46.
        if (row.interval == 0.0f)
        {
            EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (0.456f), 16), "0.46") << row.id;
            EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValueForText ("0.456")), 0.46f) << row.id;
        }
    }

    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (all[0]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (all[2]), nullptr);
    auto* quantise = dynamic_cast<juce::AudioParameterChoice*> (all[5]);
    ASSERT_NE (quantise, nullptr);
    EXPECT_EQ (quantise->choices, juce::StringArray ({ "Off", "1/4", "1/8", "1/16", "1/32" }));
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (all[7]), nullptr);
    EXPECT_EQ (p.getBypassParameter(), all[7]);

    // Untouched parameters must read as the defaults, so a new instance leaves notes as they are.
    EXPECT_EQ (p.getNotePointers().read(), defaults());
    // The velocity centre has no parameter of its own and keeps the value of 90 from MidiSettings.
    EXPECT_EQ (p.getNotePointers().read().velocityCentre, 90);
}

TEST (FenloMidiParameters, RawValuesReadIntoTheNoteSettingsWithinTheirRanges)
{
    FenloMidiProcessor p;
    auto& state = p.getParameterState();
    // Writes the atomic behind the parameter directly. Setting the parameter normally would limit
    // the value first, and the out-of-range inputs would never reach the reader under test.
    const auto raw = [&] (const char* id, float value) { state.getRawParameterValue (id)->store (value); };

    // A case sets exactly one of the two member pointers; the other is null and tells the loop
    // which type of field to compare.
    struct Case
    {
        const char* id;
        float raw;
        int mxo::MidiSettings::*intField;
        float mxo::MidiSettings::*floatField;
        float expected;
    };
    using M = mxo::MidiSettings;
    // The quantise index picks from 0, 4, 8, 16 and 32, so 3 gives 16. It is rounded and limited:
    // 2.5 becomes 2 and gives 8, while 4.6 and 9 both end at index 4 and give 32. A value that
    // isn't finite gets a fixed replacement, which for the strength is 0 and not its default of
    // 0.7.
    const Case cases[] = {
        { "quantise", 3.0f, &M::quantiseDivision, nullptr, 16 },
        { "quantise", 0.0f, &M::quantiseDivision, nullptr, 0 },
        { "quantise", 4.6f, &M::quantiseDivision, nullptr, 32 },
        { "quantise", 2.5f, &M::quantiseDivision, nullptr, 8 }, // ties to even
        { "quantise", 9.0f, &M::quantiseDivision, nullptr, 32 },
        { "quantise", notANumber, &M::quantiseDivision, nullptr, 0 },
        { "transpose", 2.5f, &M::transposeSemitones, nullptr, 2 },
        { "transpose", -40.0f, &M::transposeSemitones, nullptr, -24 },
        { "velocityOffset", 80.0f, &M::velocityOffset, nullptr, 64 },
        { "velocityScale", notANumber, nullptr, &M::velocityScale, 1.0f },
        { "velocityScale", 5.0f, nullptr, &M::velocityScale, 2.0f },
        { "velocityCompression", -1.0f, nullptr, &M::velocityCompression, 0.0f },
        { "velocityHumanise", std::numeric_limits<float>::infinity(), nullptr, &M::velocityHumanise, 0.0f },
        { "quantiseStrength", notANumber, nullptr, &M::quantiseStrength, 0.0f },
        { "quantiseStrength", 1.5f, nullptr, &M::quantiseStrength, 1.0f },
    };

    for (const auto& c : cases)
    {
        const auto before = state.getRawParameterValue (c.id)->load();
        raw (c.id, c.raw);
        const auto read = p.getNotePointers().read();
        if (c.intField != nullptr)
            EXPECT_EQ (read.*c.intField, (int) c.expected) << c.id << " " << c.raw;
        else
            EXPECT_EQ (read.*c.floatField, c.expected) << c.id << " " << c.raw;
        EXPECT_EQ (read.velocityCentre, 90);
        // Puts the value back, so each case changes one field of otherwise default settings.
        raw (c.id, before);
    }
}

// ---- the processor -----------------------------------------------------------------------------

class FenloMidiProcessorTest : public mxo::test::AppSupportTest
{
};

// Without any buses the processor must still accept its own empty layout, or a host couldn't load
// it.
TEST_F (FenloMidiProcessorTest, IsAMidiEffectWithoutAudioThatAHostCanLoadAnywhere)
{
    FenloMidiProcessor p;
    EXPECT_EQ (p.getName(), "Brevant Fenlo MIDI");
    EXPECT_TRUE (p.acceptsMidi() && p.producesMidi() && p.isMidiEffect() && p.hasEditor());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getBusCount (true), 0);
    EXPECT_EQ (p.getBusCount (false), 0);
    EXPECT_TRUE (p.checkBusesLayoutSupported (p.getBusesLayout()));
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getLatencySamples(), 0);
}

TEST_F (FenloMidiProcessorTest, RewritesNotesInTheBlockTheyCameInWhileQuantiseIsOff)
{
    FenloMidiProcessor p;
    p.prepareToPlay (48000.0, 512);
    setNatural (p, "transpose", 5.0f);
    setNatural (p, "velocityScale", 0.5f);

    // The note becomes 60 + 5 = 65 and the velocity 100 * 0.5 = 50. The time stays at 10, since
    // nothing is delayed while quantise is off.
    const auto out = play (p, { { 10, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } });
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].time, 10);
    EXPECT_EQ (out[0].message.getNoteNumber(), 65);
    EXPECT_EQ (out[0].message.getVelocity(), 50);
    // The latency is passed to the host by the tick, so it is checked after one. With quantise off
    // it stays at 0.
    p.tick();
    EXPECT_EQ (p.getLatencySamples(), 0);
}

// Bypass lets new MIDI through at once, but it neither drops nor releases a note that is already
// waiting in the queue.
TEST_F (FenloMidiProcessorTest, WhileBypassedMidiPassesUnchangedAndWhatWasQueuedWaitsForTheEnd)
{
    FenloMidiProcessor p;
    FixedPlayHead head;
    head.bpm = 120.0;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 512);
    setNatural (p, "quantise", 3.0f); // 1/16: everything is delayed by 3000 samples
    setNatural (p, "quantiseStrength", 1.0f);
    setNatural (p, "transpose", 12.0f);

    // At 120 BPM and 48 kHz a quarter note is 24000 samples and a sixteenth 6000, so the delay of
    // half a step is 3000. The block has only 512 samples, so the note can't come out of it yet.
    EXPECT_TRUE (play (p, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) } }).empty());
    setNatural (p, "bypass", 1.0f);
    // Eight blocks of 512 are 4096 samples, more than the delay of 3000. A queue that still
    // released notes during bypass would have let this one go by now.
    for (int block = 0; block < 8; ++block)
    {
        const auto passed = play (p, { { 7, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 33) } });
        ASSERT_EQ (passed.size(), 1u);
        EXPECT_EQ (passed[0].time, 7);
        EXPECT_EQ (passed[0].message.getNoteNumber(), 62) << "untouched";
        EXPECT_EQ (passed[0].message.getVelocity(), 33);
    }
    EXPECT_EQ (p.getTransform().queuedEvents(), 1);

    setNatural (p, "bypass", 0.0f);
    std::vector<Event> released;
    // Empty blocks are played until the note appears. Eight of them again cover more than the
    // whole delay, so the limit only ends the loop when the note is lost.
    for (int block = 0; block < 8 && released.empty(); ++block)
        released = play (p, {});
    ASSERT_EQ (released.size(), 1u);
    // The queued note comes out transposed by 12, from 60 to 72, although the notes played during
    // bypass kept their pitch.
    EXPECT_EQ (released[0].message.getNoteNumber(), 72);
    // The play head was declared after the processor and is destroyed first, so the processor must
    // let go of the pointer before the scope ends.
    p.setPlayHead (nullptr);
}

// The latency is worked out while a block is processed and told to the host by the next tick. Both
// steps are needed before getLatencySamples changes.
TEST_F (FenloMidiProcessorTest, TheLatencyFollowsTheGridAtTheHostsTempoAndKeepsItWithoutOne)
{
    FenloMidiProcessor p;
    FixedPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 512);
    setNatural (p, "quantise", 3.0f);
    setNatural (p, "quantiseStrength", 0.5f);

    play (p, {}); // no tempo yet
    p.tick();
    EXPECT_EQ (p.getLatencySamples(), 0);

    head.bpm = 120.0; // half a sixteenth at 120 BPM and 48 kHz
    play (p, {});
    EXPECT_EQ (p.getLatencySamples(), 0) << "the host hears of it on the next tick";
    p.tick();
    // The latency is the full 3000 even though the strength is 0.5: strength decides how far a
    // note moves and not how long the track is delayed.
    EXPECT_EQ (p.getLatencySamples(), 3000);

    // A tempo that is gone, or one that is no tempo, keeps the last latency.
    for (const auto bpm : { std::optional<double>(), std::optional<double> (0.0), std::optional<double> (-90.0),
                            std::optional<double> (std::numeric_limits<double>::quiet_NaN()),
                            std::optional<double> (std::numeric_limits<double>::infinity()) })
    {
        // The grid changes along with the unusable tempo, so a latency computed from an older
        // tempo would also be noticed: an eighth is 12000 samples and half of it 6000.
        head.bpm = bpm;
        setNatural (p, "quantise", 2.0f); // would be 6000 at a tempo
        play (p, {});
        p.tick();
        EXPECT_EQ (p.getLatencySamples(), 3000) << bpm.value_or (-1.0);
        // Goes back to 1/16 so that the next round starts with the same change of grid.
        setNatural (p, "quantise", 3.0f);
    }

    // Preparing again forgets the last latency. No block has run since, so there is no tempo to
    // work out a new one and the tick reports 0.
    p.prepareToPlay (48000.0, 512);
    p.tick();
    EXPECT_EQ (p.getLatencySamples(), 0);
    p.setPlayHead (nullptr);
}

// ---- reporting to a Vorta ----------------------------------------------------------------------

/** A Fenlo MIDI connected to a fake Vorta over the real socket transport. */
class FenloMidiReportTest : public mxo::test::AppSupportTest
{
protected:
    void SetUp() override
    {
        // The fake Vorta is created first, so there is something to connect to when the processor
        // starts.
        vorta = std::make_unique<mxo::test::FakeVorta>();
        p = std::make_unique<FenloMidiProcessor>();
        // Each test starts once the first state has arrived. That message stays at index 0, and
        // laterStates leaves it out.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta->ofType ("state").size() == 1; }));
        // Right after the handshake, with nothing changed.
        EXPECT_EQ (vorta->typesReceived().joinIntoString (","), "hello,state");
        const auto first = vorta->ofType ("state")[0];
        EXPECT_EQ (first["origin"].toString(), "user");
        EXPECT_EQ (first["requestId"].toString(), "");
        // Comparing with a boolean var also fails when the property is missing or has another
        // type, which a plain conversion to bool would hide.
        EXPECT_EQ (first["auditioning"], juce::var (false));
        EXPECT_FALSE (first.hasProperty ("chain"));
        EXPECT_EQ (vorta->ofType ("hello")[0]["kind"].toString(), "midi");
    }

    void TearDown() override
    {
        // The processor goes first, so it closes its connection while the Vorta at the other end
        // still exists.
        p.reset();
        vorta.reset();
    }

    /** The states after the first, once every message sent so far has arrived. */
    juce::Array<juce::var> laterStates()
    {
        // A fixed wait, because the tests also need to see that nothing more was sent, and a
        // message that doesn't come gives nothing to wait for.
        runMessageLoopFor (300);
        auto states = vorta->ofType ("state");
        states.remove (0);
        return states;
    }

    // Reads the settings back through the protocol's own parser, so a field that was sent in the
    // wrong form fails here as well.
    static mxo::MidiSettings midiOf (const juce::var& state)
    {
        mxo::MidiSettings m;
        EXPECT_TRUE (mxo::protocol::fromVar (state["midi"], m).wasOk());
        return m;
    }

    std::unique_ptr<mxo::test::FakeVorta> vorta;
    std::unique_ptr<FenloMidiProcessor> p;
};

// The whole path: the message crosses the socket, the parameters move, and a running tick sends
// the acknowledgement. No tick is called by hand here.
TEST_F (FenloMidiReportTest, AnApplyMovesTheParametersAndIsAcknowledgedOnTheNextTick)
{
    auto wanted = defaults();
    wanted.transposeSemitones = 5;
    wanted.quantiseDivision = 16;
    wanted.velocityCentre = 60; // no parameter: ignored
    ASSERT_TRUE (vorta->sendToAll (mxo::protocol::makeApply (applyOf (wanted, "r1"))));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta->ofType ("state").size() == 2; }));

    const auto ack = vorta->ofType ("state")[1];
    EXPECT_EQ (ack["origin"].toString(), "vorta");
    EXPECT_EQ (ack["requestId"].toString(), "r1");
    const auto reported = midiOf (ack);
    EXPECT_EQ (reported.transposeSemitones, 5);
    EXPECT_EQ (reported.quantiseDivision, 16);
    // The acknowledgement carries the settings actually in force: the centre is still 90 although
    // 60 was asked for.
    EXPECT_EQ (reported.velocityCentre, 90);
    EXPECT_EQ (natural (*p, "transpose"), 5.0f);
    EXPECT_EQ (natural (*p, "quantise"), 3.0f);
    EXPECT_FALSE (p->isAwaitingAcknowledgement());
    // The one state counted is the acknowledgement itself. The moved parameters must not also be
    // reported as the user's own change.
    EXPECT_EQ (laterStates().size(), 1) << "nothing more";
}

// Wanted values are first brought into the parameters' ranges, and only those that then differ
// from the current ones are written. A host recording automation thus sees no gesture for a value
// that stays.
TEST_F (FenloMidiReportTest, AnApplyIsWrittenInOneGesturePerParameterAndNothingGoesOutBeforeTheTick)
{
    // Keeps the parameter indices in the order of the calls, separately for begin, change and end,
    // so a repeated or unfinished gesture shows as a longer or shorter list.
    struct Gestures final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.add (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { began.add (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.add (index); }
        juce::Array<int> began, changed, ended;
    } gestures;
    p->addListener (&gestures);

    auto wanted = defaults();
    wanted.transposeSemitones = -30;      // to -24
    wanted.velocityScale = 3.0f;          // to 2
    wanted.velocityOffset = 100;          // to 64
    wanted.velocityCompression = notANumber;     // to 0: unchanged
    wanted.quantiseDivision = 12;         // no grid: Off, unchanged
    wanted.quantiseStrength = 0.7f;       // unchanged
    // The handler is called directly and not through the socket, so the message loop doesn't run
    // between the apply and the checks below.
    p->getHost().onApply (applyOf (wanted, "r2"));
    EXPECT_EQ (gestures.began, juce::Array<int> ({ 0, 1, 2 }));
    EXPECT_EQ (gestures.changed, juce::Array<int> ({ 0, 1, 2 }));
    EXPECT_EQ (gestures.ended, juce::Array<int> ({ 0, 1, 2 }));
    EXPECT_EQ (natural (*p, "transpose"), -24.0f);
    EXPECT_EQ (natural (*p, "velocityScale"), 2.0f);
    EXPECT_EQ (natural (*p, "velocityOffset"), 64.0f);
    EXPECT_EQ (natural (*p, "quantise"), 0.0f);
    EXPECT_TRUE (p->isAwaitingAcknowledgement());
    // The listener lives in this function while the processor belongs to the fixture, so it must
    // be removed before it goes out of scope.
    p->removeListener (&gestures);

    wanted.quantiseDivision = 32;
    p->getHost().onApply (applyOf (wanted, "r3")); // replaces the awaited values and request
    EXPECT_EQ (natural (*p, "quantise"), 4.0f);
    runMessageLoopFor (50);
    EXPECT_EQ (vorta->ofType ("state").size(), 1) << "sent by the tick only";
    p->tick();
    const auto states = laterStates();
    // Only the newer request is answered. "r2" was replaced before any tick, so it gets no
    // acknowledgement of its own.
    ASSERT_EQ (states.size(), 1);
    EXPECT_EQ (states[0]["requestId"].toString(), "r3");
    EXPECT_EQ (midiOf (states[0]).quantiseDivision, 32);
}

TEST_F (FenloMidiReportTest, AnApplyOfTheCurrentValuesIsAcknowledgedAndAuditionsOrChainsAloneAreIgnored)
{
    // No parameter moves here, yet the request is still answered, so the Vorta isn't left waiting
    // for values that were already in place.
    p->getHost().onApply (applyOf (defaults(), "same"));
    p->tick();

    mxo::protocol::Apply chainOnly;
    chainOnly.requestId = "chain";
    chainOnly.settings.chain = mxo::ChainSettings();
    p->getHost().onApply (chainOnly);
    auto louder = defaults();
    louder.velocityOffset = 20;
    // The audition asks for a velocity offset of 20. It must neither move the parameter nor leave
    // a request waiting for an acknowledgement.
    p->getHost().onApply (applyOf (louder, "audition", true));
    p->tick();

    const auto states = laterStates();
    // One state for three applies: the two that were ignored produce no message at all.
    ASSERT_EQ (states.size(), 1);
    EXPECT_EQ (states[0]["origin"].toString(), "vorta");
    EXPECT_EQ (states[0]["requestId"].toString(), "same");
    EXPECT_EQ (natural (*p, "velocityOffset"), 0.0f);
    EXPECT_FALSE (p->isAwaitingAcknowledgement());
}

// The ticks are called by hand and the message loop first runs in laterStates, so each report can
// be tied to one tick.
TEST_F (FenloMidiReportTest, HandChangesAreReportedOncePerTickInWhichTheyMoved)
{
    setNatural (*p, "velocityHumanise", 0.2f);
    p->tick();
    p->tick(); // nothing new
    setNatural (*p, "velocityHumanise", 0.3f);
    p->tick();
    setNatural (*p, "velocityHumanise", 0.4f);
    setNatural (*p, "velocityHumanise", 0.5f); // two moves within one tick: one report
    p->tick();

    const auto states = laterStates();
    ASSERT_EQ (states.size(), 3);
    // 0.4 is missing because it had already been replaced when the tick looked: a tick reports the
    // current values and not the path to them.
    const float expected[] = { 0.2f, 0.3f, 0.5f };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (states[i]["origin"].toString(), "user");
        EXPECT_EQ (states[i]["requestId"].toString(), "");
        EXPECT_FLOAT_EQ (midiOf (states[i]).velocityHumanise, expected[i]);
    }
}

// A hand change or the host's automation between an apply and its tick: the Vorta hears what the
// user has, and later changes are still reported.
TEST_F (FenloMidiReportTest, AHandChangeAfterAnApplyIsReportedAsTheUsersAndReportingGoesOn)
{
    auto wanted = defaults();
    wanted.transposeSemitones = 7;
    p->getHost().onApply (applyOf (wanted, "r1"));
    // The awaited transpose is 7, but the parameter now stands at -3. The tick finds values that
    // no longer match the apply.
    setNatural (*p, "transpose", -3.0f);
    p->tick();
    // The wait must end even though the values didn't match. Otherwise the next hand change could
    // still be held against the old request.
    EXPECT_FALSE (p->isAwaitingAcknowledgement());

    setNatural (*p, "velocityOffset", 10.0f);
    p->tick();

    const auto states = laterStates();
    // The first state reports the transpose of -3 and the second adds the offset of 10. Neither
    // names "r1", since what the Vorta asked for isn't what is playing.
    ASSERT_EQ (states.size(), 2);
    for (const auto& state : states)
    {
        EXPECT_EQ (state["origin"].toString(), "user");
        EXPECT_EQ (state["requestId"].toString(), "");
        EXPECT_EQ (midiOf (state).transposeSemitones, -3);
    }
    EXPECT_EQ (midiOf (states[1]).velocityOffset, 10);
    // With both equal, the processor has no difference left to report.
    EXPECT_EQ (p->getLastReported(), p->getNotePointers().read());
}

TEST_F (FenloMidiReportTest, AHostsTrackNameIsSentOnlyWhenItIsNew)
{
    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Arp";
    p->updateTrackProperties (properties);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta->ofType ("track").size() == 1; }));
    EXPECT_EQ (vorta->ofType ("track")[0]["trackName"].toString(), "Arp");
    // The same name a second time must send nothing; hosts may repeat their track properties
    // without a change.
    p->updateTrackProperties (properties);
    runMessageLoopFor (300);
    EXPECT_EQ (vorta->ofType ("track").size(), 1);

    // A queued name for an instance that is gone does nothing.
    properties.name = "Gone";
    p->updateTrackProperties (properties);
    // The processor is destroyed before the message loop runs again, so the name is still queued
    // at that moment. Running the loop afterwards shows that the queued call doesn't touch the
    // deleted object.
    p.reset();
    runMessageLoopFor (100);
    EXPECT_EQ (vorta->ofType ("track").size(), 1);
}

// A real Vorta's registry keeps the track as a MIDI track with the settings it reported.
TEST_F (FenloMidiProcessorTest, AVortaRegistersItAsAMidiTrackWithItsNoteSettings)
{
    // The registry is declared before the processor, so it is started before the processor
    // connects and is destroyed after it.
    FenloRegistry registry ("TestHost");
    ASSERT_TRUE (registry.start (mxo::newIdentity()).isEmpty());
    FenloMidiProcessor p;
    const auto id = p.getHost().getFenloId();
    // A track can be present before its first state arrives, so the wait also asks for the note
    // settings. The lines below use the record and its midi part without checking them again.
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        const auto record = registry.getTrack (id);
        return record.has_value() && record->connected && record->midi.has_value();
    }));
    EXPECT_EQ (registry.getTrack (id)->kind, mxo::protocol::PluginKind::midi);

    setNatural (p, "transpose", -12.0f);
    // The new value is sent by the processor's own tick while the message loop runs, so the
    // registry learns of it without a call from this test.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return registry.getTrack (id)->midi->transposeSemitones == -12; }));
}

// The audio thread shares only atomics with the message thread and the host's other threads.
TEST_F (FenloMidiProcessorTest, TheAudioThreadRunsBesideAppliesTicksSavesAndRestores)
{
    FenloMidiProcessor p;
    FixedPlayHead head;
    head.bpm = 120.0;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (0, 256);
        juce::MidiBuffer midi;
        // The space is reserved once before the loop, so adding two short events to each block
        // needs no memory allocation on the audio thread.
        midi.ensureSize (4096);
        // MIDI note numbers end at 127, so the counter wraps from there back to 0.
        for (int note = 0; ! done.load(); note = (note + 1) % 128)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 3);
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 200);
            p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    juce::MemoryBlock saved;
    for (int round = 0; round < 40; ++round)
    {
        auto wanted = defaults();
        // Switching between 1/16 and Off makes the delay come and go while notes are on their way
        // through the queue.
        wanted.quantiseDivision = (round % 2 == 0) ? 16 : 0;
        wanted.transposeSemitones = round % 12;
        p.getHost().onApply (applyOf (wanted, "r" + juce::String (round)));
        p.tick();
        // Saves and restores on a third thread, as a host may, while the audio thread is in the
        // middle of its blocks.
        std::thread host ([&] {
            p.getStateInformation (saved);
            p.setStateInformation (saved.getData(), (int) saved.getSize());
        });
        // Joining in every round keeps the block to one thread at a time and ensures that the
        // captured references are still alive.
        host.join();
        runMessageLoopFor (2);
    }
    // Makes sure the audio thread really ran beside the rest. This is an EXPECT because an ASSERT
    // would leave the function with the thread still joinable, and destroying such a std::thread
    // ends the program.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return blocks.load() > 100; }, 20000));
    // The audio thread stops only when it sees this flag, so it must be set before the join or the
    // join would never return.
    done = true;
    audio.join();
    // The play head is released after the join, when no block can be reading it any more, and
    // before it goes out of scope.
    p.setPlayHead (nullptr);
}
