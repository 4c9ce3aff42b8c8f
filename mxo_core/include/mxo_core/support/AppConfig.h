#pragma once

#include <mxo_core/support/TransportKind.h>

#include <vector>

namespace mxo
{

/** Placeholder addresses of the maker's services until the real ones are known; "example" is
    a reserved top-level domain, so nothing answers there. */
inline constexpr const char* defaultProxyUrl = "https://planner.brevant.example";
inline constexpr const char* defaultSiteUrl = "https://brevant.example";

/** The settings of config.json in the application-support folder, one field per key. */
struct AppConfig
{
    juce::String proxyUrl { defaultProxyUrl }; // planning service, without a trailing "/"
    juce::String proxyToken;                   // bearer token; empty: sign in through the account
    juce::String siteUrl { defaultSiteUrl };   // account site, without a trailing "/"
    juce::String uiDevServerUrl;               // empty: the editor's page from its resources
    std::vector<TransportKind> ipcPreference { TransportKind::inProcess, TransportKind::sharedMemory,
                                               TransportKind::socket }; // never empty, no repeats

    bool operator== (const AppConfig&) const = default;
};

/** Reads appSupport() / "config.json". A missing file (or a folder there) gives the defaults
    with an empty error; any fault gives the defaults for every field and its text in `error`,
    which never quotes the token. Runs on the caller's thread. */
AppConfig loadAppConfig (juce::String& error);

/** The reading of loadAppConfig on a text already loaded. */
AppConfig parseAppConfig (const juce::String& text, juce::String& error);

/** True when an http or https address names this machine: localhost, 127.0.0.0/8 or [::1],
    with an optional port, without user information. */
bool isLoopbackUrl (const juce::String& url);

} // namespace mxo
