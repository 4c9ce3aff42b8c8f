// The scanner program run as the catalogue runs it: a child process with two arguments, judged by
// its exit status and the file it leaves.
#include "TempAppSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace mxo::test
{
namespace
{
    struct Outcome
    {
        bool exited = false;
        int exitCode = -1;
        bool signalled = false;
        bool stillRunning = false;
    };

    // posix_spawn and waitpid rather than juce::ChildProcess, which reports a death by a signal
    // as exit code 0.
    Outcome runScanner (const juce::StringArray& arguments, int timeoutMs = 60000)
    {
        std::vector<std::string> strings { MXO_SCANNER };
        for (const auto& argument : arguments)
            strings.push_back (argument.toStdString());
        std::vector<char*> argv;
        for (auto& s : strings)
            argv.push_back (s.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

        Outcome outcome;
        pid_t pid = -1;
        const auto spawned = posix_spawn (&pid, MXO_SCANNER, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        if (spawned != 0)
            return outcome;

        int status = 0;
        for (int waited = 0;; waited += 20)
        {
            if (::waitpid (pid, &status, WNOHANG) == pid)
                break;
            if (waited >= timeoutMs)
            {
                outcome.stillRunning = true;
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                return outcome;
            }
            juce::Thread::sleep (20);
        }
        outcome.exited = WIFEXITED (status);
        outcome.exitCode = outcome.exited ? WEXITSTATUS (status) : -1;
        outcome.signalled = WIFSIGNALED (status);
        return outcome;
    }

    class PluginScanner : public AppSupportTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (folder.createDirectory());
            // The test plug-ins keep their logs out of the user's folders.
            ::setenv ("XDG_STATE_HOME", folder.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            ::unsetenv ("XDG_STATE_HOME");
            folder.deleteRecursively();
        }

        juce::StringArray leftovers() const
        {
            juce::StringArray names;
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
                names.add (entry.getFile().getFileName());
            names.removeString ("state");
            return names;
        }

        juce::File folder = uniqueTempFolder ("mxo-scanner");
        juce::File output = folder.getChildFile ("out.xml");
    };
} // namespace

TEST_F (PluginScanner, AnyArgumentCountButTwoExitsTwoAndWritesNothing)
{
    const juce::String bundle (MXO_TEST_PLUGIN_GAIN);
    const std::vector<juce::StringArray> cases {
        {},
        { output.getFullPathName() },
        { bundle, output.getFullPathName(), output.getFullPathName() },
    };
    for (const auto& arguments : cases)
    {
        const auto outcome = runScanner (arguments);
        EXPECT_TRUE (outcome.exited) << arguments.joinIntoString (" ");
        EXPECT_EQ (outcome.exitCode, 2) << arguments.joinIntoString (" ");
        EXPECT_EQ (leftovers(), juce::StringArray()) << arguments.joinIntoString (" ");
    }
}

TEST_F (PluginScanner, DescribesEachPluginOfARealBundleAsJuceWritesIt)
{
    struct Case
    {
        const char* bundle;
        const char* name;
        const char* isInstrument;
        const char* inputs;
        const char* outputs;
    };
    const Case cases[] = {
        { MXO_TEST_PLUGIN_GAIN, "Test Gain", "0", "2", "2" },
        { MXO_TEST_PLUGIN_SYNTH, "Test Synth", "1", "0", "2" },
    };
    // The attributes and their order of juce::PluginDescription::createXml; no descriptiveName
    // when it equals the name.
    const juce::StringArray attributes { "name", "format", "category", "manufacturer", "version", "file", "uniqueId",
                                         "isInstrument", "fileTime", "infoUpdateTime", "numInputs", "numOutputs",
                                         "isShell", "hasARAExtension", "uid" };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = runScanner ({ c.bundle, output.getFullPathName() });
        ASSERT_TRUE (outcome.exited);
        EXPECT_EQ (outcome.exitCode, 0);

        const auto text = output.loadFileAsString();
        EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
        const auto document = juce::parseXML (text);
        ASSERT_NE (document, nullptr);
        EXPECT_EQ (document->getTagName(), "SCAN");
        EXPECT_EQ (document->getNumAttributes(), 0);
        ASSERT_EQ (document->getNumChildElements(), 1);

        const auto* plugin = document->getChildElement (0);
        EXPECT_EQ (plugin->getTagName(), "PLUGIN");
        juce::StringArray seen;
        for (int i = 0; i < plugin->getNumAttributes(); ++i)
            seen.add (plugin->getAttributeName (i));
        EXPECT_EQ (seen, attributes);
        EXPECT_EQ (plugin->getStringAttribute ("name"), c.name);
        EXPECT_EQ (plugin->getStringAttribute ("format"), "VST3");
        EXPECT_EQ (plugin->getStringAttribute ("manufacturer"), "Testbench Audio");
        EXPECT_EQ (plugin->getStringAttribute ("version"), "1.2.3");
        EXPECT_EQ (plugin->getStringAttribute ("file"), c.bundle);
        EXPECT_EQ (plugin->getStringAttribute ("isInstrument"), c.isInstrument);
        EXPECT_EQ (plugin->getStringAttribute ("numInputs"), c.inputs);
        EXPECT_EQ (plugin->getStringAttribute ("numOutputs"), c.outputs);
        // Lower-case hexadecimal without leading zeros.
        const auto uniqueId = plugin->getStringAttribute ("uniqueId");
        EXPECT_EQ (uniqueId, juce::String::toHexString (uniqueId.getHexValue32()));
        EXPECT_EQ (leftovers(), juce::StringArray ("out.xml"));
    }
}

TEST_F (PluginScanner, ABundleThatIsNotThereGivesAnEmptyDocument)
{
    const auto outcome = runScanner ({ folder.getChildFile ("Nothing Here.vst3").getFullPathName(), output.getFullPathName() });
    ASSERT_TRUE (outcome.exited);
    EXPECT_EQ (outcome.exitCode, 0);
    const auto document = juce::parseXML (output);
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getTagName(), "SCAN");
    EXPECT_EQ (document->getNumChildElements(), 0);
}

// The output either receives the whole document or stays as it was; no temporary file is left.
TEST_F (PluginScanner, AnOutputThatCannotBeWrittenExitsThreeAndLeavesNoFile)
{
    const auto missingFolder = folder.getChildFile ("missing").getChildFile ("out.xml");
    auto outcome = runScanner ({ MXO_TEST_PLUGIN_GAIN, missingFolder.getFullPathName() });
    EXPECT_EQ (outcome.exitCode, 3);
    EXPECT_FALSE (missingFolder.exists());

    // A folder that is not empty cannot be replaced by the document.
    const auto aFolder = folder.getChildFile ("taken.xml");
    ASSERT_TRUE (aFolder.getChildFile ("inside").create());
    outcome = runScanner ({ MXO_TEST_PLUGIN_GAIN, aFolder.getFullPathName() });
    EXPECT_EQ (outcome.exitCode, 3);
    EXPECT_TRUE (aFolder.isDirectory());
    EXPECT_EQ (leftovers(), juce::StringArray ("taken.xml"));
}

// A plug-in that crashes or hangs while loading takes only the scanner with it.
TEST_F (PluginScanner, APluginThatCrashesOrHangsEndsOnlyTheScanner)
{
    const auto crashed = runScanner ({ MXO_TEST_PLUGIN_CRASH, output.getFullPathName() });
    EXPECT_FALSE (crashed.exited && crashed.exitCode == 0);
    EXPECT_FALSE (output.exists());

    const auto hung = runScanner ({ MXO_TEST_PLUGIN_HANG, output.getFullPathName() }, 3000);
    EXPECT_TRUE (hung.stillRunning);
    EXPECT_FALSE (output.exists());
}

} // namespace mxo::test
