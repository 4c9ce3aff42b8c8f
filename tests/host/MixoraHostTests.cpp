// Runs the mixora-host program on the built VST3 bundles, as `make demo` and a user would.
#include "SessionJson.h"

#include <mxo_core/support/Json.h>

#include "MessageLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <map>
#include <string_view>
#include <thread>
#include <tuple>

namespace
{
struct HostRun
{
    int exitCode = -1; // -1 as well when the run was killed
    juce::String output;
};

// Runs mixora-host; a run still going after timeoutMs is killed, so that a host stuck in a loop
// fails its test instead of holding up the suite. The output is read beside the wait: reading it
// to its end first would wait as long as the host runs.
HostRun runHost (const juce::StringArray& arguments, int timeoutMs = 120000)
{
    juce::ChildProcess child;
    juce::StringArray command { MXO_HOST_PROGRAM };
    command.addArray (arguments);
    HostRun run;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    std::thread reader ([&] { run.output = child.readAllProcessOutput(); });
    const auto finished = child.waitForProcessToFinish (timeoutMs);
    if (! finished)
        child.kill();
    reader.join();
    run.exitCode = finished ? (int) child.getExitCode() : -1;
    if (! finished)
        run.output << "\n(killed after " << timeoutMs << " ms)";
    return run;
}

class MixoraHost : public ::testing::Test
{
protected:
    // The plug-ins in the child write their files and logs into this test's folder.
    void SetUp() override
    {
        folder.createDirectory();
        ::setenv ("MXO_APP_SUPPORT_DIR", folder.getChildFile ("support").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_STATE_HOME", folder.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        ::unsetenv ("MXO_APP_SUPPORT_DIR");
        ::unsetenv ("XDG_STATE_HOME");
        folder.deleteRecursively();
    }

    // Runs a session as fast as possible and reads its report (void, with a failure, when the
    // run or its report fails).
    juce::var reportOf (const juce::File& session, const juce::StringArray& options = {})
    {
        const auto reportFile = folder.getChildFile ("report.json");
        juce::StringArray arguments { session.getFullPathName(), "--fast" };
        arguments.addArray (options);
        arguments.addArray ({ "--report", reportFile.getFullPathName() });
        const auto run = runHost (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        const auto report = mxo::json::parse (reportFile.loadFileAsString());
        EXPECT_TRUE (report.has_value()) << run.output;
        return report.value_or (juce::var());
    }

    juce::File writeSession (const juce::String& text)
    {
        folder.createDirectory();
        auto file = folder.getChildFile ("session.json");
        file.replaceWithText (text);
        return file;
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("mxo-host-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
};

juce::String quoted (const juce::String& text)
{
    return juce::JSON::toString (text);
}

// A mono 32-bit float WAV file of a 1 kHz sine at 0.25 peak.
bool writeSine (const juce::File& file, double rate, int samples)
{
    juce::AudioBuffer<float> sine (1, samples);
    for (int i = 0; i < samples; ++i)
        sine.setSample (0, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate));
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (sine, 0, samples);
}

// A Standard MIDI File at 60 BPM, a beat a second (the play head's 120 BPM does not time it), of
// notes at velocity 100, each { start, length } in beats and its note number.
bool writeMidi (const juce::File& file, std::initializer_list<std::tuple<double, double, int>> notes)
{
    constexpr double ticksPerBeat = 480.0;
    juce::MidiMessageSequence tempo, track;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 0.0);
    for (const auto& [start, length, note] : notes)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), start * ticksPerBeat);
        track.addEvent (juce::MidiMessage::noteOff (1, note), (start + length) * ticksPerBeat);
    }
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote ((int) ticksPerBeat);
    midi.addTrack (tempo);
    if (notes.size() > 0)
        midi.addTrack (track);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && midi.writeTo (stream);
}
} // namespace

// A pattern or a MIDI file beside the session plays the test synth, which is silent without MIDI.
TEST_F (MixoraHost, APatternOrAMidiFilePlaysAnInstrumentThatIsSilentWithout)
{
    ASSERT_TRUE (writeMidi (folder.getChildFile ("tune.mid"), { { 0.5, 0.25, 69 }, { 1.0, 0.5, 81 } }));
    const auto synth = quoted (MXO_TEST_PLUGIN_SYNTH);
    const auto session = writeSession (R"({ "sampleRate": 48000, "blockSize": 256, "seconds": 2, "tracks": [
        { "name": "Pattern", "plugin": )" + synth + R"(, "midi": {} },
        { "name": "File", "plugin": )" + synth + R"(, "midi": { "type": "file", "path": "tune.mid" }, "output": "file.wav" },
        { "name": "Silent", "plugin": )" + synth + R"( } ] })");

    const auto report = reportOf (session);
    ASSERT_TRUE (report.isObject());
    const auto& pattern = report["tracks"][0];
    const auto& file = report["tracks"][1];
    const auto& silent = report["tracks"][2];

    // The synth plays a sine of 0.25 times the velocity; at 48 kHz its samples come within
    // 0.01 dB of its peak.
    const auto peakDb = 20.0 * std::log10 (0.25 * 100.0 / 127.0);
    EXPECT_EQ ((int) pattern["midiInNotes"], 8); // 2 s at 120 BPM, a note every half beat
    EXPECT_NEAR ((double) pattern["outputPeakDb"], peakDb, 0.01);
    // Held half of each step: the RMS of the sine over half the time. Each note is 6000 samples,
    // 32.7 cycles of middle C: the part cycle moves it less than 0.1 dB.
    EXPECT_NEAR ((double) pattern["outputRmsDb"], peakDb - 20.0 * std::log10 (2.0), 0.1);
    // The synth produces no MIDI: nothing comes back and no notes are named.
    EXPECT_EQ ((int) pattern["midiOutNotes"], 0);
    EXPECT_FALSE (pattern.hasProperty ("midiOutLowestNote"));
    EXPECT_FALSE (pattern.hasProperty ("midiOutFirstNoteSample"));

    EXPECT_EQ ((int) file["midiInNotes"], 2);
    EXPECT_NEAR ((double) file["outputPeakDb"], peakDb, 0.01);
    // The file's first note starts half a beat in at its own 60 BPM: at 0.5 s. The voice starts
    // at phase 0, so its first sample is 0 and the sound begins one sample later.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (folder.getChildFile ("file.wav").createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> output (1, (int) reader->lengthInSamples);
    reader->read (&output, 0, output.getNumSamples(), 0, true, false);
    int firstSound = 0;
    while (firstSound < output.getNumSamples() && output.getSample (0, firstSound) == 0.0f)
        ++firstSound;
    EXPECT_EQ (firstSound, 24001);

    EXPECT_EQ ((double) silent["outputPeakDb"], -200.0);
    EXPECT_EQ ((int) silent["midiInNotes"], 0);
    EXPECT_EQ ((int) silent["midiOutNotes"], 0);
}

// A track's "midi" is read as strictly as its source, each error naming the field by its path.
TEST_F (MixoraHost, ATracksMidiIsReadStrictlyNamingTheField)
{
    ASSERT_TRUE (folder.getChildFile ("text.mid").replaceWithText ("not a MIDI file"));
    ASSERT_TRUE (writeMidi (folder.getChildFile ("empty.mid"), {}));
    const auto inFolder = [this] (const char* name) { return folder.getChildFile (name).getFullPathName(); };

    const struct
    {
        const char* midi; // of the second track
        juce::String message;
    } cases[] = {
        { R"({ "note": 60 })", "tracks[1].midi.note: unknown key (a pattern has type, notes, stepBeats, gateBeats, startBeats, velocity, channel)" },
        { R"({ "type": "file", "path": "text.mid", "notes": [ 60 ] })", "tracks[1].midi.notes: unknown key (a MIDI file has type, path)" },
        { R"({ "notes": [ 60, 64, 128 ] })", "tracks[1].midi.notes[2]: must be a note number, a whole number 0 to 127, not 128" },
        { R"({ "notes": [ 60.5 ] })", "tracks[1].midi.notes[0]: must be a note number, a whole number 0 to 127, not 60.5" },
        { R"({ "notes": [] })", "tracks[1].midi.notes: must be a non-empty list of note numbers 0 to 127, not []" },
        { R"({ "notes": 60 })", "tracks[1].midi.notes: must be a non-empty list of note numbers 0 to 127, not 60" },
        { R"({ "stepBeats": 0.25, "gateBeats": 0.5 })", "tracks[1].midi.gateBeats: must be above 0 and at most stepBeats (0.25), not 0.5" },
        { R"({ "gateBeats": 0.75 })", "tracks[1].midi.gateBeats: must be above 0 and at most stepBeats (0.5), not 0.75" },
        { R"({ "stepBeats": 0 })", "tracks[1].midi.stepBeats: must be above 0 and at most 64, not 0" },
        { R"({ "startBeats": 1025 })", "tracks[1].midi.startBeats: must be 0 to 1024, not 1025" },
        { R"({ "velocity": 0 })", "tracks[1].midi.velocity: must be 1 to 127, not 0" },
        { R"({ "channel": 17 })", "tracks[1].midi.channel: must be 1 to 16, not 17" },
        { R"({ "type": "arpeggio" })", "tracks[1].midi.type: MIDI \"type\" must be \"pattern\" or \"file\", not \"arpeggio\"" },
        { R"({ "type": "file" })", "tracks[1].midi.path: missing" },
        { R"("pattern")", "tracks[1].midi: must be an object, not \"pattern\"" },
        { R"({ "type": "file", "path": "text.mid" })",
          "tracks[1].midi.path: the MIDI file " + inFolder ("text.mid") + " does not read as a Standard MIDI File" },
        { R"({ "type": "file", "path": "empty.mid" })", "tracks[1].midi.path: the MIDI file " + inFolder ("empty.mid") + " holds no note" },
        { R"({ "type": "file", "path": "missing.mid" })", "tracks[1].midi.path: no MIDI file at " + inFolder ("missing.mid") },
        // An hour of a note every thousandth of a beat, 7.2 million notes, would be kept in memory.
        { R"({ "stepBeats": 0.001 })", "tracks[1].midi.stepBeats: the pattern would play 72000" },
    };

    const auto synth = quoted (MXO_TEST_PLUGIN_SYNTH);
    for (const auto& c : cases)
    {
        const auto session = writeSession (R"({ "seconds": 3600, "tracks": [ { "name": "Lead", "plugin": )" + synth
                                           + R"(, "output": "lead.wav" }, { "name": "Keys", "plugin": )" + synth + R"(, "midi": )"
                                           + c.midi + " } ] }");
        const auto run = runHost ({ session.getFullPathName(), "--fast" });
        EXPECT_EQ (run.exitCode, 1) << c.midi << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << c.message << "\n" << run.output;
        EXPECT_FALSE (folder.getChildFile ("lead.wav").exists()) << c.midi; // found before anything ran
    }
}

TEST_F (MixoraHost, RunsBothVariantsChangesAParameterAndRestoresState)
{
    const auto session = writeSession (R"({
      "sampleRate": 48000, "blockSize": 256, "seconds": 5,
      "tracks": [
        { "name": "Bass", "plugin": )" + quoted (MXO_FENLO_BUNDLE) + R"(,
          "source": { "type": "sine", "frequency": 110, "levelDb": -12 },
          "measureFromSeconds": 2.0, "output": "bass.wav",
          "changes": [ { "atSeconds": 1.0, "parameter": "Trim", "value": "6" } ],
          "saveRestore": true },
        { "name": "Keys", "plugin": )" + quoted (MXO_FENLO_INSTRUMENT_BUNDLE) + R"(,
          "source": { "type": "silence" }, "saveRestore": true }
      ] })");

    const auto report = reportOf (session);
    ASSERT_TRUE (report.isObject());
    const auto& bass = report["tracks"][0];
    const auto& keys = report["tracks"][1];

    EXPECT_EQ (bass["plugin"].toString(), "Brevant Fenlo");
    EXPECT_EQ ((int) bass["parameterCount"], 87);
    EXPECT_EQ ((int) bass["latencySamples"], 0);
    EXPECT_NEAR ((double) bass["outputRmsDb"] - (double) bass["inputRmsDb"], 6.0, 0.05);
    EXPECT_TRUE ((bool) bass["stateRestored"]);
    EXPECT_TRUE (folder.getChildFile ("bass.wav").getSize() > 48000 * 5 * 2 * 4);

    EXPECT_EQ (keys["plugin"].toString(), "Brevant Fenlo Instrument");
    EXPECT_EQ ((double) keys["outputPeakDb"], -200.0); // no hosted instrument: silence
    EXPECT_TRUE ((bool) keys["stateRestored"]);
}

// A MIDI track in real time, as a workstation plays it: Brevant Fenlo MIDI rewrites a pattern
// (an octave up, quantised to sixteenths, which delays the track by half a sixteenth at the play
// head's 120 BPM) and is one of the Vorta's tracks; the instrument track plays the pattern on the
// plug-in it hosts.
TEST_F (MixoraHost, TheMidiFenloRewritesAPatternAsAVortasTrackAndTheInstrumentPlaysItsHostedSynth)
{
    const auto session = writeSession (R"({
      "sampleRate": 48000, "blockSize": 512, "seconds": 3,
      "tracks": [
        { "name": "Master", "plugin": )" + quoted (MXO_VORTA_BUNDLE) + R"(, "source": { "type": "silence" } },
        { "name": "Arp", "plugin": )" + quoted (MXO_FENLO_MIDI_BUNDLE) + R"(,
          "midi": { "notes": [60, 64, 67], "stepBeats": 0.5, "startBeats": 0.1 },
          "parameters": { "transpose": "12", "quantise": "1/16", "quantiseStrength": "1" } },
        { "name": "Keys", "plugin": )" + quoted (MXO_FENLO_INSTRUMENT_BUNDLE) + R"(, "source": { "type": "silence" },
          "hostedPlugins": [ )" + quoted (MXO_TEST_PLUGIN_SYNTH) + R"( ],
          "midi": { "notes": [48] }, "measureFromSeconds": 1.0 }
      ] })");

    const auto reportFile = folder.getChildFile ("report.json");
    const auto run = runHost ({ session.getFullPathName(), "--report", reportFile.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto report = mxo::json::parse (reportFile.loadFileAsString()).value_or (juce::var());
    const auto& arp = report["tracks"][1];
    const auto& keys = report["tracks"][2];

    EXPECT_EQ (arp["plugin"].toString(), "Brevant Fenlo MIDI");
    EXPECT_EQ ((int) arp["latencySamples"], 3000); // half a sixteenth at 120 BPM and 48 kHz
    EXPECT_EQ ((int) arp["midiInNotes"], 12);       // 3 s, a note every half beat from 0.1 beat on
    EXPECT_EQ ((int) arp["midiOutNotes"], 12);
    EXPECT_EQ ((int) arp["midiOutLowestNote"], 72);
    EXPECT_EQ ((int) arp["midiOutHighestNote"], 79);
    // The first note, 2400 samples in, moves to the grid at 0 and waits out the look-ahead.
    EXPECT_EQ ((int) arp["midiOutFirstNoteSample"], 3000);

    EXPECT_EQ (keys["plugin"].toString(), "Brevant Fenlo Instrument");
    EXPECT_GT ((double) keys["outputPeakDb"], -20.0) << "the hosted synth plays";

    const auto log = folder.getChildFile ("state/Brevant/Vorta.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("(Arp) connected over")) << log;
    EXPECT_TRUE (log.contains ("(Keys) connected over")) << log;
}

// The demo's session, with its bundles taken from this build: it runs, the MIDI track's notes come
// back rewritten and the instrument plays the synth it hosts.
TEST_F (MixoraHost, TheDemoSessionRunsAndItsInstrumentPlays)
{
    auto json = mxo::json::parse (juce::File (MXO_HOST_SESSIONS_DIR).getChildFile ("demo.json").loadFileAsString());
    ASSERT_TRUE (json.has_value());
    const std::map<juce::String, juce::String> built {
        { "Brevant Vorta.vst3", MXO_VORTA_BUNDLE },
        { "Brevant Fenlo.vst3", MXO_FENLO_BUNDLE },
        { "Brevant Fenlo Instrument.vst3", MXO_FENLO_INSTRUMENT_BUNDLE },
        { "Brevant Fenlo MIDI.vst3", MXO_FENLO_MIDI_BUNDLE },
        { "Test Synth.vst3", MXO_TEST_PLUGIN_SYNTH },
    };
    const auto rebased = [&] (const juce::var& path) {
        const auto found = built.find (path.toString().fromLastOccurrenceOf ("/", false, false));
        EXPECT_NE (found, built.end()) << path.toString();
        return found != built.end() ? juce::var (found->second) : path;
    };
    for (auto& track : *(*json)["tracks"].getArray())
    {
        track.getDynamicObject()->setProperty ("plugin", rebased (track["plugin"]));
        if (auto* hosted = track["hostedPlugins"].getArray())
            for (auto& bundle : *hosted)
                bundle = rebased (bundle);
    }
    const auto session = writeSession (juce::JSON::toString (*json));
    const auto reportFile = folder.getChildFile ("report.json");
    const auto run = runHost ({ session.getFullPathName(), "--report", reportFile.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto report = mxo::json::parse (reportFile.loadFileAsString()).value_or (juce::var());

    std::map<juce::String, juce::var> tracks;
    for (const auto& track : *report["tracks"].getArray())
        tracks[track["name"].toString()] = track;
    EXPECT_EQ ((int) tracks["Arp"]["midiOutNotes"], (int) tracks["Arp"]["midiInNotes"]);
    EXPECT_GT ((int) tracks["Arp"]["midiOutNotes"], 0);
    EXPECT_EQ ((int) tracks["Arp"]["latencySamples"], 3000);
    EXPECT_GT ((double) tracks["Keys"]["outputPeakDb"], -20.0);
    EXPECT_GT ((int) tracks["Keys"]["midiInNotes"], 0);
}

TEST_F (MixoraHost, HostedPluginsAreForFenlosOnlyAndMustExist)
{
    struct Case
    {
        juce::String plugin, hosted, error;
    };
    const Case cases[] = {
        { MXO_VORTA_BUNDLE, "[ " + quoted (MXO_TEST_PLUGIN_SYNTH) + " ]",
          "tracks[0].hostedPlugins: only Brevant Fenlo and Brevant Fenlo Instrument host plug-ins, not Brevant Vorta" },
        { MXO_FENLO_BUNDLE, "[ \"missing.vst3\" ]", "tracks[0].hostedPlugins: no plug-in in " },
        { MXO_FENLO_BUNDLE, "\"one.vst3\"", "tracks[0].hostedPlugins: must be a list of up to 5 VST3 bundles" },
        { MXO_FENLO_BUNDLE, "[ 1 ]", "tracks[0].hostedPlugins[0]: must be the path of a VST3 bundle, not 1" },
    };
    for (const auto& c : cases)
    {
        const auto session = writeSession (R"({ "seconds": 0.1, "tracks": [ { "name": "T", "plugin": )" + quoted (c.plugin)
                                           + R"(, "hostedPlugins": )" + c.hosted + " } ] }");
        const auto run = runHost ({ session.getFullPathName(), "--fast" });
        EXPECT_NE (run.exitCode, 0) << c.hosted;
        EXPECT_TRUE (run.output.contains (c.error)) << run.output;
    }
}

TEST_F (MixoraHost, BandParametersChangeTheSoundOfATrack)
{
    const auto session = writeSession (R"({
      "sampleRate": 48000, "blockSize": 256, "seconds": 2,
      "tracks": [
        { "name": "Lead", "plugin": )" + quoted (MXO_FENLO_BUNDLE) + R"(,
          "source": { "type": "sine", "frequency": 1000, "levelDb": -12 },
          "measureFromSeconds": 1.0,
          "changes": [ { "atSeconds": 0.25, "parameter": "Band 1 type", "value": "Bell" },
                       { "atSeconds": 0.25, "parameter": "Band 1 frequency", "value": "1000" },
                       { "atSeconds": 0.25, "parameter": "Band 1 Q", "value": "2" },
                       { "atSeconds": 0.25, "parameter": "Band 1 gain", "value": "-9" } ] }
      ] })");

    const auto report = reportOf (session);
    ASSERT_TRUE (report.isObject());
    const auto& lead = report["tracks"][0];
    EXPECT_NEAR ((double) lead["outputRmsDb"] - (double) lead["inputRmsDb"], -9.0, 0.05);
}

TEST_F (MixoraHost, LoadsAVortaBesideFenlosAndUnloadsEverythingCleanly)
{
    const auto session = writeSession (R"({
      "sampleRate": 48000, "blockSize": 512, "seconds": 2,
      "tracks": [
        { "name": "Master", "plugin": )" + quoted (MXO_VORTA_BUNDLE) + R"(, "source": { "type": "noise", "levelDb": -10 } },
        { "name": "Kick", "plugin": )" + quoted (MXO_FENLO_BUNDLE) + R"(, "source": { "type": "pulse" } },
        { "name": "Keys", "plugin": )" + quoted (MXO_FENLO_INSTRUMENT_BUNDLE) + R"(, "source": { "type": "silence" } }
      ] })");

    const auto report = reportOf (session);
    ASSERT_TRUE (report.isObject());
    const auto& master = report["tracks"][0];
    EXPECT_EQ (master["plugin"].toString(), "Brevant Vorta");
    EXPECT_EQ ((double) master["outputRmsDb"], (double) master["inputRmsDb"]); // passed through unchanged
    EXPECT_EQ ((double) master["outputPeakDb"], (double) master["inputPeakDb"]);

    const auto log = folder.getChildFile ("state/Brevant/Vorta.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("is this project's active Vorta")) << log;
    EXPECT_TRUE (log.contains ("closed")) << log;
    // The Vorta took its announcement with it.
    EXPECT_EQ (folder.getChildFile ("support/Runtime/vortas").getNumberOfChildFiles (juce::File::findFiles, "*.json"), 0);

    // The other order unloads the Vorta's bundle last, after the Fenlo that used its in-process
    // port: what the Vorta's image keeps for the process's lifetime is no leak (this build's leak
    // checker would end the run with an error).
    const auto reversed = writeSession (R"({
      "sampleRate": 48000, "blockSize": 512, "seconds": 1,
      "tracks": [
        { "name": "Kick", "plugin": )" + quoted (MXO_FENLO_BUNDLE) + R"(, "source": { "type": "pulse" } },
        { "name": "Master", "plugin": )" + quoted (MXO_VORTA_BUNDLE) + R"(, "source": { "type": "noise", "levelDb": -10 } }
      ] })");
    const auto second = runHost ({ reversed.getFullPathName(), "--fast" });
    EXPECT_EQ (second.exitCode, 0) << second.output;
}

TEST_F (MixoraHost, FenlosOfTwoProcessesConnectToOneVorta)
{
    const auto fenlo = [] (const char* name) {
        return juce::String (R"({ "name": ")") + name + R"(", "plugin": )" + quoted (MXO_FENLO_BUNDLE)
               + R"(, "source": { "type": "sine", "frequency": 220, "levelDb": -18 } })";
    };
    const auto first = folder.getChildFile ("first.json");
    const auto second = folder.getChildFile ("second.json");
    first.replaceWithText (R"({ "seconds": 7, "tracks": [ { "name": "Master", "plugin": )" + quoted (MXO_VORTA_BUNDLE)
                           + R"( }, )" + fenlo ("Kick") + "," + fenlo ("Snare") + "," + fenlo ("Bass") + "," + fenlo ("Keys")
                           + "] }");
    second.replaceWithText (R"({ "seconds": 4, "tracks": [ )" + fenlo ("Vox") + "," + fenlo ("Guitar") + "] }");

    // The first process serves; the second starts once the Vorta has announced itself.
    juce::ChildProcess serving;
    ASSERT_TRUE (serving.start (juce::StringArray { MXO_HOST_PROGRAM, first.getFullPathName() },
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto vortas = folder.getChildFile ("support/Runtime/vortas");
    EXPECT_TRUE (mxo::test::waitUntil ([&] { return vortas.getNumberOfChildFiles (juce::File::findFiles, "*.json") > 0; }, 30000));
    const auto run = runHost ({ second.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    const auto servingOutput = serving.readAllProcessOutput();
    ASSERT_TRUE (serving.waitForProcessToFinish (60000));
    EXPECT_EQ (serving.getExitCode(), 0u) << servingOutput;

    const auto log = folder.getChildFile ("state/Brevant/Vorta.log").loadFileAsString();
    juce::StringArray connected;
    for (const auto& line : juce::StringArray::fromLines (log))
        if (line.contains ("connected over"))
            connected.add (line.fromFirstOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (")", false, false));
    connected.sort (false);
    EXPECT_EQ (connected.joinIntoString (","), "Bass,Guitar,Keys,Kick,Snare,Vox") << log;
}

TEST_F (MixoraHost, AReopenedProjectReconnectsEveryTrackWithItsIdentityAndSettings)
{
    const auto fenlo = [] (const char* name, const char* trim) {
        return juce::String (R"({ "name": ")") + name + R"(", "plugin": )" + quoted (MXO_FENLO_BUNDLE)
               + R"(, "source": { "type": "sine", "frequency": 330, "levelDb": -18 }, "measureFromSeconds": 1.0)"
               + (trim != nullptr ? juce::String (R"(, "parameters": { "Trim": ")") + trim + "\" }" : juce::String()) + " }";
    };
    const auto session = [&] (bool withTrims) {
        return R"({ "seconds": 3, "tracks": [ { "name": "Master", "plugin": )" + quoted (MXO_VORTA_BUNDLE) + " }, "
               + fenlo ("Kick", withTrims ? "3" : nullptr) + "," + fenlo ("Snare", withTrims ? "-2" : nullptr) + ","
               + fenlo ("Bass", withTrims ? "5" : nullptr) + "," + fenlo ("Keys", withTrims ? "-4" : nullptr) + "] }";
    };
    const auto first = folder.getChildFile ("first.json");
    const auto reopened = folder.getChildFile ("reopened.json");
    first.replaceWithText (session (true));
    reopened.replaceWithText (session (false)); // the settings come from the saved states only
    const auto states = folder.getChildFile ("states.json");
    const auto report = folder.getChildFile ("report.json");

    // What the Vorta's log of one run names: its own id and the connected Fenlos by track.
    const auto connections = [] (const juce::File& log) {
        std::map<juce::String, juce::String> idsByTrack;
        juce::String vortaId;
        for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
        {
            if (line.contains ("is this project's active Vorta"))
                vortaId = line.fromFirstOccurrenceOf ("] Vorta ", false, false).upToFirstOccurrenceOf (" ", false, false);
            if (line.contains ("connected over"))
                idsByTrack[line.fromFirstOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (")", false, false)] =
                    line.fromFirstOccurrenceOf ("Fenlo ", false, false).upToFirstOccurrenceOf (" ", false, false);
        }
        return std::make_pair (vortaId, idsByTrack);
    };

    ::setenv ("XDG_STATE_HOME", folder.getChildFile ("state-first").getFullPathName().toRawUTF8(), 1);
    auto run = runHost ({ first.getFullPathName(), "--save-states", states.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto before = connections (folder.getChildFile ("state-first/Brevant/Vorta.log"));

    ::setenv ("XDG_STATE_HOME", folder.getChildFile ("state-reopened").getFullPathName().toRawUTF8(), 1);
    run = runHost ({ reopened.getFullPathName(), "--restore-states", states.getFullPathName(), "--report", report.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto after = connections (folder.getChildFile ("state-reopened/Brevant/Vorta.log"));

    ASSERT_EQ (before.second.size(), 4u);
    EXPECT_EQ (after.first, before.first);   // the Vorta took its saved identity
    EXPECT_EQ (after.second, before.second); // every track reconnected under its saved identity

    const auto parsed = mxo::json::parse (report.loadFileAsString());
    ASSERT_TRUE (parsed.has_value());
    const std::map<juce::String, double> trims { { "Kick", 3.0 }, { "Snare", -2.0 }, { "Bass", 5.0 }, { "Keys", -4.0 } };
    for (const auto& track : *(*parsed)["tracks"].getArray())
    {
        if (const auto it = trims.find (track["name"].toString()); it != trims.end())
        {
            EXPECT_NEAR ((double) track["outputRmsDb"] - (double) track["inputRmsDb"], it->second, 0.05) << it->first;
        }
    }
}

// The parameter values a saved state holds, by id, read from a states file of --save-states.
static std::map<juce::String, double> savedParameters (const juce::File& states, const juce::String& track)
{
    std::map<juce::String, double> values;
    const auto parsed = mxo::json::parse (states.loadFileAsString());
    if (const auto* list = parsed.has_value() ? (*parsed)["tracks"].getArray() : nullptr)
        for (const auto& entry : *list)
            if (entry["name"].toString() == track)
            {
                // JUCE's VST3 hosting keeps the component's own chunk, in base64, inside its XML.
                juce::MemoryBlock hosted, component;
                hosted.fromBase64Encoding (entry["state"].toString());
                const auto outer = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize());
                const auto* componentText = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr;
                if (componentText == nullptr || ! component.fromBase64Encoding (componentText->getAllSubText()))
                    return values;
                if (const auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize()))
                    if (const auto* tree = xml->getChildByName ("PARAMETERS"))
                        for (const auto* p : tree->getChildIterator())
                            values[p->getStringAttribute ("id")] = p->getDoubleAttribute ("value");
            }
    return values;
}

// A Q is shown to two decimals, but a fresh band's 1/sqrt 2 and a value the host sets between the
// steps are kept as they are: the step shapes the display, not the value.
TEST_F (MixoraHost, ParameterValuesKeepTheirExactValueBetweenTheSteps)
{
    // The normalised value of Q 1.2345 on its range, 0.3 to 12 with 1 at the centre.
    const auto skew = std::log (0.5) / std::log ((1.0 - 0.3) / (12.0 - 0.3));
    const auto normalised = std::pow ((1.2345 - 0.3) / (12.0 - 0.3), skew);
    const auto session = writeSession (R"({ "seconds": 0.5, "tracks": [ { "name": "Lead", "plugin": )" + quoted (MXO_FENLO_BUNDLE)
                                       + R"(, "parameters": { "b2_q": )" + juce::String (normalised, 9) + " } } ] }");
    const auto states = folder.getChildFile ("states.json");
    const auto run = runHost ({ session.getFullPathName(), "--fast", "--save-states", states.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto values = savedParameters (states, "Lead");
    ASSERT_EQ (values.count ("b1_q"), 1u);
    EXPECT_FLOAT_EQ ((float) values.at ("b1_q"), 0.70710677f);
    EXPECT_NEAR (values.at ("b2_q"), 1.2345, 1.0e-5);
}

// A session's "parameters" turn every module of a Fenlo on, as a scale run does: eight bands with
// two dynamic bells, each switched module, the saturation's character and the reverb's decay. The
// chain then changes the sound, unlike the same settings bypassed, and the saved state holds them.
TEST_F (MixoraHost, ASessionsParametersTurnEveryModuleOfAFenloOn)
{
    const std::vector<std::pair<const char*, const char*>> everyModuleOn {
        { "b1_type", "High-pass" }, { "b1_slope", "24 dB/oct" }, { "b2_type", "Low shelf" }, { "b2_gain", "2" },
        { "b3_type", "Bell" }, { "b3_gain", "-4" }, { "b3_dyn", "On" }, { "b3_thresh", "-30" },
        { "b4_type", "Bell" }, { "b4_gain", "-2" }, { "b5_type", "Bell" }, { "b5_gain", "2" },
        { "b6_type", "Bell" }, { "b6_gain", "-3" }, { "b6_dyn", "On" }, { "b6_thresh", "-35" },
        { "b7_type", "High shelf" }, { "b7_gain", "2" }, { "b8_type", "Low-pass" }, { "b8_freq", "18000" },
        { "comp_on", "On" }, { "comp_thresh", "-24" }, { "trans_on", "On" }, { "trans_attack", "30" },
        { "sat_on", "On" }, { "sat_char", "Tube" }, { "sat_drive", "6" }, { "width_on", "On" }, { "width_mono", "120" },
        { "verb_on", "On" }, { "verb_decay", "4" }, { "verb_mix", "20" },
    };
    juce::StringArray values;
    for (const auto& [id, value] : everyModuleOn)
        values.add (quoted (id) + ": " + quoted (value));
    const auto track = [&] (const char* name, bool bypassed) {
        return R"({ "name": ")" + juce::String (name) + R"(", "plugin": )" + quoted (MXO_FENLO_BUNDLE)
               + R"(, "source": { "type": "noise", "levelDb": -18 }, "measureFromSeconds": 0.5, "parameters": { )"
               + values.joinIntoString (", ") + (bypassed ? R"(, "bypass": "On" })" : " }") + " }";
    };
    const auto session = writeSession (R"({ "seconds": 1, "tracks": [ )" + track ("On", false) + ", " + track ("Bypassed", true) + " ] }");
    const auto states = folder.getChildFile ("states.json");
    const auto report = reportOf (session, { "--save-states", states.getFullPathName() });
    ASSERT_TRUE (report.isObject());

    const auto gainDb = [] (const juce::var& t) { return (double) t["outputRmsDb"] - (double) t["inputRmsDb"]; };
    EXPECT_NEAR (gainDb (report["tracks"][1]), 0.0, 0.01) << "bypassed";
    EXPECT_GT (std::abs (gainDb (report["tracks"][0]) - gainDb (report["tracks"][1])), 1.0);
    EXPECT_EQ ((juce::int64) report["tracks"][0]["outputNonFiniteSamples"], 0);

    const auto saved = savedParameters (states, "On");
    const std::map<juce::String, double> expected {
        { "b1_type", 1 }, { "b1_slope", 2 }, { "b2_type", 4 }, { "b3_type", 3 }, { "b3_dyn", 1 }, { "b4_type", 3 },
        { "b5_type", 3 }, { "b6_type", 3 }, { "b6_dyn", 1 }, { "b7_type", 5 }, { "b8_type", 2 }, { "comp_on", 1 },
        { "trans_on", 1 }, { "sat_on", 1 }, { "sat_char", 1 }, { "width_on", 1 }, { "width_mono", 120 }, { "verb_on", 1 },
        { "verb_decay", 4 }, { "bypass", 0 },
    };
    for (const auto& [id, value] : expected)
    {
        ASSERT_EQ (saved.count (id), 1u) << id;
        EXPECT_NEAR (saved.at (id), value, 1.0e-4) << id;
    }
}

// The report's timing: the audio rendered, and the CPU time of the process, of which the audio
// thread's and the message thread's are parts.
TEST_F (MixoraHost, TheReportSaysWhatTheRunCost)
{
    const auto session = writeSession (R"({ "seconds": 0.5, "tracks": [ { "name": "Lead", "plugin": )" + quoted (MXO_FENLO_BUNDLE)
                                       + R"(, "source": { "type": "noise" } } ] })");
    const auto report = reportOf (session);
    ASSERT_TRUE (report.isObject());
    const auto& timing = report["timing"];
    EXPECT_EQ ((double) timing["audioSeconds"], 0.5);
    EXPECT_GT ((double) timing["wallSeconds"], 0.0);
    EXPECT_GT ((double) timing["audioThreadCpuSeconds"], 0.0);
    // The process's time covers the audio thread's (the message thread's is read over the whole
    // run, a little longer); the two clocks may part by their granularity.
    EXPECT_GE ((double) timing["cpuSeconds"] + 0.001, (double) timing["audioThreadCpuSeconds"]);
    EXPECT_GE ((double) timing["messageThreadCpuSeconds"], 0.0);
    EXPECT_TRUE (timing["threadCpuSeconds"].isObject());
}

TEST_F (MixoraHost, BadArgumentsAndBundlesEndWithAMessageAndAnError)
{
    const struct { juce::StringArray arguments; int exitCode; const char* message; } cases[] = {
        { {}, 2, "usage" },
        { { "--no-such-flag" }, 2, "usage" },
        { { "/nonexistent/session.json" }, 1, "no session file" },
    };
    for (const auto& c : cases)
    {
        const auto run = runHost (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    }

    const auto missing = writeSession (R"({ "tracks": [ { "name": "X", "plugin": "/nonexistent/Nothing.vst3" } ] })");
    auto run = runHost ({ missing.getFullPathName(), "--fast" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("no plug-in bundle")) << run.output;

    const auto notJson = writeSession ("{ tracks: ");
    run = runHost ({ notJson.getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("not a JSON object")) << run.output;

    const auto noFile = writeSession (R"({ "tracks": [ { "name": "X", "plugin": )" + quoted (MXO_FENLO_BUNDLE)
                                      + R"(, "source": { "type": "wav", "path": "missing.wav" } } ] })");
    run = runHost ({ noFile.getFullPathName(), "--fast" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("cannot read the WAV file")) << run.output;
}

// A session names a parameter by its id, by the number JUCE's VST3 wrapper publishes for that id,
// or by its name, in "parameters" and in "changes" alike. Each row is one track of one session.
TEST_F (MixoraHost, ParametersAreFoundByIdVst3NumberOrName)
{
    const struct
    {
        const char* track;
        bool during; // as "changes" at 0.25 s, else as "parameters" before the run
        std::vector<std::pair<juce::String, juce::String>> values;
        double gainDb; // output RMS over input RMS, a 1 kHz sine
    } cases[] = {
        { "IdBefore", false, { { "trim", "6" } }, 6.0 },
        // 3568674 is JUCE's VST3 ParamID for "trim": its String::hashCode, top bit cleared.
        { "NumberBefore", false, { { "3568674", "4" } }, 4.0 },
        { "NameBefore", false, { { "Trim", "-3" } }, -3.0 },
        { "IdDuring", true, { { "trim", "5" } }, 5.0 },
        { "NameDuring", true, { { "Trim", "-4" } }, -4.0 },
        { "BandIdsBefore", false, { { "b1_type", "Bell" }, { "b1_freq", "1000" }, { "b1_q", "2" }, { "b1_gain", "-9" } }, -9.0 },
        { "BandIdsDuring", true, { { "b1_type", "Bell" }, { "b1_freq", "1000" }, { "b1_q", "2" }, { "b1_gain", "-7" } }, -7.0 },
    };

    juce::StringArray tracks;
    for (const auto& c : cases)
    {
        juce::StringArray values;
        for (const auto& [key, value] : c.values)
            values.add (c.during ? R"({ "atSeconds": 0.25, "parameter": )" + quoted (key) + R"(, "value": )" + quoted (value) + " }"
                                 : quoted (key) + ": " + quoted (value));
        tracks.add (R"({ "name": ")" + juce::String (c.track) + R"(", "plugin": )" + quoted (MXO_FENLO_BUNDLE)
                    + R"(, "source": { "type": "sine", "frequency": 1000, "levelDb": -12 }, "measureFromSeconds": 1.0, )"
                    + (c.during ? R"("changes": [ )" + values.joinIntoString (", ") + " ]"
                                : R"("parameters": { )" + values.joinIntoString (", ") + " }")
                    + " }");
    }
    const auto session = writeSession (R"({ "sampleRate": 48000, "blockSize": 256, "seconds": 2, "tracks": [ )"
                                       + tracks.joinIntoString (", ") + " ] }");

    const auto report = reportOf (session);
    ASSERT_TRUE (report.isObject());
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& track = report["tracks"][(int) i];
        ASSERT_EQ (track["name"].toString(), cases[i].track);
        // 0.05 dB: the trim and the band gain land within their 0.01 dB steps, and a settled
        // 1 kHz bell at 1 kHz is its gain within a few thousandths of a dB.
        EXPECT_NEAR ((double) track["outputRmsDb"] - (double) track["inputRmsDb"], cases[i].gainDb, 0.05) << cases[i].track;
    }
}

// A WAV file source loops by default; "afterEnd" makes its track fall silent or stop at the file's
// end. The file is 0.5 s of a 1 kHz sine; the session runs 1.5 s and measures from 0.75 s on.
TEST_F (MixoraHost, AWavSourceLoopsFallsSilentOrStopsAtTheFilesEnd)
{
    constexpr double rate = 48000.0;
    constexpr int fileSamples = 24000; // not a whole number of 512-sample blocks: a stop ends mid-block
    ASSERT_TRUE (writeSine (folder.getChildFile ("sine.wav"), rate, fileSamples));

    const auto sineRmsDb = 20.0 * std::log10 (0.25 / std::sqrt (2.0)); // -15.05 dBFS
    const struct
    {
        const char* track;
        const char* afterEnd; // nullptr: the key left out
        int outputSamples;    // written to the track's output file
        bool signalAfterEnd;  // in the output after the file's end
    } cases[] = {
        { "Default", nullptr, 72000, true },
        { "Loop", "loop", 72000, true },
        { "Silence", "silence", 72000, false },
        { "Stop", "stop", fileSamples, false },
    };

    juce::StringArray tracks;
    for (const auto& c : cases)
        tracks.add (R"({ "name": ")" + juce::String (c.track) + R"(", "plugin": )" + quoted (MXO_FENLO_BUNDLE)
                    + R"(, "source": { "type": "wav", "path": "sine.wav")"
                    + (c.afterEnd != nullptr ? juce::String (R"(, "afterEnd": ")") + c.afterEnd + "\"" : juce::String())
                    + R"( }, "output": ")" + c.track + R"(.wav", "measureFromSeconds": 0.75 })");
    const auto session = writeSession (R"({ "sampleRate": 48000, "blockSize": 512, "seconds": 1.5, "tracks": [ )"
                                       + tracks.joinIntoString (", ") + " ] }");

    const auto report = reportOf (session);
    ASSERT_TRUE (report.isObject());

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto& track = report["tracks"][(int) i];
        ASSERT_EQ (track["name"].toString(), c.track);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (folder.getChildFile (juce::String (c.track) + ".wav").createInputStream().release(), true));
        ASSERT_NE (reader, nullptr) << c.track;
        EXPECT_EQ (reader->lengthInSamples, c.outputSamples) << c.track;

        // The output after the file's end, from the file's own samples on.
        const auto afterEnd = (int) reader->lengthInSamples - fileSamples;
        if (afterEnd > 0)
        {
            juce::AudioBuffer<float> tail ((int) reader->numChannels, afterEnd);
            reader->read (&tail, 0, afterEnd, fileSamples, true, true);
            const auto tailRmsDb = juce::Decibels::gainToDecibels (tail.getRMSLevel (0, 0, afterEnd), -200.0f);
            if (c.signalAfterEnd)
                EXPECT_NEAR (tailRmsDb, sineRmsDb, 0.05) << c.track; // the Fenlo's neutral chain passes it unchanged
            else
                EXPECT_LT (tailRmsDb, -120.0f) << c.track;
        }

        // The report measures from 0.75 s: after the file's end.
        if (c.signalAfterEnd)
            EXPECT_NEAR ((double) track["inputRmsDb"], sineRmsDb, 0.05) << c.track;
        else
            EXPECT_EQ ((double) track["inputRmsDb"], -200.0) << c.track;
        if (std::string_view (c.track) == "Stop")
        {
            EXPECT_EQ ((double) track["outputRmsDb"], -200.0) << c.track; // nothing processed to measure
        }
    }

    const auto bad = writeSession (R"({ "tracks": [ { "name": "X", "plugin": )" + quoted (MXO_FENLO_BUNDLE)
                                   + R"(, "source": { "type": "wav", "path": "sine.wav", "afterEnd": "rewind" } } ] })");
    const auto refused = runHost ({ bad.getFullPathName(), "--fast" });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.output.contains ("\"afterEnd\"") && refused.output.contains ("rewind")) << refused.output;
}

// With --count-allocations every track reports the heap allocations its plug-in made on the audio
// thread inside processBlock, every call after its first. A run only reports at all once the
// counter has seen the audio thread allocate and seen each bundle allocate inside itself.
class MixoraHostAllocations : public MixoraHost
{
protected:
    // JUCE 7.0.5's VST3 wrapper copies a channel mapping of every input bus in each process
    // call, one allocation of our own bundles' single stereo input: the effect and the Vorta
    // make that many and no more; the instrument, without an input bus, makes none.
    static constexpr juce::int64 countedCalls = 2 * 48000 / 256 - 1; // 375 calls, the first not counted
    static juce::int64 wrapperAllocations (const juce::String& track) { return track == "Keys" ? 0 : countedCalls; }

    // Runs the session with the option and gives each track's count by track name.
    std::map<juce::String, juce::int64> countAllocations (const juce::String& tracks)
    {
        const auto session = writeSession (R"({ "sampleRate": 48000, "blockSize": 256, "seconds": 2, "tracks": [ )" + tracks + " ] }");
        std::map<juce::String, juce::int64> counts;
        lastReport = reportOf (session, { "--count-allocations" });
        if (const auto* list = lastReport["tracks"].getArray())
            for (const auto& track : *list)
            {
                EXPECT_TRUE (track.hasProperty ("audioThreadAllocations")) << track["name"].toString();
                counts[track["name"].toString()] = (juce::int64) track["audioThreadAllocations"];
            }
        return counts;
    }

    juce::var lastReport; // of the last run counted
};

// The Vorta comes first, as on a master bus that exists before the tracks.
static juce::String vortaFenloAndInstrument()
{
    return R"({ "name": "Master", "plugin": )" + quoted (MXO_VORTA_BUNDLE) + R"(, "source": { "type": "noise", "levelDb": -10 } },
    { "name": "Lead", "plugin": )" + quoted (MXO_FENLO_BUNDLE) + R"(, "source": { "type": "sine", "frequency": 440, "levelDb": -12 } },
    { "name": "Keys", "plugin": )" + quoted (MXO_FENLO_INSTRUMENT_BUNDLE) + R"(, "source": { "type": "silence" } })";
}

TEST_F (MixoraHostAllocations, TheBundlesAllocateOnlyWhatJucesWrapperDoesOnTheAudioThread)
{
    const auto counts = countAllocations (vortaFenloAndInstrument());
    ASSERT_EQ (counts.size(), 3u);
    for (const auto& [track, count] : counts)
        EXPECT_EQ (count, wrapperAllocations (track)) << track;

    // Without the option nothing is counted or reported.
    const auto session = writeSession (R"({ "seconds": 0.5, "tracks": [ )" + vortaFenloAndInstrument() + " ] }");
    const auto plain = runHost ({ session.getFullPathName(), "--fast", "--report", folder.getChildFile ("plain.json").getFullPathName() });
    ASSERT_EQ (plain.exitCode, 0) << plain.output;
    const auto report = mxo::json::parse (folder.getChildFile ("plain.json").loadFileAsString());
    ASSERT_TRUE (report.has_value());
    for (const auto& track : *(*report)["tracks"].getArray())
        EXPECT_FALSE (track.hasProperty ("audioThreadAllocations")) << track["name"].toString();
}

// Host-side parameter changes reach the plug-ins inside processBlock, as automation does.
TEST_F (MixoraHostAllocations, ParameterChangesAllocateNothingMoreOnTheAudioThread)
{
    const auto counts = countAllocations (R"({ "name": "Lead", "plugin": )" + quoted (MXO_FENLO_BUNDLE) + R"(,
          "source": { "type": "sine", "frequency": 440, "levelDb": -12 },
          "changes": [ { "atSeconds": 0.5, "parameter": "trim", "value": "3" },
                       { "atSeconds": 1.0, "parameter": "b2_type", "value": "Bell" },
                       { "atSeconds": 1.0, "parameter": "b2_gain", "value": "4" } ] },
        { "name": "Keys", "plugin": )" + quoted (MXO_FENLO_INSTRUMENT_BUNDLE) + R"(, "source": { "type": "silence" },
          "changes": [ { "atSeconds": 0.5, "parameter": "trim", "value": "3" } ] })");
    ASSERT_EQ (counts.size(), 2u);
    for (const auto& [track, count] : counts)
        EXPECT_EQ (count, wrapperAllocations (track)) << track;
}

// The notes a track plays reach its instrument without an allocation on the audio thread: they are
// rendered before the run and the track's buffer has room for its densest block. JUCE's VST3
// hosting grows its own list of events for the plug-in the first time it gets some (once, room
// for 8): each track's first notes come in its first block, which is not counted.
TEST_F (MixoraHostAllocations, MidiNotesAllocateNothingMoreOnTheAudioThread)
{
    ASSERT_TRUE (writeMidi (folder.getChildFile ("chords.mid"), { { 0.0, 0.5, 60 }, { 0.0, 0.5, 64 }, { 0.0, 0.5, 67 },
                                                                  { 1.0, 0.5, 62 }, { 1.0, 0.5, 65 }, { 1.0, 0.5, 69 } }));
    const auto counts = countAllocations (R"({ "name": "Keys", "plugin": )" + quoted (MXO_FENLO_INSTRUMENT_BUNDLE) + R"(,
          "source": { "type": "silence" }, "midi": { "notes": [ 60, 64, 67, 72 ], "stepBeats": 0.125 } },
        { "name": "Synth", "plugin": )" + quoted (MXO_TEST_PLUGIN_SYNTH) + R"(, "midi": { "type": "file", "path": "chords.mid" } })");
    ASSERT_EQ (counts.size(), 2u);
    // Neither has an input bus, whose channel mapping JUCE's wrapper copies in each call.
    for (const auto& [track, count] : counts)
        EXPECT_EQ (count, 0) << track;
    EXPECT_EQ ((int) lastReport["tracks"][0]["midiInNotes"], 32); // 2 s, 4 beats, 8 notes a beat
    EXPECT_EQ ((int) lastReport["tracks"][1]["midiInNotes"], 6);
}

// JUCE's WAV reader trusts the header: a file claiming 65,535 channels and a data chunk of nearly
// 4 GB kept mixora-host busy for as long as the header said. Every header is checked against the
// file before the reader sees it; each run is killed should it hang all the same.
TEST_F (MixoraHost, AWavFileWhoseHeaderDoesNotFitTheFileIsRefusedWithoutHanging)
{
    const struct
    {
        const char* riff;
        int channels, blockAlign;
        juce::uint32 dataChunkSize; // what the header says
        int dataBytes;              // what the file holds
        bool withFormat;
        const char* message;
    } cases[] = {
        { "RIFF", 65535, 4, 0xfffffff0u, 1012, true, "65535 channels" }, // 1,056 bytes in all
        { "RIFF", 2, 4, 100000, 400, true, "\"data\" chunk of 100000 bytes runs beyond the file's end" },
        { "RIFX", 2, 4, 400, 400, true, "not a RIFF WAVE file" },
        { "RIFF", 0, 0, 400, 400, true, "0 channels" },
        { "RIFF", 2, 3, 400, 400, true, "block align 3 does not fit 2 channels of 16 bits" },
        { "RIFF", 2, 4, 400, 400, false, "\"fmt \" chunk" },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        juce::MemoryOutputStream bytes;
        bytes.write (c.riff, 4);
        bytes.writeInt (4 + (c.withFormat ? 24 : 0) + 8 + c.dataBytes);
        bytes.write ("WAVE", 4);
        if (c.withFormat)
        {
            bytes.write ("fmt ", 4);
            bytes.writeInt (16);
            bytes.writeShort (1); // PCM
            bytes.writeShort ((short) c.channels);
            bytes.writeInt (48000);
            bytes.writeInt (48000 * c.blockAlign);
            bytes.writeShort ((short) c.blockAlign);
            bytes.writeShort (16);
        }
        bytes.write ("data", 4);
        bytes.writeInt ((int) c.dataChunkSize);
        bytes.writeRepeatedByte (0, (size_t) c.dataBytes);

        const auto wavFile = folder.getChildFile ("bad" + juce::String ((int) i) + ".wav");
        ASSERT_TRUE (wavFile.replaceWithData (bytes.getData(), bytes.getDataSize()));
        const auto session = writeSession (R"({ "seconds": 1, "tracks": [ { "name": "X", "plugin": )" + quoted (MXO_FENLO_BUNDLE)
                                           + R"(, "source": { "type": "wav", "path": )" + quoted (wavFile.getFileName()) + " } } ] }");
        const auto run = runHost ({ session.getFullPathName(), "--fast" }, 60000);
        EXPECT_EQ (run.exitCode, 1) << c.message << "\n" << run.output;
        EXPECT_TRUE (run.output.contains ("tracks[0].source.path: the WAV file " + wavFile.getFullPathName()))
            << c.message << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    }
}

// A session file is read strictly: a key mixora-host does not know, a value of the wrong type or
// out of range, and a change its plug-in cannot make end the run before it starts, with the
// field at fault by its path. LEAD is a track that would write its output.
TEST_F (MixoraHost, ASessionWithAnUnknownKeyAWrongTypeOrAValueOutOfRangeIsRefusedNamingTheField)
{
    const struct
    {
        const char* session;
        const char* message;
    } cases[] = {
        { R"({ "length": 2, "tracks": [ LEAD ] })", "length: unknown key (a session has sampleRate, blockSize, seconds" },
        { R"({ "ipcPreference": "socket", "tracks": [ LEAD ] })", "ipcPreference: unknown key" },
        { R"({ "tracks": [ LEAD, { "name": "Pad", "plugin": FENLO, "wav": "pad.wav" } ] })", "tracks[1].wav: unknown key" },
        { R"({ "sampleRate": "48000", "tracks": [ LEAD ] })", "sampleRate: must be a number, not \"48000\"" },
        { R"({ "sampleRate": 1000, "tracks": [ LEAD ] })", "sampleRate: must be 8000 to 384000 Hz, not 1000" },
        { R"({ "blockSize": 0, "tracks": [ LEAD ] })", "blockSize: must be 1 to 65536, not 0" },
        { R"({ "blockSize": 256.5, "tracks": [ LEAD ] })", "blockSize: must be a whole number" },
        { R"({ "seconds": 0, "tracks": [ LEAD ] })", "seconds: must be above 0" },
        { R"({ "realTime": "no", "tracks": [ LEAD ] })", "realTime: must be true or false" },
        { R"({ "tracks": [] })", "tracks: " },
        { R"({ "tracks": [ { "plugin": FENLO } ] })", "tracks[0].name: missing" },
        { R"({ "tracks": [ LEAD, LEAD ] })", "tracks[1].name: \"Lead\" is the name of tracks[0] too" },
        { R"({ "tracks": [ { "name": "A", "plugin": FENLO, "source": { "type": "square" } } ] })", "tracks[0].source.type: source \"type\" must be \"sine\", \"noise\", \"pulse\", \"silence\" or \"wav\", not \"square\"" },
        { R"({ "tracks": [ { "name": "A", "plugin": FENLO, "source": { "levelDb": 30 } } ] })", "tracks[0].source.levelDb: must be -200 to 24 dBFS" },
        { R"({ "tracks": [ { "name": "A", "plugin": FENLO, "source": { "frequency": 30000 } } ] })",
          "tracks[0].source.frequency: must be at most half the sample rate" },
        { R"({ "tracks": [ { "name": "A", "plugin": FENLO, "source": { "type": "sine", "path": "a.wav" } } ] })",
          "tracks[0].source.path: unknown key (a sine source has type, frequency, levelDb)" },
        { R"({ "seconds": 2, "tracks": [ { "name": "A", "plugin": FENLO, "measureFromSeconds": 3 } ] })",
          "tracks[0].measureFromSeconds: must be from 0 to before the session's end at 2 s, not 3" },
        { R"({ "tracks": [ { "name": "A", "plugin": FENLO, "saveRestore": 1 } ] })", "tracks[0].saveRestore: must be true or false" },
        { R"({ "tracks": [ { "name": "A", "plugin": FENLO, "parameters": { "Trim": 1.5 } } ] })",
          "tracks[0].parameters.Trim: must be a text the parameter reads or a normalised number 0 to 1, not 1.5" },
        { R"({ "seconds": 2, "tracks": [ { "name": "A", "plugin": FENLO, "changes": [ { "atSeconds": 2, "parameter": "Trim", "value": "3" } ] } ] })",
          "tracks[0].changes[0].atSeconds: must be from 0 to before the session's end at 2 s, not 2" },
        { R"({ "tracks": [ { "name": "A", "plugin": FENLO }, { "name": "B", "plugin": FENLO }, LEAD_WITH "changes": [ { "at": 1, "parameter": "Trim", "value": "3" } ] } ] })",
          "tracks[2].changes[0].at: unknown key (a change has atSeconds, parameter, value)" },
        { R"({ "tracks": [ LEAD_WITH "changes": [ { "atSeconds": 1, "parameter": "Trim", "value": true } ] } ] })",
          "tracks[0].changes[0].value: must be a text the parameter reads or a normalised number 0 to 1, not true" },
        // Against the plug-in, before the run: its output file is not written.
        { R"({ "tracks": [ LEAD_WITH "changes": [ { "atSeconds": 1, "parameter": "Nope", "value": "3" } ] } ] })",
          "tracks[0].changes[0].parameter: Brevant Fenlo has no parameter with the id or name \"Nope\"" },
        { R"({ "tracks": [ LEAD_WITH "changes": [ { "atSeconds": 1, "parameter": "Trim", "value": "30" } ] } ] })",
          "tracks[0].changes[0].value: \"30\" is beyond the range of parameter \"Trim\" (it would be 12.00)" },
        { R"({ "tracks": [ LEAD_WITH "parameters": { "b1_gain": "-18.5" } } ] })", "tracks[0].parameters.b1_gain: \"-18.5\" is beyond the range" },
        { R"({ "tracks": [ LEAD_WITH "parameters": { "Band 1 type": "Bel" } } ] })",
          "tracks[0].parameters.Band 1 type: \"Bel\" is not a value of parameter \"Band 1 type\"" },
    };

    const auto fenlo = quoted (MXO_FENLO_BUNDLE);
    const auto lead = R"({ "name": "Lead", "plugin": )" + fenlo + R"(, "output": "lead.wav")";
    for (const auto& c : cases)
    {
        const auto session = writeSession (juce::String (c.session)
                                               .replace ("LEAD_WITH", lead + ",")
                                               .replace ("LEAD", lead + " }")
                                               .replace ("FENLO", fenlo));
        const auto run = runHost ({ session.getFullPathName(), "--fast" });
        EXPECT_EQ (run.exitCode, 1) << c.session << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << c.message << "\n" << run.output;
        EXPECT_FALSE (folder.getChildFile ("lead.wav").exists()) << c.session;
        folder.getChildFile ("lead.wav").deleteFile();
    }

    // Values at the ends of their ranges are values: a Trim of 12 dB and a normalised 0.
    const auto atTheEnds = writeSession (R"({ "seconds": 0.5, "tracks": [ )" + lead
                                         + R"(, "parameters": { "Trim": "12", "b1_gain": 0 }, "changes": [ { "atSeconds": 0.25, "parameter": "Trim", "value": "-24" } ] } ] })");
    const auto run = runHost ({ atTheEnds.getFullPathName(), "--fast" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
}

// A WAV file at another rate than the session's would play at the wrong speed and pitch: it is
// refused unless its source asks for it to be resampled.
TEST_F (MixoraHost, AWavFileAtAnotherRateIsRefusedUnlessItsSourceAsksToResampleIt)
{
    constexpr int fileSamples = 22050; // half a second at 44.1 kHz
    const auto file = folder.getChildFile ("sine44.wav");
    ASSERT_TRUE (writeSine (file, 44100.0, fileSamples));
    const auto session = [&] (const char* resample) {
        return writeSession (R"({ "sampleRate": 48000, "blockSize": 512, "seconds": 1, "tracks": [ { "name": "File", "plugin": )"
                             + quoted (MXO_FENLO_BUNDLE) + R"(, "output": "out.wav",
                                 "source": { "type": "wav", "path": "sine44.wav", "afterEnd": "stop")"
                             + juce::String (resample) + " } } ] }");
    };

    const auto refused = runHost ({ session ("").getFullPathName(), "--fast" });
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_TRUE (refused.output.contains ("tracks[0].source.path: the WAV file " + file.getFullPathName() + " is at 44100 Hz"))
        << refused.output;

    const auto report = reportOf (session (R"(, "resample": true)"));
    ASSERT_TRUE (report.isObject());
    // Half a second at the session's rate, the sine's level kept.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (folder.getChildFile ("out.wav").createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 24000);
    EXPECT_NEAR ((double) report["tracks"][0]["inputRmsDb"], 20.0 * std::log10 (0.25 / std::sqrt (2.0)), 0.05);
}

TEST_F (MixoraHost, HelpAndListParametersExitZeroAndABundleThatDoesNotLoadFails)
{
    const auto help = runHost ({ "--help" });
    EXPECT_EQ (help.exitCode, 0) << help.output;
    EXPECT_TRUE (help.output.contains ("usage: mixora-host")) << help.output;
    for (const auto& key : mxo::host::sessionKeys())
        EXPECT_TRUE (help.output.contains (juce::String ("\n  ") + key.name + " ")) << key.name << "\n" << help.output;

    const auto list = runHost ({ "--list-parameters", MXO_FENLO_BUNDLE });
    EXPECT_EQ (list.exitCode, 0) << list.output;
    juce::StringArray parameters;
    for (const auto& line : juce::StringArray::fromLines (list.output))
        if (line.containsChar ('\t'))
            parameters.add (line);
    EXPECT_EQ (parameters.size(), 87) << list.output;
    EXPECT_TRUE (parameters.contains ("3568674\tTrim")) << list.output; // "trim"'s VST3 number

    const struct { juce::StringArray arguments; int exitCode; const char* message; } failures[] = {
        { { "--list-parameters", "/nonexistent/Nothing.vst3" }, 1, "no plug-in bundle" },
        { { "--list-parameters", folder.getFullPathName() }, 1, "no plug-in found" },
        { { "--list-parameters" }, 2, "usage" },
    };
    for (const auto& c : failures)
    {
        const auto run = runHost (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    }
}

// --restore-states names each track that got no state: one the file has none for, and one
// whose plug-in did not take its state (the instrument refuses the effect's); it fails when no
// track got one, and when the file is not a states file.
TEST_F (MixoraHost, RestoringStatesNamesTheTracksThatGotNoneAndFailsWhenNothingWasRestored)
{
    const auto track = [] (const char* name, const char* bundle, const char* extra = "") {
        return juce::String (R"({ "name": ")") + name + R"(", "plugin": )" + quoted (bundle)
               + R"(, "source": { "type": "sine", "frequency": 1000, "levelDb": -12 }, "measureFromSeconds": 0.25)" + extra + " }";
    };
    const auto states = folder.getChildFile ("states.json");
    const auto saved = writeSession (R"({ "seconds": 0.5, "tracks": [ )" + track ("Lead", MXO_FENLO_BUNDLE, R"(, "parameters": { "Trim": "5" })")
                                     + ", " + track ("Keys", MXO_FENLO_BUNDLE) + " ] }");
    auto run = runHost ({ saved.getFullPathName(), "--fast", "--save-states", states.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto reopened = folder.getChildFile ("reopened.json");
    reopened.replaceWithText (R"({ "seconds": 0.5, "tracks": [ )" + track ("Lead", MXO_FENLO_BUNDLE) + ", "
                              + track ("Keys", MXO_FENLO_INSTRUMENT_BUNDLE) + ", " + track ("Extra", MXO_FENLO_BUNDLE) + " ] }");
    const auto reportFile = folder.getChildFile ("report.json");
    run = runHost ({ reopened.getFullPathName(), "--fast", "--restore-states", states.getFullPathName(), "--report", reportFile.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("track \"Keys\" got no state: Brevant Fenlo Instrument did not take its saved state")) << run.output;
    EXPECT_TRUE (run.output.contains ("track \"Extra\" got no state: the states file has none for it")) << run.output;
    EXPECT_FALSE (run.output.contains ("track \"Lead\" got no state")) << run.output;

    const auto report = mxo::json::parse (reportFile.loadFileAsString());
    ASSERT_TRUE (report.has_value());
    const auto& tracks = (*report)["tracks"];
    EXPECT_EQ (tracks[0]["restoredState"].toString(), "restored");
    EXPECT_NEAR ((double) tracks[0]["outputRmsDb"] - (double) tracks[0]["inputRmsDb"], 5.0, 0.05);
    EXPECT_EQ (tracks[1]["restoredState"].toString(), "refused");
    EXPECT_EQ (tracks[2]["restoredState"].toString(), "none saved");
    EXPECT_EQ ((*report)["notes"].size(), 2);

    const auto nothing = folder.getChildFile ("nothing.json");
    nothing.replaceWithText (R"({ "seconds": 0.5, "tracks": [ )" + track ("Keys", MXO_FENLO_INSTRUMENT_BUNDLE) + ", "
                             + track ("Extra", MXO_FENLO_BUNDLE) + " ] }");
    run = runHost ({ nothing.getFullPathName(), "--fast", "--restore-states", states.getFullPathName() });
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("nothing was restored from " + states.getFullPathName())) << run.output;

    const struct { const char* states; const char* message; } badFiles[] = {
        { "{ tracks: ", "is not JSON" },
        { "[]", "is not an object with \"tracks\"" },
        { R"({ "tracks": 5 })", "tracks: must be a list" },
        { R"({ "tracks": [ { "name": "Lead" } ] })", "tracks[0].state: must be a text" },
        { R"({ "tracks": [ { "name": "Lead", "state": "not base64" } ] })", "tracks[0].state: not base64" },
        { R"({ "tracks": [ { "name": "Lead", "state": "-5.AAAA" } ] })", "tracks[0].state: not base64" },
        { R"({ "tracks": [ { "name": "Lead", "state": "999999999.AAAA" } ] })", "tracks[0].state: not base64" },
        { R"({ "tracks": [ { "name": "Lead", "state": "3.AAAA", "extra": 1 } ] })", "tracks[0].extra: unknown key" },
        { R"({ "tracks": [ { "name": "Lead", "state": "3.AAAA" }, { "name": "Lead", "state": "3.AAAA" } ] })",
          "tracks[1].name: a second state for track \"Lead\"" },
    };
    const auto badStates = folder.getChildFile ("bad-states.json");
    for (const auto& c : badFiles)
    {
        badStates.replaceWithText (c.states);
        run = runHost ({ reopened.getFullPathName(), "--fast", "--restore-states", badStates.getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << c.states << "\n" << run.output;
        EXPECT_TRUE (run.output.contains ("the states file " + badStates.getFullPathName())) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << c.message << "\n" << run.output;
    }
}
