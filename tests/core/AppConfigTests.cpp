/*
 * Checks how the JSON text of config.json becomes an AppConfig, and that a faulty text gives the
 * defaults and a warning. The fixture writes the text into the test's own support folder and reads
 * it back with loadAppConfig, while the tests without a fixture pass text to parseAppConfig or an
 * address to isLoopbackUrl. An empty error means that the text was accepted or that there was no
 * file to read.
 */
#include <mxo_core/support/AppConfig.h>

#include <mxo_core/support/Paths.h>

#include "TempAppSupport.h"

namespace mxo
{
namespace
{
    using Kinds = std::vector<TransportKind>;
    constexpr auto inProcess = TransportKind::inProcess;
    constexpr auto sharedMemory = TransportKind::sharedMemory;
    constexpr auto socket = TransportKind::socket;

    class AppConfigFile : public test::AppSupportTest
    {
    protected:
        // Replaces the whole file, so several loads in one test do not affect one another.
        AppConfig load (const juce::String& text, juce::String& error)
        {
            EXPECT_TRUE (appSupport.folder().getChildFile ("config.json").replaceWithText (text));
            return loadAppConfig (error);
        }
    };

    // A recognisable token for the faulty texts below: a warning that quoted the user's file would
    // contain it and fail the test.
    constexpr const char* secret = "tok-9f8e7d6c5b4a";
} // namespace

TEST_F (AppConfigFile, MissingFileOrAFolderGivesTheDefaultsSilently)
{
    // Starts with old text to show that a load without a fault clears the error.
    juce::String error = "stale";
    EXPECT_EQ (loadAppConfig (error), AppConfig {});
    EXPECT_EQ (error, "");

    // A folder with the file's name counts as no file, not as a failed read.
    ASSERT_TRUE (appSupport.folder().getChildFile ("config.json").createDirectory().wasOk());
    EXPECT_EQ (loadAppConfig (error), AppConfig {});
    EXPECT_EQ (error, "");

    // The .example domain is reserved, so the defaults point at no real service.
    EXPECT_TRUE (AppConfig {}.proxyUrl.startsWith ("https://"));
    EXPECT_TRUE (AppConfig {}.proxyUrl.endsWith (".example"));
    EXPECT_TRUE (AppConfig {}.siteUrl.endsWith (".example"));
    EXPECT_EQ (AppConfig {}.ipcPreference, (Kinds { inProcess, sharedMemory, socket }));
}

// Shows what reading does to a value: outer spaces go, the two service addresses lose their
// trailing slashes while the dev server address keeps its own, a transport named twice counts
// once, and the unknown key "other" is ignored.
TEST_F (AppConfigFile, ReadsEveryKey)
{
    juce::String error;
    const auto config = load (R"({"proxyUrl": "  https://planner.test.org//  ", "proxyToken": "  abc  ",
        "siteUrl": "https://site.test.org/", "uiDevServerUrl": " http://localhost:5173/ ",
        "ipcPreference": ["socket", "socket", "in-process"], "other": 1})", error);
    EXPECT_EQ (error, "");
    EXPECT_EQ (config.proxyUrl, "https://planner.test.org");
    EXPECT_EQ (config.proxyToken, "abc");
    EXPECT_EQ (config.siteUrl, "https://site.test.org");
    EXPECT_EQ (config.uiDevServerUrl, "http://localhost:5173/");
    EXPECT_EQ (config.ipcPreference, (Kinds { socket, inProcess }));

    // A preference that is not a list keeps the default order without a warning; the rest is taken.
    const auto textPreference = load (R"({"ipcPreference": "socket", "proxyToken": "t"})", error);
    EXPECT_EQ (error, "");
    EXPECT_EQ (textPreference.ipcPreference, AppConfig {}.ipcPreference);
    EXPECT_EQ (textPreference.proxyToken, "t");
}

// One fault discards the whole file. Most rows put a valid token before the faulty key, and it
// must not survive either, since the result has to equal the plain defaults.
TEST_F (AppConfigFile, AnyFaultGivesTheDefaultsForEveryKeyAndNamesIt)
{
    const juce::String token = juce::String ("\"proxyToken\": \"") + secret + "\", ";
    // An expected error that ends in a colon and a space is just the beginning of the message; the
    // others must match in full. The JSON reader takes an object or an array at the top level, so
    // [1, 2] gets as far as the object check, while 5, a text and null already fail as JSON.
    const struct { juce::String text; juce::String error; } cases[] = {
        { "{\"proxyToken\": \"" + juce::String (secret) + "\",", "config.json is not valid JSON: " },
        { "  \n", "config.json is not valid JSON: " },
        { "[1, 2]", "config.json must contain a JSON object" },
        { "5", "config.json is not valid JSON: " },
        { "\"text\"", "config.json is not valid JSON: " },
        { "null", "config.json is not valid JSON: " },
        { "{" + token + R"("proxyUrl": "ftp://planner.test.org"})", "proxyUrl must start with http:// or https://" },
        { "{" + token + R"("proxyUrl": "HTTPS://planner.test.org"})", "proxyUrl must start with http:// or https://" },
        { "{" + token + R"("proxyUrl": null})", "proxyUrl must start with http:// or https://" },
        { "{" + token + R"("siteUrl": "www.test.org"})", "siteUrl must start with http:// or https://" },
        // A scheme alone names no service; its trailing slash could not be removed either.
        { "{" + token + R"("proxyUrl": "https://"})", "proxyUrl must name a host after http:// or https://" },
        { "{" + token + R"("proxyUrl": " https:/// "})", "proxyUrl must name a host after http:// or https://" },
        { "{" + token + R"("proxyUrl": "https://:8443/v1"})", "proxyUrl must name a host after http:// or https://" },
        { "{" + token + R"("proxyUrl": "https://user@/"})", "proxyUrl must name a host after http:// or https://" },
        { "{" + token + R"("proxyUrl": "https://?q=1"})", "proxyUrl must name a host after http:// or https://" },
        { "{" + token + R"("proxyUrl": "https://[]:8443"})", "proxyUrl must name a host after http:// or https://" },
        { "{" + token + R"("siteUrl": "http://"})", "siteUrl must name a host after http:// or https://" },
        { "{" + token + R"("siteUrl": "https://#top"})", "siteUrl must name a host after http:// or https://" },
        { "{" + token + R"("ipcPreference": ["Socket"]})", "ipcPreference contains an unknown transport: Socket" },
        { "{" + token + R"("ipcPreference": ["socket", " socket"]})", "ipcPreference contains an unknown transport:  socket" },
        { "{" + token + R"("ipcPreference": []})", "ipcPreference must name at least one transport" },
        // The service gets the bearer token or the sign-in key: plain http only to this machine.
        { "{" + token + R"("proxyUrl": "http://planner.test.org"})",
          "proxyUrl must use https:// unless it names this machine (localhost, 127.x.x.x or [::1])" },
        { "{" + token + R"("siteUrl": "http://192.168.1.10:8080"})",
          "siteUrl must use https:// unless it names this machine (localhost, 127.x.x.x or [::1])" },
        // The page gets the native bridge: it must come from this machine.
        { "{" + token + R"("uiDevServerUrl": "https://dev.test.org"})",
          "uiDevServerUrl must be an http:// or https:// address on this machine (localhost, 127.x.x.x or [::1])" },
        { "{" + token + R"("uiDevServerUrl": "file:///tmp/index.html"})",
          "uiDevServerUrl must be an http:// or https:// address on this machine (localhost, 127.x.x.x or [::1])" },
        { "{" + token + R"("uiDevServerUrl": "http://"})",
          "uiDevServerUrl must be an http:// or https:// address on this machine (localhost, 127.x.x.x or [::1])" },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_EQ (load (c.text, error), AppConfig {}) << c.text;
        EXPECT_TRUE (error.startsWith (c.error)) << c.text << " gave " << error;
        if (c.error.endsWith (": "))
        {
            EXPECT_GT (error.length(), c.error.length()) << "the reader's own message follows: " << c.text;
        }
        else
        {
            EXPECT_EQ (error, c.error);
        }
        EXPECT_FALSE (error.contains (secret)) << "the token never reaches the warning: " << error;
    }
}

// A loopback host is localhost in either case, four plain decimal parts starting with 127, or
// [::1]. The refused rows come close: localhost as the start of a longer name, 0177 for 127, a
// part of 256, three parts instead of four, a port with a letter, and user info, after which the
// real host may be another one.
TEST (AppConfigLoopback, OnlyAddressesOfThisMachine)
{
    const struct { const char* url; bool loopback; } cases[] = {
        { "http://localhost", true },
        { "http://LOCALHOST:5173/", true },
        { "https://127.0.0.1:8787/v1", true },
        { "http://127.255.0.9", true },
        { "http://[::1]:8080/", true },
        { "http://localhost:/path?q#f", true },
        { "http://localhost.test.org", false },
        { "http://128.0.0.1", false },
        { "http://127.0.0", false },
        { "http://127.0.0.256", false },
        { "http://0177.0.0.1", false },
        { "http://127.0.0.1@evil.test", false },
        { "http://user:pw@localhost", false },
        { "http://localhost\\@evil.test", false },
        { "http://localhost:80a", false },
        { "http://[::2]", false },
        { "http://[::1", false },
        { "ftp://localhost", false },
        { "localhost", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isLoopbackUrl (c.url), c.loopback) << c.url;

    juce::String error;
    // Plain http passes for both service addresses here, because both name this machine.
    EXPECT_EQ (parseAppConfig (R"({"proxyUrl": "http://127.0.0.1:8787/", "siteUrl": "http://[::1]"})", error).proxyUrl,
               "http://127.0.0.1:8787");
    EXPECT_EQ (error, "");
}

TEST (AppConfigServiceUrl, TrailingSlashesGoAndTheHostStays)
{
    const struct { const char* url; const char* read; } cases[] = {
        { "https://a/", "https://a" },
        { "https://a///", "https://a" },
        { "https://planner.test.org:8443//", "https://planner.test.org:8443" },
        { "https://user@planner.test.org/v1/", "https://user@planner.test.org/v1" },
        { "https://[2001:db8::1]/", "https://[2001:db8::1]" },
        { "http://localhost:8787/v1/", "http://localhost:8787/v1" },
    };
    for (const auto& c : cases)
        for (const auto* key : { "proxyUrl", "siteUrl" })
        {
            juce::String error;
            // The text holds just the key under test, so the check below has to pick the member
            // that belongs to it; the other one keeps its default.
            const auto config = parseAppConfig ("{\"" + juce::String (key) + "\": \"" + c.url + "\"}", error);
            EXPECT_EQ (error, "") << key << ": " << c.url;
            EXPECT_EQ (juce::String (key) == "proxyUrl" ? config.proxyUrl : config.siteUrl, c.read) << key << ": " << c.url;
        }
}

} // namespace mxo
