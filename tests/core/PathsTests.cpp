/*
 * Checks how the support and log folders follow from MXO_APP_SUPPORT_DIR, XDG_STATE_HOME and the
 * home folder, and when a legacy Mixora folder is renamed to Brevant. The rename happens inside
 * appSupport(), on the first call without a usable override, so the order of calls in a child half
 * is part of its test. ChildHome supplies the folders and the environment, and UsesTheMakersFolder
 * serves two different parents.
 */
#include <mxo_core/support/Paths.h>

#include <mxo_core/support/Log.h>

#include "ChildProcessTest.h"
#include "TempAppSupport.h"

#include <cstdlib>

// The legacy move runs once per process, so the tests that watch it run in child processes with
// a home folder of their own; the parent prepares the folders and checks what the child did.
namespace mxo::paths
{
namespace
{
    // JUCE takes this from HOME here, so in a child it is the ChildHome folder and not the user's
    // own.
    juce::File home()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }

    juce::File applicationSupport()
    {
        return home().getChildFile (".config");
    }

    /** A temporary home folder for a child process. */
    struct ChildHome
    {
        // The folder member is ready although it is declared further down, since member
        // initialisers run before this body.
        ChildHome()
        {
            EXPECT_TRUE (folder.createDirectory().wasOk());
        }

        ~ChildHome() { folder.deleteRecursively(); }

        juce::File file (const char* path) const { return folder.getChildFile (path); }

        // The state folder lies inside the same home, so the parent can read the child's log from
        // there. No override (nullopt) is different from the empty text that one PathsOverride row
        // passes.
        test::Environment environment (std::optional<std::string> override = std::nullopt) const
        {
            return { { "HOME", folder.getFullPathName().toStdString() },
                     { "XDG_STATE_HOME", file ("state").getFullPathName().toStdString() },
                     { "MXO_APP_SUPPORT_DIR", std::move (override) } };
        }

        const juce::File folder = mxo::test::uniqueTempFolder ("mxo-home");
    };

    // Uses EXPECT, so a failed child does not stop the parent from checking the folders as well.
    void expectPassed (const test::ChildResult& child)
    {
        EXPECT_TRUE (child.passed()) << child.output;
    }
} // namespace

TEST (Paths, FoldersFollowTheOverride)
{
    const test::ScopedAppSupportDir dir;
    EXPECT_EQ (appSupport(), dir.folder());
    EXPECT_EQ (vortasDir(), dir.folder().getChildFile ("Runtime/vortas"));
    EXPECT_EQ (sharedMemoryDir(), dir.folder().getChildFile ("Runtime/shm"));
    EXPECT_FALSE (vortasDir().exists()) << "nothing is created";
    EXPECT_EQ (juce::String (chatFileSuffix), ".chat.json");
    EXPECT_EQ (juce::String (chatSummarySuffix), ".summary.json");
}

TEST (Paths, LogsGoToTheStateFolder)
{
    // The value is copied at once, because the pointer from getenv may not survive the setenv
    // calls.
    const auto* previous = std::getenv ("XDG_STATE_HOME");
    const std::optional<std::string> kept = previous != nullptr ? std::optional<std::string> (previous) : std::nullopt;

    ::setenv ("XDG_STATE_HOME", "/var/tmp/mxo-state", 1);
    EXPECT_EQ (logsDir(), juce::File ("/var/tmp/mxo-state/Brevant"));
    ::setenv ("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ (logsDir(), home().getChildFile (".local/state/Brevant")) << "a relative value is ignored";
    ::unsetenv ("XDG_STATE_HOME");
    EXPECT_EQ (logsDir(), home().getChildFile (".local/state/Brevant"));

    // If the variable was not set before, the unsetenv above has already restored that state.
    if (kept)
        ::setenv ("XDG_STATE_HOME", kept->c_str(), 1);
}

TEST (PathsLegacyMove, MovesOnceOnTheFirstCallOfAProcess)
{
    const ChildHome h;
    ASSERT_TRUE (h.file (".config/Mixora/Chats/a.chat.json").create().wasOk());
    expectPassed (test::runTestInChildProcess ("PathsInChild.MovesOnceOnTheFirstCall", h.environment()));
    // Holds because the child, after putting a legacy folder back for its second call, renames it
    // to Brevant again before it ends.
    EXPECT_TRUE (h.file (".config/Brevant/Chats/a.chat.json").existsAsFile());
}

TEST (PathsLegacyMove, NothingMovesWhenTheMakersFolderExistsOrTheLegacyOneIsAFile)
{
    // In the first row both folders exist and both stay. In the second, Mixora itself is a file
    // and there is no Brevant folder; asking for the path must not create one.
    const struct { const char* legacy; const char* current; } cases[] = {
        { ".config/Mixora/old.txt", ".config/Brevant/new.txt" },
        { ".config/Mixora", nullptr },
    };
    for (const auto& c : cases)
    {
        const ChildHome h;
        ASSERT_TRUE (h.file (c.legacy).create().wasOk());
        if (c.current != nullptr)
        {
            ASSERT_TRUE (h.file (c.current).create().wasOk());
        }

        expectPassed (test::runTestInChildProcess ("PathsInChild.UsesTheMakersFolder", h.environment()));
        EXPECT_TRUE (h.file (c.legacy).existsAsFile()) << c.legacy;
        EXPECT_EQ (h.file (".config/Brevant").isDirectory(), c.current != nullptr);
    }
}

TEST (PathsLegacyMove, AnOverrideSkipsTheMoveUntilItIsGone)
{
    const ChildHome h;
    ASSERT_TRUE (h.file (".config/Mixora/old.txt").create().wasOk());
    expectPassed (test::runTestInChildProcess ("PathsInChild.AnOverrideSkipsTheMove",
                                               h.environment (h.file ("override").getFullPathName().toStdString())));
    // The child drops the override halfway, so this shows that calls under an override do not use
    // up the one attempt.
    EXPECT_TRUE (h.file (".config/Brevant/old.txt").existsAsFile());
}

TEST (PathsOverride, EmptyOrRelativeValuesFallBackToTheDefaultFolder)
{
    // An empty value counts as not set and gives no warning. The tilde is not expanded, so
    // "~/folder" is a relative path like the one before it.
    const struct { const char* value; int warnings; } cases[] = {
        { "", 0 },
        { "relative/folder", 1 },
        { "~/folder", 1 },
    };
    for (const auto& c : cases)
    {
        const ChildHome h;
        expectPassed (test::runTestInChildProcess ("PathsInChild.UsesTheMakersFolder", h.environment (c.value)));

        juce::StringArray lines;
        h.file ("state/Brevant/Fenlo.log").readLines (lines);
        const auto warning = "WARN  [Fenlo] MXO_APP_SUPPORT_DIR must be an absolute path; ignoring \"" + juce::String (c.value)
                             + "\" and using " + h.file (".config/Brevant").getFullPathName();
        // Two counts: lines equal to the expected warning, and lines that name the variable at
        // all. When both match, there is no second warning in other words.
        int warnings = 0, mentions = 0;
        for (const auto& line : lines)
        {
            warnings += line == warning ? 1 : 0;
            mentions += line.contains ("MXO_APP_SUPPORT_DIR") ? 1 : 0;
        }
        EXPECT_EQ (warnings, c.warnings) << "one warning per process, however often the folder is asked for: " << c.value;
        EXPECT_EQ (mentions, c.warnings) << lines.joinIntoString ("\n");
    }
}

// The child halves: they skip themselves unless a parent test started them.

TEST (PathsInChild, MovesOnceOnTheFirstCall)
{
    if (! test::isChildProcess())
        GTEST_SKIP() << "runs in a child process of PathsLegacyMove";

    ASSERT_EQ (appSupport(), applicationSupport().getChildFile ("Brevant"));
    EXPECT_TRUE (applicationSupport().getChildFile ("Brevant/Chats/a.chat.json").existsAsFile());
    EXPECT_FALSE (applicationSupport().getChildFile ("Mixora").exists());

    // Put a legacy folder back: a second call in the same process does not try again.
    ASSERT_TRUE (applicationSupport().getChildFile ("Brevant").moveFileTo (applicationSupport().getChildFile ("Mixora")));
    EXPECT_EQ (appSupport(), applicationSupport().getChildFile ("Brevant"));
    EXPECT_FALSE (applicationSupport().getChildFile ("Brevant").exists());
    // Restores what the parent looks for after this process has ended.
    ASSERT_TRUE (applicationSupport().getChildFile ("Mixora").moveFileTo (applicationSupport().getChildFile ("Brevant")));
}

TEST (PathsInChild, UsesTheMakersFolder)
{
    if (! test::isChildProcess())
        GTEST_SKIP() << "runs in a child process of PathsLegacyMove and PathsOverride";

    // Must come before the first appSupport() call, since entries written before init are lost and
    // the parent counts the warning in this log. The three calls would show a warning that
    // repeats.
    log::init ("Fenlo");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (appSupport(), applicationSupport().getChildFile ("Brevant"));
}

TEST (PathsInChild, AnOverrideSkipsTheMove)
{
    if (! test::isChildProcess())
        GTEST_SKIP() << "runs in a child process of PathsLegacyMove";

    const juce::File overridden (std::getenv ("MXO_APP_SUPPORT_DIR"));
    EXPECT_EQ (appSupport(), overridden);
    EXPECT_EQ (vortasDir(), overridden.getChildFile ("Runtime/vortas"));
    // The legacy folder is still in place here; the next appSupport() call, with the override
    // gone, is the one that moves it.
    EXPECT_TRUE (applicationSupport().getChildFile ("Mixora").isDirectory());

    ::unsetenv ("MXO_APP_SUPPORT_DIR");
    EXPECT_EQ (appSupport(), applicationSupport().getChildFile ("Brevant"));
    EXPECT_FALSE (applicationSupport().getChildFile ("Mixora").exists());
}

} // namespace mxo::paths
