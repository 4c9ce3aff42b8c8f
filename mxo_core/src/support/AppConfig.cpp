#include <mxo_core/support/AppConfig.h>

#include <mxo_core/support/Json.h>
#include <mxo_core/support/Paths.h>

#include <mxo_dsp/VarNumbers.h>

#include <cstring>

namespace mxo
{
namespace
{
    constexpr const char* loopbackHosts = "(localhost, 127.x.x.x or [::1])";

    bool hasWebScheme (const juce::String& url)
    {
        return url.startsWith ("http://") || url.startsWith ("https://");
    }

    // Four decimal parts, the first 127: loopback however a resolver reads the others
    // (none of them exceeds 255 even as octal).
    bool isLoopbackIPv4 (const juce::String& host)
    {
        juce::StringArray parts;
        parts.addTokens (host, ".", {});
        if (parts.size() != 4 || parts[0] != "127")
            return false;

        for (const auto& part : parts)
            if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
                return false;

        return true;
    }

    // The host of an address with a scheme: the authority after "://" (up to "/", "?" or "#")
    // without user information and port. Empty for "https://", "https://:443" or "https://[]".
    juce::String hostOf (const juce::String& url)
    {
        auto authority = url.fromFirstOccurrenceOf ("://", false, false);
        if (const auto end = authority.indexOfAnyOf ("/?#"); end >= 0)
            authority = authority.substring (0, end);
        authority = authority.fromLastOccurrenceOf ("@", false, false);

        if (authority.startsWithChar ('['))
            return authority.substring (1).upToFirstOccurrenceOf ("]", false, false);
        return authority.upToFirstOccurrenceOf (":", false, false);
    }

    // Reads proxyUrl or siteUrl: trimmed; http or https with a host, http only for this machine,
    // since the service receives the bearer token or the sign-in key; trailing "/" removed.
    juce::String readServiceUrl (const juce::var& config, const juce::Identifier& key, juce::String& error)
    {
        auto url = config[key].toString().trim();
        if (! hasWebScheme (url))
            error = key.toString() + " must start with http:// or https://";
        else if (hostOf (url).isEmpty())
            error = key.toString() + " must name a host after http:// or https://";
        else if (url.startsWith ("http://") && ! isLoopbackUrl (url))
            error = key.toString() + " must use https:// unless it names this machine " + loopbackHosts;
        if (error.isNotEmpty())
            return {};

        // The host is not empty and holds no "/", so this stops before the scheme's slashes.
        while (url.endsWithChar ('/'))
            url = url.dropLastCharacters (1);
        return url;
    }

    std::vector<TransportKind> readTransports (const juce::Array<juce::var>& list, juce::String& error)
    {
        std::vector<TransportKind> kinds;
        for (const auto& element : list)
        {
            const auto text = element.toString();
            const auto kind = transportKindFromString (text);
            if (! kind)
            {
                error = "ipcPreference contains an unknown transport: " + text;
                return {};
            }
            if (std::find (kinds.begin(), kinds.end(), *kind) == kinds.end())
                kinds.push_back (*kind);
        }

        if (kinds.empty())
            error = "ipcPreference must name at least one transport";
        return kinds;
    }

    AppConfig read (const juce::var& json, juce::String& error)
    {
        AppConfig config;
        if (detail::hasMember (json, "proxyUrl"))
            if (config.proxyUrl = readServiceUrl (json, "proxyUrl", error); error.isNotEmpty())
                return {};

        config.proxyToken = json["proxyToken"].toString().trim();

        if (detail::hasMember (json, "siteUrl"))
            if (config.siteUrl = readServiceUrl (json, "siteUrl", error); error.isNotEmpty())
                return {};

        // The editor gives this page the native bridge: it must come from this machine.
        config.uiDevServerUrl = json["uiDevServerUrl"].toString().trim();
        if (config.uiDevServerUrl.isNotEmpty() && ! (hasWebScheme (config.uiDevServerUrl) && isLoopbackUrl (config.uiDevServerUrl)))
        {
            error = juce::String ("uiDevServerUrl must be an http:// or https:// address on this machine ") + loopbackHosts;
            return {};
        }

        if (const auto* list = json["ipcPreference"].getArray())
            if (config.ipcPreference = readTransports (*list, error); error.isNotEmpty())
                return {};

        return config;
    }
} // namespace

bool isLoopbackUrl (const juce::String& url)
{
    const auto schemeEnd = url.indexOf ("://");
    const auto scheme = url.substring (0, schemeEnd);
    if (schemeEnd < 0 || (scheme != "http" && scheme != "https"))
        return false;

    const auto rest = url.substring (schemeEnd + 3);
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);

    // User information or a backslash makes the host a matter of which parser reads the text.
    if (authority.containsAnyOf ("@\\"))
        return false;

    juce::String host = authority, port;
    if (authority.startsWithChar ('['))
    {
        const auto close = authority.indexOfChar (']');
        if (close < 0)
            return false;
        host = authority.substring (0, close + 1);
        const auto after = authority.substring (close + 1);
        if (after.isNotEmpty() && ! after.startsWithChar (':'))
            return false;
        port = after.substring (1);
    }
    else if (const auto colon = authority.indexOfChar (':'); colon >= 0)
    {
        host = authority.substring (0, colon);
        port = authority.substring (colon + 1);
    }

    if (! port.containsOnly ("0123456789") || port.length() > 5)
        return false;

    return host.equalsIgnoreCase ("localhost") || host == "[::1]" || isLoopbackIPv4 (host);
}

AppConfig parseAppConfig (const juce::String& text, juce::String& error)
{
    error.clear();

    juce::String parseError;
    const auto json = json::parse (text, parseError);
    if (! json)
    {
        error = "config.json is not valid JSON: " + parseError;
        return {};
    }
    if (! detail::isJsonObject (*json))
    {
        error = "config.json must contain a JSON object";
        return {};
    }

    return read (*json, error);
}

AppConfig loadAppConfig (juce::String& error)
{
    error.clear();

    const auto file = paths::appSupport().getChildFile ("config.json");
    if (! file.existsAsFile())
        return {};

    // JUCE keeps a malformed file's bytes as they are; textFromBytes makes the text well-formed.
    const auto loaded = file.loadFileAsString();
    return parseAppConfig (json::textFromBytes (loaded.toRawUTF8(), std::strlen (loaded.toRawUTF8())), error);
}

} // namespace mxo
