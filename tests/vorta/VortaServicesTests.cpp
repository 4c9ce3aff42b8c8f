// The Vorta's services without a processor: what config.json makes of the account and the client,
// and the reopening of a project's saved chat.
#include "VortaServices.h"

#include <mxo_core/support/AppConfig.h>
#include <mxo_core/support/Identity.h>

#include "CapturedLog.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

namespace
{
class VortaServicesTest : public mxo::test::AppSupportTest
{
protected:
    void writeConfig (const juce::String& json) const
    {
        ASSERT_TRUE (appSupport.folder().getChildFile ("config.json").replaceWithText (json));
    }

    /** A saved chat of the project, with one entry unless `damaged` (then its file names
        another id). */
    juce::String saveChat (const juce::String& projectId, juce::int64 updatedMs, bool damaged = false) const
    {
        const auto id = mxo::newIdentity();
        const auto folder = appSupport.folder().getChildFile ("Chats");
        EXPECT_TRUE (folder.createDirectory());

        auto* summary = new juce::DynamicObject();
        summary->setProperty ("version", 1);
        summary->setProperty ("id", id);
        summary->setProperty ("projectId", projectId);
        summary->setProperty ("updatedMs", updatedMs);
        EXPECT_TRUE (folder.getChildFile (id + ".summary.json").replaceWithText (juce::JSON::toString (juce::var (summary))));

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", "e1");
        entry->setProperty ("kind", "user");
        entry->setProperty ("text", "Brighter vocals, please");
        entry->setProperty ("timeMs", updatedMs);

        auto* chat = new juce::DynamicObject();
        chat->setProperty ("version", 1);
        chat->setProperty ("id", damaged ? mxo::newIdentity() : id);
        chat->setProperty ("projectId", projectId);
        chat->setProperty ("title", "Chat " + juce::String (updatedMs));
        chat->setProperty ("updatedMs", updatedMs);
        chat->setProperty ("entries", juce::Array<juce::var> { juce::var (entry) });
        EXPECT_TRUE (folder.getChildFile (id + ".chat.json").replaceWithText (juce::JSON::toString (juce::var (chat))));
        return id;
    }
};

TEST_F (VortaServicesTest, TheAccountComesOnlyWithoutAServiceTokenAndNamesTheHostOnThisComputer)
{
    const struct
    {
        const char* config; // nullptr: no config.json
        bool account;
        juce::String site, service;
    } cases[] = {
        { nullptr, true, mxo::defaultSiteUrl, mxo::defaultProxyUrl },
        { R"({"siteUrl": "https://accounts.test/", "proxyUrl": "http://127.0.0.1:8123/"})", true, "https://accounts.test",
          "http://127.0.0.1:8123" },
        { R"({"proxyToken": "t0ken", "proxyUrl": "https://planner.test"})", false, {}, "https://planner.test" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.config != nullptr ? c.config : "no config.json");
        if (c.config != nullptr)
            writeConfig (c.config);

        mxo::VortaServices services ("Live", "studio", mxo::newIdentity());
        EXPECT_EQ (services.getClient().getBaseUrl(), c.service);
        ASSERT_EQ (services.getAccount() != nullptr, c.account);
        if (c.account)
        {
            EXPECT_EQ (services.getAccount()->getSiteUrl(), c.site);
            EXPECT_EQ (services.getAccount()->getClientName(), "Live on studio");
        }
        EXPECT_FALSE (services.getLibrary().roles.empty());
        EXPECT_FALSE (services.getLibrary().goals.isEmpty());
        ASSERT_NE (services.getSession(), nullptr);
        EXPECT_TRUE (services.getSession()->entries.empty());
    }
}

TEST_F (VortaServicesTest, OnlyTheProjectsLatestSavedChatIsReopenedAndOnlyIntoAnEmptyChat)
{
    const auto project = mxo::newIdentity();
    const auto other = mxo::newIdentity();
    saveChat (project, 100);
    const auto latest = saveChat (project, 200);
    saveChat (other, 300);

    mxo::VortaServices services ("Live", "studio", project);
    auto* session = services.getSession();
    ASSERT_NE (session, nullptr);
    int changes = 0;
    services.onSessionChange = [&] { ++changes; };

    const auto fresh = session->chatId;
    EXPECT_FALSE (services.reopenLatestChat (mxo::newIdentity())) << "a project without chats";
    EXPECT_EQ (session->chatId, fresh);

    mxo::test::CapturedLog log;
    ASSERT_TRUE (services.reopenLatestChat (project));
    EXPECT_EQ (session->chatId, latest);
    EXPECT_EQ (session->projectId, project);
    EXPECT_EQ (session->entries.size(), 1u);
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (log.count ("INFO ", "Reopened this project's latest chat"), 1);

    // The open chat is no longer empty: another project's latest does not replace it.
    EXPECT_FALSE (services.reopenLatestChat (other));
    EXPECT_EQ (session->chatId, latest);

    // A damaged latest chat is not passed over for an older one.
    const auto third = mxo::newIdentity();
    saveChat (third, 100);
    saveChat (third, 200, true);
    mxo::VortaServices another ("Live", "studio", third);
    const auto untouched = another.getSession()->chatId;
    EXPECT_FALSE (another.reopenLatestChat (third));
    EXPECT_EQ (another.getSession()->chatId, untouched);
    EXPECT_TRUE (another.getSession()->entries.empty());
}

} // namespace
