#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <sys/types.h>

namespace mxo::test
{

/** A Secret Service of the test's own: a private D-Bus session bus and a gnome-keyring daemon on
    it, unlocked with a test password, their home, data and runtime folders in a temporary folder.
    While it lives, this process's DBUS_SESSION_BUS_ADDRESS names the private bus (child processes
    inherit it); afterwards both daemons are stopped, the variable gets its previous value back and
    the folder goes. The bus starts no services of its own, so nothing but this keyring answers
    and no prompt can open on a desktop. */
class PrivateKeyring
{
public:
    PrivateKeyring();
    ~PrivateKeyring();

    PrivateKeyring (const PrivateKeyring&) = delete;
    PrivateKeyring& operator= (const PrivateKeyring&) = delete;

    /** Empty once the keyring answers on the bus with its default collection; else what could not
        be started (a test fails on it). */
    const juce::String& error() const noexcept { return failure; }

    /** Stops the keyring daemon and starts it again on the same bus, folder and password, waiting
        until it answers again. Empty on success, else what went wrong. */
    juce::String restartKeyring();

    /** Locks the collection the default alias names, as a desktop does when its session locks;
        the daemon's next start unlocks it again. Empty on success, else what went wrong. */
    juce::String lockDefaultCollection();

private:
    juce::String startBus();
    juce::String startKeyring();
    juce::String stopKeyring();
    juce::String waitForKeyring (bool answering);

    juce::File folder;
    juce::String busAddress;
    pid_t busPid = -1;
    pid_t keyringPid = -1;
    juce::String failure;
    std::optional<std::string> previousAddress;
};

} // namespace mxo::test
