// Which addresses may carry a secret, which may reach the browser, and how a page is opened.
#include <mxo_core/support/WebAddress.h>

#include "CapturedLog.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Puts a stand-in "xdg-open" first on PATH that writes its arguments, one per line, into a file.
class FakeBrowserOpener
{
public:
    // The script writes to a .part file and then renames it, so the record appears only once it is
    // complete and a test may read it as soon as it exists. The old PATH stays behind the new
    // folder, because the script itself still needs to find mv.
    FakeBrowserOpener()
    {
        EXPECT_TRUE (folder.createDirectory());
        const auto script = folder.getChildFile ("xdg-open");
        EXPECT_TRUE (script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record().getFullPathName() + ".part\"\n"
                                             "mv \"" + record().getFullPathName() + ".part\" \"" + record().getFullPathName() + "\"\n",
                                             false, false, "\n")); // a shell reads no CR LF
        EXPECT_TRUE (script.setExecutePermission (true));
        previous = std::getenv ("PATH");
        setenv ("PATH", (folder.getFullPathName() + ":" + previous).toRawUTF8(), 1);
    }

    ~FakeBrowserOpener()
    {
        // PATH belongs to the whole process, so it must be put back before later code looks up
        // programs. If two of these were nested, they would have to end in reverse order.
        setenv ("PATH", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File record() const { return folder.getChildFile ("opened.txt"); }

private:
    juce::File folder = mxo::test::uniqueTempFolder ("mxo-browser");
    juce::String previous;
};
} // namespace

TEST (WebAddress, SecretsTravelOnlyOverHttpsOrToThisComputer)
{
    const struct
    {
        const char* url;
        bool safe;
    } cases[] = {
        { "https://planner.brevant.test/v1", true },  { "HTTPS://planner.test", true },
        { "http://127.0.0.1:8123/healthz", true },    { "http://localhost:9/x", true },
        { "http://[::1]:9/x", true },                 { "http://planner.brevant.test/v1", false },
        { "http://127.0.0.1.evil.test/", false },     { "http://127.0.0.1@evil.test/", false },
        { "ftp://127.0.0.1/", false },
        { "planner.test", false },                    { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (mxo::web::carriesSecretsSafely (c.url), c.safe) << c.url;
}

TEST (WebAddress, OnlyPlainWebAddressesMayReachTheBrowser)
{
    // Stricter than the URL syntax: a plain & is legal in a query but refused here, while an
    // encoded space passes and a bare one does not. The host may not be empty, and text such as
    // --help could be taken for an option by the opener.
    const struct
    {
        const char* url;
        bool openable;
    } cases[] = {
        { "https://brevant.test/device?user_code=ABCD-1234", true },
        { "http://127.0.0.1:8000/top-up#credits", true },
        { "https://brevant.test/a%20b", true },
        { "https://brevant.test/$(touch /tmp/x)", false },
        { "https://brevant.test/`id`", false },
        { "https://brevant.test/a b", false },
        { "https://brevant.test/a;reboot", false },
        { "https://brevant.test/a&b", false },
        { "https://brevant.test/\nsecond", false },
        { "https://brevant.test/'quote'", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "--help", false },
        { "https://", false },
        { "https:///path-only", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (mxo::web::isOpenablePage (c.url), c.openable) << c.url;
}

TEST (WebAddress, APageOpensAsTheOpenersOneArgumentAndARefusedOneOnlyWarns)
{
    mxo::test::ScopedAppSupportDir appSupport;
    mxo::test::CapturedLog log;
    FakeBrowserOpener opener;

    EXPECT_FALSE (mxo::web::openPage ("https://brevant.test/$(touch x)"));
    EXPECT_TRUE (log.lines().joinIntoString ("\n").contains ("WARN "));
    // Gives a launch that should not have happened time to leave its record; checking at once
    // would prove little.
    mxo::test::runMessageLoopFor (300);
    EXPECT_FALSE (opener.record().exists()) << "nothing was launched";

    const juce::String address ("https://brevant.test/device?user_code=ABCD-1234&x=1");
    ASSERT_FALSE (mxo::web::isOpenablePage (address)) << "'&' is refused";
    const juce::String plain ("https://brevant.test/device?user_code=ABCD-1234");
    ASSERT_TRUE (mxo::web::openPage (plain));
    // The opener is a separate process, so waiting without dispatching messages is enough.
    ASSERT_TRUE (mxo::test::waitUntil ([&] { return opener.record().exists(); }, 20000));
    juce::StringArray arguments;
    arguments.addLines (opener.record().loadFileAsString().trimEnd());
    // The script writes one line per argument, so a single line equal to the address shows that it
    // arrived whole and with nothing beside it.
    EXPECT_EQ (arguments, juce::StringArray { plain });
}
