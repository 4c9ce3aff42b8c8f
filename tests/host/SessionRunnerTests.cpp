#include "CpuTimes.h"
#include "FenloProcessor.h"
#include "Session.h"
#include "SessionRunner.h"
#include "StubProcessor.h"

#include <gtest/gtest.h>

namespace mxo::host
{

// A processor constructed in the test runs on the runner's audio thread beside this (message)
// thread; a host-side change of the output trim shows in the measured levels.
TEST (SessionRunner, RunsProcessorsOnAnAudioThreadAndAppliesHostChangesInTime)
{
    FenloProcessor fenlo;
    TrackSetup track;
    track.name = "Kick";
    track.processor = &fenlo;
    track.source.kind = SignalSpec::Kind::Sine;
    track.source.frequencyHz = 997.0;
    track.source.levelDb = -18.0;
    track.measureFromSeconds = 0.5;
    track.changes.push_back ({ 0.25, "trim", std::nullopt, "6" });

    RunOptions options;
    options.seconds = 2.0;
    options.realTime = false;

    std::vector<TrackResult> results;
    ASSERT_EQ (SessionRunner::run ({ track }, options, results), juce::String());
    ASSERT_EQ (results.size(), 1u);
    EXPECT_NEAR (results[0].outputRmsDb - results[0].inputRmsDb, 6.0, 0.05);
    EXPECT_NEAR (results[0].inputPeakDb, -18.0, 0.01);
    EXPECT_EQ (results[0].parameterCount, 87);
    EXPECT_EQ (results[0].latencySamples, 0);
}

TEST (SessionRunner, RefusesBadOptionsAndUnknownParameters)
{
    FenloProcessor fenlo;
    TrackSetup track;
    track.processor = &fenlo;
    std::vector<TrackResult> results;

    RunOptions bad;
    bad.blockSize = 0;
    EXPECT_FALSE (SessionRunner::run ({ track }, bad, results).isEmpty());

    EXPECT_TRUE (SessionRunner::applyChange (fenlo, { 0.0, "no such parameter", 0.5f, {} }).contains ("no parameter"));
    EXPECT_TRUE (SessionRunner::applyChange (fenlo, { 0.0, "Trim", 1.0f, {} }).isEmpty()); // by name
    EXPECT_NEAR (fenlo.getPointers().read().trimDb, 12.0f, 1.0e-4f);
}

namespace
{
    // Halves its input, except two samples: NaN in every channel at sample 1000 and +inf in the
    // first channel at sample 1001, counted from the first block.
    class NonFiniteProcessor final : public test::StubProcessor
    {
    public:
        NonFiniteProcessor() : StubProcessor ("NonFinite") {}

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            buffer.applyGain (0.5f);
            for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
            {
                if (position == 1000)
                    for (int c = 0; c < buffer.getNumChannels(); ++c)
                        buffer.setSample (c, i, std::numeric_limits<float>::quiet_NaN());
                if (position == 1001)
                    buffer.setSample (0, i, std::numeric_limits<float>::infinity());
            }
        }

        void prepareToPlay (double, int) override { position = 0; }

    private:
        juce::int64 position = 0;
    };
} // namespace

// NaN and infinite output samples are counted, with the first one's place, and kept out of the
// levels, which then measure the finite samples: one NaN made them NaN, reported as silence.
TEST (SessionRunner, NonFiniteOutputIsCountedAndLeftOutOfTheLevels)
{
    NonFiniteProcessor processor;
    TrackSetup track;
    track.name = "Broken";
    track.processor = &processor;
    track.source.kind = SignalSpec::Kind::Sine;
    track.source.levelDb = -6.0;

    RunOptions options;
    options.seconds = 0.5;
    options.realTime = false;

    std::vector<TrackResult> results;
    ASSERT_EQ (SessionRunner::run ({ track }, options, results), juce::String());
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0].outputNonFiniteSamples, 3);
    EXPECT_EQ (results[0].firstNonFiniteOutputSample, 1000);
    EXPECT_NEAR (results[0].outputRmsDb - results[0].inputRmsDb, -6.02, 0.01);
    EXPECT_NEAR (results[0].outputPeakDb, -12.02, 0.01);
}

// The changes a run would fail to make, or never reach, end it before it starts.
TEST (SessionRunner, ChecksEveryChangeBeforeTheRunStarts)
{
    const struct { ParameterChange change; const char* message; } cases[] = {
        { { 1.0, "Trim", 0.5f, {} }, "not within the length of 1 s" },
        { { 0.5, "no such parameter", 0.5f, {} }, "no parameter \"no such parameter\"" },
        { { 0.5, "Trim", 1.5f, {} }, "the normalised value 1.5 of parameter \"Trim\" is not 0 to 1" },
        { { 0.5, "Trim", std::nullopt, "13" }, "\"13\" is beyond the range of parameter \"Trim\"" },
        { { 0.5, "Band 1 type", std::nullopt, "Bel" }, "\"Bel\" is not a value of parameter \"Band 1 type\"" },
    };
    for (const auto& c : cases)
    {
        FenloProcessor fenlo;
        TrackSetup track;
        track.name = "Lead";
        track.processor = &fenlo;
        track.changes = { c.change };
        RunOptions options;
        options.seconds = 1.0;
        options.realTime = false;
        std::vector<TrackResult> results;
        const auto error = SessionRunner::run ({ track }, options, results);
        EXPECT_TRUE (error.startsWith ("track \"Lead\", change 0: ") && error.contains (c.message)) << error;
        EXPECT_TRUE (results.empty()) << c.message; // nothing ran
    }
}

namespace
{
    // Accepts MIDI and records what it gets by the session's sample; gives back nothing, its
    // input as it came, or its notes an octave up.
    class MidiRecorder final : public test::StubProcessor
    {
    public:
        enum class GivesBack
        {
            Nothing,
            Input,
            OctaveUp
        };

        MidiRecorder (bool producesMidiOutput = false, GivesBack what = GivesBack::Input)
            : StubProcessor ("MidiRecorder"), produces (producesMidiOutput), givesBack (what)
        {
        }

        bool acceptsMidi() const override { return true; }
        bool producesMidi() const override { return produces; }

        void prepareToPlay (double, int) override
        {
            position = 0;
            received.clear();
            spare.ensureSize (4096);
        }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            spare.clear();
            for (const auto metadata : midi)
            {
                auto message = metadata.getMessage();
                received.push_back ({ position + metadata.samplePosition, message });
                if (message.isNoteOnOrOff())
                    message.setNoteNumber (message.getNoteNumber() + 12);
                spare.addEvent (message, metadata.samplePosition);
            }
            if (givesBack == GivesBack::OctaveUp)
                midi.swapWith (spare);
            else if (givesBack == GivesBack::Nothing)
                midi.clear();
            position += buffer.getNumSamples();
        }

        // "+60@12000" for a note-on, "-60@18000" for a note-off, "cc7=90@0" for a controller.
        juce::String events() const
        {
            juce::StringArray texts;
            for (const auto& [sample, message] : received)
                texts.add ((message.isNoteOn() ? "+" + juce::String (message.getNoteNumber())
                            : message.isNoteOff() ? "-" + juce::String (message.getNoteNumber())
                            : message.isController() ? "cc" + juce::String (message.getControllerNumber()) + "="
                                                           + juce::String (message.getControllerValue())
                                                     : "other")
                           + "@" + juce::String (sample));
            return texts.joinIntoString (" ");
        }

        std::vector<std::pair<juce::int64, juce::MidiMessage>> received;

    private:
        const bool produces;
        const GivesBack givesBack;
        juce::int64 position = 0;
        juce::MidiBuffer spare;
    };

    RunOptions fastRun (double seconds, double sampleRate = 48000.0, int blockSize = 512)
    {
        RunOptions options;
        options.seconds = seconds;
        options.sampleRate = sampleRate;
        options.blockSize = blockSize;
        options.realTime = false;
        return options;
    }

    MidiSpec pattern (std::vector<int> notes, double stepBeats, double gateBeats, double startBeats = 0.0)
    {
        MidiSpec spec;
        spec.kind = MidiSpec::Kind::Pattern;
        spec.notes = std::move (notes);
        spec.stepBeats = stepBeats;
        spec.gateBeats = gateBeats;
        spec.startBeats = startBeats;
        return spec;
    }
} // namespace

// A pattern's beats become samples at the play head's 120 BPM (the rate / 2 samples a beat), each
// rounded to the nearest; blocks that are not a whole number of notes carry events at their offsets.
TEST (SessionRunner, APatternPlaysItsNotesAtTheSamplesOfItsBeats)
{
    const struct
    {
        const char* name;
        MidiSpec midi;
        double sampleRate;
        int blockSize;
        double seconds;
        const char* events;
    } cases[] = {
        // 2 s at 120 BPM, a note every half beat held a quarter: 8 notes.
        { "Default", pattern ({ 60 }, 0.5, 0.25), 48000.0, 512, 2.0,
          "+60@0 -60@6000 +60@12000 -60@18000 +60@24000 -60@30000 +60@36000 -60@42000 "
          "+60@48000 -60@54000 +60@60000 -60@66000 +60@72000 -60@78000 +60@84000 -60@90000" },
        // Held for the whole step: each end comes before the next start at its sample; the last
        // note is still held at the session's end and gets no end.
        { "Legato", pattern ({ 60, 64, 67 }, 0.5, 0.5), 48000.0, 512, 1.0,
          "+60@0 -60@12000 +64@12000 -64@24000 +67@24000 -67@36000 +60@36000" },
        { "OneNoteLegato", pattern ({ 62 }, 1.0, 1.0), 48000.0, 512, 1.0, "+62@0 -62@24000 +62@24000" },
        // Off the grid at an odd rate, 34,656.5 samples a beat in blocks of 100: 0.3 beats is
        // 10,396.95 samples, 0.87 beats 30,151.155. The session's 51,985 samples end before the
        // fourth note's end at 55,797.
        { "OffTheGrid", pattern ({ 72 }, 0.37, 0.2, 0.3), 69313.0, 100, 0.75,
          "+72@10397 -72@17328 +72@23220 -72@30151 +72@36043 -72@42974 +72@48866" },
        // A note shorter than a sample starts and ends at one sample, in that order.
        { "ShorterThanASample", pattern ({ 60 }, 0.5, 0.0001), 8000.0, 64, 0.5, "+60@0 -60@0 +60@2000 -60@2000" },
    };

    for (const auto& c : cases)
    {
        MidiRecorder recorder;
        TrackSetup track;
        track.name = c.name;
        track.processor = &recorder;
        track.midi = c.midi;
        track.midi.velocity = 77;
        track.midi.channel = 10;

        std::vector<TrackResult> results;
        ASSERT_EQ (SessionRunner::run ({ track }, fastRun (c.seconds, c.sampleRate, c.blockSize), results), juce::String()) << c.name;
        EXPECT_EQ (recorder.events(), c.events) << c.name;
        for (const auto& [sample, message] : recorder.received)
        {
            EXPECT_EQ (message.getChannel(), 10) << c.name;
            if (message.isNoteOn())
            {
                EXPECT_EQ (message.getVelocity(), 77) << c.name;
            }
        }
        EXPECT_EQ (results[0].midiInNotes, juce::String (c.events).retainCharacters ("+").length()) << c.name;
        EXPECT_EQ (results[0].midiOutNotes, 0) << c.name; // the recorder produces no MIDI
    }
}

// A Standard MIDI File plays once from the session's start: every track merged, its ticks timed by
// its tempo map, its meta events left out, what lies beyond the session's end not played.
TEST (SessionRunner, AMidiFilePlaysItsEventsTimedByItsTempoMap)
{
    const auto file = juce::File::createTempFile (".mid");
    {
        juce::MidiMessageSequence tempo, melody, pad;
        // 100 BPM (0.6 s a beat) for two beats, then 150 BPM (0.4 s a beat).
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (600000), 0.0);
        tempo.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (400000), 960.0);
        melody.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), 0.0);
        melody.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 720.0);  // 0.9 s
        melody.addEvent (juce::MidiMessage::noteOff (1, 60), 840.0);                   // 1.05 s
        melody.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 1200.0); // 1.2 s + 0.2 s
        melody.addEvent (juce::MidiMessage::noteOff (1, 62), 1440.0);                  // 1.6 s
        melody.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 4800.0); // 4.4 s: after the end
        melody.addEvent (juce::MidiMessage::noteOff (1, 64), 5280.0);
        // The same note from another track, ended where the melody starts it again: merged, that
        // start comes first, and the end goes before it.
        pad.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 480.0); // 0.6 s
        pad.addEvent (juce::MidiMessage::noteOff (1, 60), 720.0);
        pad.addEvent (juce::MidiMessage::noteOn (2, 72, (juce::uint8) 90), 960.0);  // 1.2 s
        pad.addEvent (juce::MidiMessage::noteOff (2, 72), 1920.0);                 // 2.0 s: the session's end
        juce::MidiFile midiFile;
        midiFile.setTicksPerQuarterNote (480);
        midiFile.addTrack (tempo);
        midiFile.addTrack (melody);
        midiFile.addTrack (pad);
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk() && midiFile.writeTo (stream));
    }

    MidiRecorder recorder;
    TrackSetup track;
    track.name = "File";
    track.processor = &recorder;
    track.midi.kind = MidiSpec::Kind::File;
    track.midi.file = file;
    std::vector<TrackResult> results;
    const auto error = SessionRunner::run ({ track }, fastRun (2.0), results);
    file.deleteFile();
    ASSERT_EQ (error, juce::String());
    EXPECT_EQ (recorder.events(), "cc7=90@0 +60@28800 -60@43200 +60@43200 -60@50400 +72@57600 +62@67200 -62@76800");
    EXPECT_EQ (results[0].midiInNotes, 4);
}

// What comes back in the buffer counts only from a processor that produces MIDI: one that does not
// leaves its input there, which no host reads as its output.
TEST (SessionRunner, CountsTheNotesThatComeBackFromAProcessorThatProducesMidi)
{
    const struct
    {
        const char* name;
        bool produces;
        MidiRecorder::GivesBack givesBack;
        juce::int64 notes;
        int lowest, highest;
        juce::int64 firstSample;
    } cases[] = {
        { "OctaveUp", true, MidiRecorder::GivesBack::OctaveUp, 6, 72, 79, 24000 },
        { "Unchanged", true, MidiRecorder::GivesBack::Input, 6, 60, 67, 24000 },
        { "Nothing", true, MidiRecorder::GivesBack::Nothing, 0, -1, -1, -1 },
        { "NoMidiOutput", false, MidiRecorder::GivesBack::Input, 0, -1, -1, -1 },
    };

    for (const auto& c : cases)
    {
        MidiRecorder recorder (c.produces, c.givesBack);
        TrackSetup track;
        track.name = c.name;
        track.processor = &recorder;
        track.midi = pattern ({ 60, 64, 67 }, 0.5, 0.25, 1.0); // from 0.5 s on, every quarter second

        std::vector<TrackResult> results;
        ASSERT_EQ (SessionRunner::run ({ track }, fastRun (2.0), results), juce::String()) << c.name;
        EXPECT_EQ (results[0].midiInNotes, 6) << c.name;
        EXPECT_EQ (results[0].midiOutNotes, c.notes) << c.name;
        EXPECT_EQ (results[0].midiOutLowestNote, c.lowest) << c.name;
        EXPECT_EQ (results[0].midiOutHighestNote, c.highest) << c.name;
        EXPECT_EQ (results[0].midiOutFirstNoteSample, c.firstSample) << c.name;
    }
}

namespace
{
    // Spends 50 ms of CPU time of its own once the run's first block lets it begin, then waits,
    // alive, until it is destroyed: a thread of the process the run's timing should name.
    class BusyThread final : public juce::Thread
    {
    public:
        BusyThread() : juce::Thread ("Busy runner") { startThread(); }
        ~BusyThread() override
        {
            signalThreadShouldExit();
            begin.signal();
            release.signal();
            stopThread (-1);
        }

        void run() override
        {
            begin.wait (-1);
            const auto until = cpuTimes::thisThread() + 0.05;
            for (volatile double sink = 0.0; cpuTimes::thisThread() < until && ! threadShouldExit();)
                sink = sink + 1.0;
            spent.signal();
            release.wait (-1);
        }

        juce::WaitableEvent begin, spent, release;
    };

    // Counts its samples. Its first block holds the audio thread until the busy thread has spent
    // its time, so that the whole of it falls within the run.
    class CountingProcessor final : public test::StubProcessor
    {
    public:
        explicit CountingProcessor (BusyThread& thread) : StubProcessor ("Counting"), busy (thread) {}

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            if (samples == 0)
            {
                busy.begin.signal();
                busy.spent.wait (-1);
                spentInFirstBlock.store (true);
            }
            samples += buffer.getNumSamples();
        }

        juce::int64 samples = 0; // the audio thread's; read after the run
        std::atomic<bool> spentInFirstBlock { false };

    private:
        BusyThread& busy;
    };
} // namespace

// The timing counts the audio the run rendered (less than the length when it ends early) and the
// CPU time of the process and of each thread spent between its first block and its last.
TEST (SessionRunner, TimesWhatTheRunRenderedAndTheCpuTimeOfEachThread)
{
    BusyThread busy;
    CountingProcessor processor (busy);
    TrackSetup track;
    track.name = "Counted";
    track.processor = &processor;
    track.source.kind = SignalSpec::Kind::Silence;
    auto options = fastRun (3600.0);
    options.until = [&] { return processor.spentInFirstBlock.load(); };

    std::vector<TrackResult> results;
    RunTiming timing;
    ASSERT_EQ (SessionRunner::run ({ track }, options, results, &timing), juce::String());
    EXPECT_LT (processor.samples, (juce::int64) 3600 * 48000) << "the run ended early";
    EXPECT_DOUBLE_EQ (timing.audioSeconds, (double) processor.samples / 48000.0);

    // /proc counts in ticks of 10 ms: 50 ms spent reads 40 ms or more.
    ASSERT_EQ (timing.threadCpuSeconds.count ("Busy runner"), 1u);
    const auto busySeconds = timing.threadCpuSeconds.at ("Busy runner");
    EXPECT_GE (busySeconds, 0.04);
    EXPECT_LE (busySeconds, timing.wallSeconds + 0.01);
    EXPECT_GE (timing.wallSeconds, 0.05);
    EXPECT_GT (timing.audioThreadCpuSeconds, 0.0);
    EXPECT_GE (timing.cpuSeconds, 0.05 + timing.audioThreadCpuSeconds);
}

// The strict reader keeps the sessions kept in the repository valid.
TEST (Session, TheSessionsInTheRepositoryAreValid)
{
    const auto files = juce::File (MXO_HOST_SESSIONS_DIR).findChildFiles (juce::File::findFiles, false, "*.json");
    ASSERT_FALSE (files.isEmpty());
    for (const auto& file : files)
    {
        Session session;
        EXPECT_EQ (Session::load (file, session), juce::String()) << file.getFullPathName();
        EXPECT_FALSE (session.tracks.empty()) << file.getFullPathName();
    }
}

} // namespace mxo::host
