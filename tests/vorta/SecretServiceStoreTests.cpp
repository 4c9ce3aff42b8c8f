// The sign-in key's store on the Secret Service, against a real gnome-keyring on a private bus;
// what it keeps is also read back through libsecret itself.
#include "SecretServiceStore.h"

#include "CapturedLog.h"
#include "ChildProcessTest.h"
#include "PrivateKeyring.h"
#include "TempAppSupport.h"

#include <mxo_core/support/Log.h>

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vorta
{
namespace
{
    // Both texts are compared whole with what the store logs and returns, so a change of wording
    // in the store has to be made here too. The first is the log line, the second what save()
    // returns while the key is held in memory only.
    const juce::String noServiceWarning = "No Secret Service answers on this computer: the Vorta's sign-in is kept only until the host quits";
    const juce::String notKeptText = "no Secret Service answers on this computer, so the sign-in can't be kept after the host quits";

    // A SecretService is a GObject, so giving up the reference is what frees it. unique_ptr skips
    // the deleter for a null pointer, so a failed open needs no check here.
    struct ServiceUnref
    {
        void operator() (SecretService* service) const { g_object_unref (service); }
    };
    using Service = std::unique_ptr<SecretService, ServiceUnref>;

    Service openService()
    {
        GError* error = nullptr;
        // secret_service_open_sync makes a new proxy, where secret_service_get_sync would hand out
        // the one libsecret shares within the process. The check therefore doesn't lean on a
        // connection the store may be using. The open session is needed to transfer secrets.
        Service service (secret_service_open_sync (SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
        if (error != nullptr)
        {
            ADD_FAILURE() << "the test's own look at the keyring failed: " << error->message;
            g_error_free (error);
        }
        return service;
    }

    struct StoredItem
    {
        juce::String label, description;
        // Empty when the service handed over no secret, as for a locked item. An item that holds
        // an empty key has a value here, the empty string.
        std::optional<juce::String> secret;
    };

    // Every item with the store's service and account, whatever else it carries.
    std::vector<StoredItem> itemsInKeyring()
    {
        std::vector<StoredItem> result;
        const auto service = openService();
        // openService() has already recorded a test failure by now, so a test that expects no
        // items can't pass on this empty result.
        if (service == nullptr)
            return result;

        // The table gets no destroy functions because its keys and values are string literals.
        auto* attributes = g_hash_table_new (g_str_hash, g_str_equal);
        g_hash_table_insert (attributes, (gpointer) "service", (gpointer) "com.brevant.vorta");
        g_hash_table_insert (attributes, (gpointer) "account", (gpointer) "device-key");
        GError* error = nullptr;
        // Without SECRET_SEARCH_ALL the search would return a single match and a duplicate item
        // would go unseen. No flag asks for unlocking, so looking at the keyring doesn't change
        // its state.
        auto* items = secret_service_search_sync (service.get(), nullptr, attributes,
                                                  (SecretSearchFlags) (SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
        g_hash_table_unref (attributes);
        if (error != nullptr)
        {
            ADD_FAILURE() << "searching the keyring failed: " << error->message;
            g_error_free (error);
        }

        for (auto* entry = items; entry != nullptr; entry = entry->next)
        {
            auto* item = static_cast<SecretItem*> (entry->data);
            StoredItem stored;

            auto* label = secret_item_get_label (item);
            stored.label = juce::String::fromUTF8 (label);
            g_free (label);

            auto* itemAttributes = secret_item_get_attributes (item);
            // The lookup returns a pointer into the table, so the text is copied before the table
            // is released. An item without a description gives null, which becomes an empty
            // string.
            stored.description = juce::String::fromUTF8 (static_cast<const char*> (g_hash_table_lookup (itemAttributes, "description")));
            g_hash_table_unref (itemAttributes);

            if (auto* value = secret_item_get_secret (item))
            {
                gsize numBytes = 0;
                const auto* bytes = secret_value_get (value, &numBytes);
                // The length is passed because the secret is counted bytes. Zero bytes give an
                // empty string, still stored as a value, which the empty key case below relies on.
                stored.secret = juce::String::fromUTF8 (bytes, (int) numBytes);
                secret_value_unref (value);
            }
            result.push_back (stored);
        }
        g_list_free_full (items, g_object_unref);
        return result;
    }

    class SecretServiceStoreTest : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_EQ (keyring.error(), "") << "the private keyring could not be started"; }

        // Members are built in this order and destroyed in reverse: the keyring is up before the
        // log capture starts and the store exists, and it outlasts both.
        mxo::test::PrivateKeyring keyring;
        mxo::test::CapturedLog log;
        SecretServiceStore store;
    };
} // namespace

TEST_F (SecretServiceStoreTest, WithoutAnItemLoadGivesNothingSilentlyAndRemoveSucceeds)
{
    EXPECT_EQ (store.load(), std::nullopt);
    EXPECT_EQ (store.remove(), "");
    EXPECT_EQ (store.load(), std::nullopt);
    EXPECT_TRUE (itemsInKeyring().empty());
    EXPECT_EQ (log.lines().joinIntoString ("\n"), "");
}

TEST_F (SecretServiceStoreTest, EachSaveLeavesOneItemWithTheLastKey)
{
    struct Case
    {
        const char* name;
        std::vector<juce::String> keys;
    };
    const std::vector<Case> cases {
        { "a key replaced by another", { "first-key", "second-key" } },
        { "an empty key is a key", { "first-key", "" } },
        { "the key's text as UTF-8", { juce::String::fromUTF8 ("schl\xc3\xbcssel-\xe2\x82\xac") } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& key : c.keys)
            ASSERT_EQ (store.save (key), "");

        const auto items = itemsInKeyring();
        // An assertion, not an expectation, because items[0] is read next. For the first case,
        // saving "first-key" and then "second-key" must leave one item holding "second-key", not
        // two.
        ASSERT_EQ (items.size(), 1u);
        EXPECT_EQ (items[0].label, "Brevant Vorta sign-in");
        EXPECT_EQ (items[0].description, "Lets Brevant Vorta use your Brevant account");
        EXPECT_EQ (items[0].secret, c.keys.back());
        // A new store has no state from the saves above, so the key it loads can't come from the
        // instance that saved it.
        EXPECT_EQ (SecretServiceStore().load(), std::optional<juce::String> (c.keys.back()));

        // Also clears the way for the next case, which would otherwise start with this one's item.
        ASSERT_EQ (store.remove(), "");
        EXPECT_TRUE (itemsInKeyring().empty());
        EXPECT_EQ (store.load(), std::nullopt);
    }
    EXPECT_EQ (log.lines().joinIntoString ("\n"), "");
}

TEST_F (SecretServiceStoreTest, TheKeyOutlivesARestartOfTheKeyringDaemon)
{
    ASSERT_EQ (store.save ("kept-key"), "");
    ASSERT_EQ (keyring.restartKeyring(), "");
    EXPECT_EQ (SecretServiceStore().load(), std::optional<juce::String> ("kept-key"));
}

TEST_F (SecretServiceStoreTest, ALockedKeyringRefusesANewKeyWithTheServicesReasonAndKeepsTheOld)
{
    ASSERT_EQ (store.save ("old-key"), "");
    ASSERT_EQ (keyring.lockDefaultCollection(), "");

    const auto error = store.save ("new-key");
    // Domain and code come from libsecret itself, in the form describe() gives them: a space, then
    // "(domain:code)".
    const auto ending = " (" + juce::String (g_quark_to_string (SECRET_ERROR)) + ":" + juce::String ((int) SECRET_ERROR_IS_LOCKED) + ")";
    EXPECT_TRUE (error.endsWith (ending)) << error;
    // A bare ending with no message before it would pass the check above, so the length is
    // compared as well.
    EXPECT_GT (error.length(), ending.length()) << "the service's message comes first";

    // Unlocked again by the daemon's restart (with the password): the old key is still there.
    ASSERT_EQ (keyring.restartKeyring(), "");
    EXPECT_EQ (store.load(), std::optional<juce::String> ("old-key"));
}

TEST (SecretServiceStoreDescribe, GivesTheMessageWithDomainAndSignedCode)
{
    struct Case
    {
        const char* domain;
        int code;
        const char* message;
        const char* expected;
    };
    // The second case keeps the minus sign of the code. The third has no message and gets a
    // general text with the code but without the domain.
    const Case cases[] {
        { "secret-error", 2, "Cannot create an item in a locked collection", "Cannot create an item in a locked collection (secret-error:2)" },
        { "g-io-error-quark", -7, "Could not connect", "Could not connect (g-io-error-quark:-7)" },
        { "g-io-error-quark", -7, nullptr, "Secret Service error -7" },
    };

    for (const auto& c : cases)
    {
        // The error lives on the stack and borrows the literals, so it must never go to
        // g_error_free. The cast is needed only because GError's message field isn't const.
        const GError error { g_quark_from_static_string (c.domain), c.code, const_cast<gchar*> (c.message) };
        EXPECT_EQ (SecretServiceStore::describe (&error), c.expected);
    }
}

// Once per process: the fallback and its warning are the process's, so this runs in a child. The
// child's bus is the one the test program sets for every test, which does not exist.
TEST (SecretServiceStoreWithoutAService, KeepsTheKeyInMemoryForTheProcessAndSaysSoOnce)
{
    // The filter names the suite below, so the two have to be renamed together.
    const auto child = mxo::test::runTestInChildProcess ("SecretServiceStoreWithoutAServiceInChild.*");
    EXPECT_TRUE (child.passed()) << child.output;
}

TEST (SecretServiceStoreWithoutAServiceInChild, KeepsTheKeyInMemoryForTheProcessAndSaysSoOnce)
{
    if (! mxo::test::isChildProcess())
        GTEST_SKIP() << "runs in the child process of its parent test";

    const mxo::test::CapturedLog log;
    SecretServiceStore one, other; // two Vortas of the process

    EXPECT_EQ (one.load(), std::nullopt);
    // The returned text is a notice, not a refusal: the key is held, and the other store reads it
    // on the next line.
    EXPECT_EQ (one.save ("memory-key"), notKeptText);
    EXPECT_EQ (other.load(), std::optional<juce::String> ("memory-key"));
    EXPECT_EQ (other.remove(), "");
    EXPECT_EQ (one.load(), std::nullopt);
    // Each save returns the notice again, while the log still has its one line from the whole
    // sequence.
    EXPECT_EQ (one.save ("memory-key"), notKeptText);
    EXPECT_EQ (log.lines().size(), 1);
    EXPECT_EQ (log.count ("WARN ", noServiceWarning), 1);

    // A keyring that starts later is used from the next operation on, without a further line.
    const mxo::test::PrivateKeyring keyring;
    ASSERT_EQ (keyring.error(), "");
    // "memory-key" was saved just before and never removed, yet it isn't found: once a service
    // answers, the store reads from there and doesn't carry the key over.
    EXPECT_EQ (one.load(), std::nullopt);
    EXPECT_EQ (one.save ("service-key"), "");
    EXPECT_EQ (other.load(), std::optional<juce::String> ("service-key"));
    EXPECT_EQ (log.lines().size(), 1);
}

// The key in no line of the Vorta's log file, whatever the store went through: saved, read,
// refused by a locked keyring, and kept in memory without a Secret Service. The log opens once per
// process, so the store works in a child whose log goes to the test's folder.
TEST (SecretServiceStoreLog, NoFileInTheTestsFolderHoldsTheKey)
{
    const mxo::test::ScopedAppSupportDir appSupport;
    const auto state = appSupport.folder().getChildFile ("state");
    const auto child = mxo::test::runTestInChildProcess ("SecretServiceStoreLogInChild.*", { { "XDG_STATE_HOME", state.getFullPathName().toStdString() } });
    ASSERT_TRUE (child.passed()) << child.output;

    const auto logFile = state.getChildFile ("Brevant/Vorta.log");
    // A missing log file reads as empty text and would pass the search below, so this first proves
    // that the child wrote to this folder.
    ASSERT_TRUE (logFile.loadFileAsString().contains (noServiceWarning)) << "the log was written while the store worked";
    // The prefix is shared by all three keys the child saves, including the refused one, so their
    // names must keep it.
    for (const auto& file : appSupport.folder().findChildFiles (juce::File::findFiles, true))
        EXPECT_FALSE (file.loadFileAsString().contains ("secret-key-")) << file.getFullPathName();
}

TEST (SecretServiceStoreLogInChild, WorksWithTheLogOpen)
{
    if (! mxo::test::isChildProcess())
        GTEST_SKIP() << "runs in the child process of its parent test";

    mxo::log::init ("Vorta");
    SecretServiceStore store;
    {
        // The inner block ends the keyring's life before the last two checks, which need the bus
        // to be gone.
        mxo::test::PrivateKeyring keyring;
        ASSERT_EQ (keyring.error(), "");
        ASSERT_EQ (store.save ("secret-key-1"), "");
        ASSERT_EQ (store.load(), std::optional<juce::String> ("secret-key-1"));
        ASSERT_EQ (keyring.lockDefaultCollection(), "");
        EXPECT_NE (store.save ("secret-key-2"), "");
        // Neither the old key, which is locked, nor the refused one comes back: a refusal by a
        // running service doesn't put the key in memory.
        EXPECT_EQ (store.load(), std::nullopt);
        EXPECT_EQ (store.remove(), "");
    }

    // The keyring gone, the bus is again the one that does not exist.
    EXPECT_EQ (store.save ("secret-key-3"), notKeptText);
    EXPECT_EQ (store.load(), std::optional<juce::String> ("secret-key-3"));
}

} // namespace vorta
