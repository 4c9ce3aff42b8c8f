// The reading of config.json's text.
#include "FuzzSupport.h"

#include <mxo_core/support/AppConfig.h>

using namespace mxo;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // The text comes from arbitrary bytes, so both outcomes are checked: a reported error, or a
    // configuration that keeps the rules below.
    juce::String error;
    const auto config = parseAppConfig (json::textFromBytes (data, size), error);

    if (error.isNotEmpty())
    {
        // Compared as a whole, so one faulty key may not leave other keys from the file in effect.
        fuzz::require (config == AppConfig {}, "a faulty file gives the defaults for every key");
        return 0;
    }

    for (const auto* url : { &config.proxyUrl, &config.siteUrl })
    {
        fuzz::require (url->startsWith ("https://") || (url->startsWith ("http://") && isLoopbackUrl (*url)),
                       "service addresses are https, or http on this machine");
        fuzz::require (! url->endsWithChar ('/'), "service addresses without a trailing slash");
        // The authority, where the host is, runs from the scheme to the first "/", "?" or "#".
        const auto afterScheme = url->fromFirstOccurrenceOf ("://", false, false);
        fuzz::require (afterScheme.isNotEmpty() && ! juce::String ("/?#").containsChar (afterScheme[0]),
                       "service addresses name a host");
    }
    // Unlike the service addresses, this one may be empty.
    fuzz::require (config.uiDevServerUrl.isEmpty() || isLoopbackUrl (config.uiDevServerUrl),
                   "the page's development server is on this machine");

    const auto& kinds = config.ipcPreference;
    fuzz::require (! kinds.empty(), "at least one transport");
    // Comparing each entry with the later ones is enough, since the earlier of two equal entries
    // finds the other.
    for (size_t i = 0; i < kinds.size(); ++i)
        fuzz::require (std::find (kinds.begin() + (long) i + 1, kinds.end(), kinds[i]) == kinds.end(), "no transport twice");

    return 0;
}
