// Runs the mixora-host program on the built VST3 bundles, as `make demo` and a user would.
#include <mxo_core/Json.h>

#include <gtest/gtest.h>

#include <map>

namespace
{
struct HostRun
{
    int exitCode = -1;
    juce::String output;
};

HostRun runHost (const juce::StringArray& arguments)
{
    juce::ChildProcess child;
    juce::StringArray command { MXO_HOST_PROGRAM };
    command.addArray (arguments);
    HostRun run;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    run.exitCode = (int) child.getExitCode();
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
} // namespace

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

    const auto run = runHost ({ session.getFullPathName(), "--fast", "--report", folder.getChildFile ("report.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto report = mxo::json::parse (folder.getChildFile ("report.json").loadFileAsString());
    ASSERT_TRUE (report.has_value()) << run.output;
    const auto& bass = (*report)["tracks"][0];
    const auto& keys = (*report)["tracks"][1];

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

    const auto run = runHost ({ session.getFullPathName(), "--fast", "--report", folder.getChildFile ("report.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto report = mxo::json::parse (folder.getChildFile ("report.json").loadFileAsString());
    ASSERT_TRUE (report.has_value()) << run.output;
    const auto& lead = (*report)["tracks"][0];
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

    const auto run = runHost ({ session.getFullPathName(), "--fast", "--report", folder.getChildFile ("report.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto report = mxo::json::parse (folder.getChildFile ("report.json").loadFileAsString());
    ASSERT_TRUE (report.has_value());
    const auto& master = (*report)["tracks"][0];
    EXPECT_EQ (master["plugin"].toString(), "Brevant Vorta");
    EXPECT_EQ ((double) master["outputRmsDb"], (double) master["inputRmsDb"]); // passed through unchanged
    EXPECT_EQ ((double) master["outputPeakDb"], (double) master["inputPeakDb"]);

    const auto log = folder.getChildFile ("state/Brevant/Vorta.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("is this project's active Vorta")) << log;
    EXPECT_TRUE (log.contains ("closed")) << log;
    // The Vorta took its announcement with it.
    EXPECT_EQ (folder.getChildFile ("support/Runtime/vortas").getNumberOfChildFiles (juce::File::findFiles, "*.json"), 0);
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
    for (int i = 0; i < 100 && vortas.getNumberOfChildFiles (juce::File::findFiles, "*.json") == 0; ++i)
        juce::Thread::sleep (50);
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
