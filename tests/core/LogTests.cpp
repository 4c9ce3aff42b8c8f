/*
 * Checks the bytes the logger leaves on disk, from the banner to single entries. A parent test
 * prepares a StateFolder, starts one LogInChild test by name with XDG_STATE_HOME pointing there,
 * and reads the log file once the child has ended. The child makes the init and write calls, so
 * the expected text in a parent and the calls in its child must change together. afterBanner cuts
 * off the part with the start time, which leaves text that can be compared exactly.
 */
#include <mxo_core/support/Log.h>

#include <mxo_core/support/Paths.h>

#include "ChildProcessTest.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>


// The logger opens once per process, so each test runs its writes in a child process whose
// state folder is a temporary one, and reads the bytes of the file afterwards.
namespace mxo::log
{
namespace
{
    struct StateFolder
    {
        ~StateFolder() { folder.deleteRecursively(); }

        test::Environment environment() const
        {
            return { { "XDG_STATE_HOME", folder.getFullPathName().toStdString() } };
        }

        juce::File logFile (const char* tag) const { return folder.getChildFile ("Brevant").getChildFile (juce::String (tag) + ".log"); }

        const juce::File folder = mxo::test::uniqueTempFolder ("mxo-state");
    };

    // An unreadable file fails the test without ending it, because a function that returns a value
    // cannot use ASSERT.
    std::string bytesOf (const juce::File& file)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
        return data.toString().toStdString();
    }

    // What follows JUCE's banner (a line end, 58 asterisks, the welcome line, the start time as
    // Time::toString (true, true) and an empty line), or nothing when the banner is not there.
    std::optional<std::string> afterBanner (const std::string& bytes, const std::string& tag)
    {
        const auto head = "\r\n" + std::string (58, '*') + "\r\nBrevant " + tag + " log\r\nLog started: ";
        if (bytes.rfind (head, 0) != 0)
            return std::nullopt;

        const auto timeEnd = bytes.find ("\r\n\r\n", head.size());
        if (timeEnd == std::string::npos)
            return std::nullopt;

        // JUCE ends the text with a 12-hour time such as "3:07:09pm", hence the colon and the last
        // two letters. The size check keeps size() - 2 from wrapping round on a very short text.
        const auto time = bytes.substr (head.size(), timeEnd - head.size());
        const auto meridiem = time.size() > 2 ? time.substr (time.size() - 2) : std::string();
        if (time.find (':') == std::string::npos || (meridiem != "am" && meridiem != "pm"))
            return std::nullopt;

        return bytes.substr (timeEnd + 4);
    }
} // namespace

TEST (Log, EntriesAfterTheFirstInitInTheExactLineFormat)
{
    const StateFolder state;
    // An old file longer than 1 MiB is cut to its last MiB, from a line start.
    const auto oldLine = juce::String::repeatedString ("x", 99) + "\n";
    ASSERT_TRUE (state.logFile ("Fenlo").create().wasOk());
    // 15,000 lines of 100 bytes make 1,500,000 bytes, well over 1,048,576. The nullptr keeps each
    // "\n" as it is; "\r\n" would break the check below that the kept part holds nothing but x and
    // "\n".
    ASSERT_TRUE (state.logFile ("Fenlo").replaceWithText (juce::String::repeatedString (oldLine, 15'000), false, false, nullptr));

    const auto child = test::runTestInChildProcess ("LogInChild.WritesAFenloLog", state.environment());
    ASSERT_TRUE (child.passed()) << child.output;

    const auto bytes = bytesOf (state.logFile ("Fenlo"));
    const auto bannerStart = bytes.find ("\r\n*****");
    ASSERT_NE (bannerStart, std::string::npos) << bytes.substr (0, 400);

    const auto kept = bytes.substr (0, bannerStart);
    const std::string line = std::string (99, 'x') + "\n";
    // A cut at exactly 1 MiB falls 24 bytes into an old line (1,500,000 - 1,048,576 = 451,424).
    // Dropping the rest of that line leaves 1,048,500 bytes, inside both bounds.
    EXPECT_GT (kept.size(), 1'000'000u);
    EXPECT_LE (kept.size(), 1'048'576u);
    EXPECT_EQ (kept.find_first_not_of ("x\n"), std::string::npos);
    EXPECT_EQ (kept.substr (kept.find ('\n') + 1, line.size()), line) << "the kept part starts at a line";

    const auto entries = afterBanner (bytes.substr (bannerStart), "Fenlo");
    ASSERT_TRUE (entries.has_value()) << bytes.substr (bannerStart);
    // Levels are padded to five characters, which gives WARN and INFO two spaces. Line ends and
    // control characters come out escaped, so a text from outside cannot start a line that looks
    // like an entry of its own.
    EXPECT_EQ (*entries, "WARN  [Fenlo] ipcPreference must name at least one transport - using default settings\r\n"
                         "INFO  [Fenlo] from \"outside\\r\\nERROR [Vorta] forged\\u0007 line\r\n"
                         "ERROR [Fenlo] \r\n");
    EXPECT_EQ (bytes.find ("before init"), std::string::npos) << "entries before the first init are lost";
    EXPECT_FALSE (state.logFile ("Vorta").exists()) << "a second init keeps the first tag and file";
}

TEST (Log, TriesAgainWhenTheFolderCannotBeCreated)
{
    const StateFolder state;
    ASSERT_TRUE (state.folder.getChildFile ("blocked").create().wasOk()); // a file where a folder must go

    const auto child = test::runTestInChildProcess ("LogInChild.OpensOnceTheFolderCanBeCreated", state.environment());
    ASSERT_TRUE (child.passed()) << child.output;

    const auto bytes = bytesOf (state.folder.getChildFile ("open/Brevant/Vorta.log"));
    // The exact comparison also shows that "dropped" was not held back for later and that the
    // failed init left no "Fenlo" tag behind.
    EXPECT_EQ (afterBanner (bytes, "Vorta"), "INFO  [Vorta] kept\r\n") << bytes;
}

TEST (Log, KeepsItsSizeLimitWhileRunningAndIsTheUsersAlone)
{
    const StateFolder state;
    const auto child = test::runTestInChildProcess ("LogInChild.WritesThreeMebibytes", state.environment());
    ASSERT_TRUE (child.passed()) << child.output;

    const auto file = state.logFile ("Vorta");
    // The child writes about 3.2 million bytes, at most 108 per entry. The limit may be passed by
    // a quarter, and the lower bound shows that trimming does not empty the file.
    EXPECT_GT (file.getSize(), 512 * 1024);
    EXPECT_LE (file.getSize(), maxFileBytes + maxFileBytes / 4);
    EXPECT_NE (bytesOf (file).find ("entry 29999\r\n"), std::string::npos) << "the newest entries are kept";

    struct stat status {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_EQ (status.st_mode & 0777, 0600u);
}

TEST (Log, RepeatedWarningsOfOneSourceAreLimited)
{
    const StateFolder state;
    const auto child = test::runTestInChildProcess ("LogInChild.FloodsThroughLimiters", state.environment());
    ASSERT_TRUE (child.passed()) << child.output;

    const auto bytes = bytesOf (state.logFile ("Vorta"));
    // Three "bad" entries pass, then one notice and silence. Of the refusals, 0 and 1 pass and 2
    // to 4 are left out; after the window the count of 3 comes ahead of the next entry and quotes
    // that entry's text.
    EXPECT_EQ (afterBanner (bytes, "Vorta"),
               "WARN  [Vorta] bad 0\r\nWARN  [Vorta] bad 1\r\nWARN  [Vorta] bad 2\r\n"
               "WARN  [Vorta] Further warnings like this from the same source are left out\r\n"
               "WARN  [Vorta] refused 0\r\nWARN  [Vorta] refused 1\r\n"
               "WARN  [Vorta] Further warnings like this are left out for now\r\n"
               "WARN  [Vorta] Left out 3 repeated warnings like: refused 5\r\n"
               "WARN  [Vorta] refused 5\r\n")
        << bytes;
}

// The child halves: they skip themselves unless a parent test started them.

TEST (LogInChild, WritesAFenloLog)
{
    // GTEST_SKIP returns from the test, so an ordinary run of the whole program does not open the
    // logger in the shared process.
    if (! test::isChildProcess())
        GTEST_SKIP() << "runs in a child process of Log";

    write ("INFO ", "before init");
    init ("Fenlo");
    init ("Vorta");
    EXPECT_EQ (state().tag, "Fenlo");
    write ("WARN ", "ipcPreference must name at least one transport - using default settings");
    write ("INFO ", "from \"outside\r\nERROR [Vorta] forged\a line");
    write ("ERROR", "");
}

TEST (LogInChild, OpensOnceTheFolderCanBeCreated)
{
    if (! test::isChildProcess())
        GTEST_SKIP() << "runs in a child process of Log";

    // Copied before setenv, which may invalidate the pointer getenv returned.
    const juce::File base (std::getenv ("XDG_STATE_HOME"));
    ::setenv ("XDG_STATE_HOME", base.getChildFile ("blocked").getFullPathName().toRawUTF8(), 1);
    init ("Fenlo");
    // A failed init leaves no logger, and the write after it must do nothing rather than crash.
    EXPECT_EQ (state().logger, nullptr);
    write ("INFO ", "dropped");

    ::setenv ("XDG_STATE_HOME", base.getChildFile ("open").getFullPathName().toRawUTF8(), 1);
    init ("Vorta");
    ASSERT_NE (state().logger, nullptr);
    write ("INFO ", "kept");
}

TEST (LogInChild, WritesThreeMebibytes)
{
    if (! test::isChildProcess())
        GTEST_SKIP() << "runs in a child process of Log";

    init ("Vorta");
    const auto padding = juce::String::repeatedString ("p", 80);
    for (int i = 0; i < 30'000; ++i)
        write ("INFO ", padding + " entry " + juce::String (i));
}

TEST (LogInChild, FloodsThroughLimiters)
{
    if (! test::isChildProcess())
        GTEST_SKIP() << "runs in a child process of Log";

    init ("Vorta");
    RepeatLimiter connection (3);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (connection.write ("WARN ", "bad " + juce::String (i)), i < 3);
    EXPECT_EQ (connection.getLeftOut(), 97);

    // The test moves this clock itself instead of sleeping. The five calls fall at 5000 to 5400,
    // inside one window of 1000; the loop ends at 5500, and the extra 1000 puts the last call at
    // 6500, past the window.
    juce::uint32 now = 5000;
    RepeatLimiter refusals (2, 1000, [&now] { return now; });
    for (int i = 0; i < 5; ++i, now += 100)
        refusals.write ("WARN ", "refused " + juce::String (i));
    now += 1000;
    refusals.write ("WARN ", "refused 5");
}

} // namespace mxo::log
