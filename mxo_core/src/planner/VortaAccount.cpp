#include <mxo_core/planner/VortaAccount.h>

#include <mxo_core/support/Log.h>

namespace mxo
{

VortaAccount::VortaAccount (SecretStore& secrets, juce::String site, juce::String client)
    : siteAddress (std::move (site)), clientName (std::move (client)), store (secrets)
{
}

void VortaAccount::restore()
{
    juce::String error;
    const auto stored = store.load (error);
    if (stored.isEmpty())
        return;

    key = stored;
    state = State::signedIn;
    message = {};
    if (onKeyChanged)
        onKeyChanged (key);
    if (onChange)
        onChange();
}

void VortaAccount::keyRejected()
{
    if (key.isEmpty())
        return;

    juce::String error;
    if (! store.remove (error))
        log::write ("WARN ", "Removing the Vorta's sign-in failed: " + error);

    key = {};
    state = State::signedOut;
    message = {};
    if (onKeyChanged)
        onKeyChanged ({});
    if (onChange)
        onChange();
    message = "This Vorta was signed out of its account. Sign in again to keep using Brevant.";
}

} // namespace mxo
