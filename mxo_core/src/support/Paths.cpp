/*
 * Works out the per-user folders: an application-support root, the runtime folders beneath it, and
 * a log folder placed independently of that root. An absolute MXO_APP_SUPPORT_DIR replaces the
 * root; otherwise the first lookup in a process also moves a folder of the legacy name to the
 * current one. Paths are computed afresh on each call, and the final folders aren't created here.
 */
#include <mxo_core/support/Paths.h>

#include <mxo_core/support/Log.h>

#include <cstdlib>
#include <mutex>

namespace mxo::paths
{
namespace
{
    constexpr const char* makerFolder = "Brevant";
    constexpr const char* legacyFolder = "Mixora";

    juce::String environmentValue (const char* name)
    {
        const auto* value = std::getenv (name);
        // An unset variable and an empty one look the same to callers: both give an empty text,
        // which isAbsolute rejects.
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    // JUCE's File would resolve a relative text against the working folder, which a host
    // application chooses; only a path from the root names one folder for every process.
    bool isAbsolute (const juce::String& path)
    {
        return path.startsWithChar (juce::File::getSeparatorChar());
    }

    juce::File userApplicationSupport()
    {
       #if JUCE_MAC
        // JUCE gives ~/Library here on macOS, so the subfolder has to be added.
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Application Support");
       #else
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
       #endif
    }

    void moveLegacyFolderOnce (const juce::File& parent)
    {
        static std::once_flag once;
        // Callers on other threads wait until the move has ended, so none goes on to use the new
        // path halfway through it.
        std::call_once (once, [&parent] {
            const auto legacy = parent.getChildFile (legacyFolder);
            const auto current = parent.getChildFile (makerFolder);
            // Anything already at the current path wins, and the legacy folder then stays where it
            // is.
            if (legacy.isDirectory() && ! current.exists())
                legacy.moveFileTo (current); // a failure is not retried within the process
        });
    }

    void warnOfRelativeOverrideOnce (const juce::String& value, const juce::File& used)
    {
        static std::once_flag once;
        std::call_once (once, [&] {
            log::write ("WARN ", "MXO_APP_SUPPORT_DIR must be an absolute path; ignoring \"" + value + "\" and using "
                                     + used.getFullPathName());
        });
    }
} // namespace

juce::File appSupport()
{
    const auto overridden = environmentValue ("MXO_APP_SUPPORT_DIR");
    // Returning here skips the move: with an absolute override the legacy folder is left
    // untouched.
    if (isAbsolute (overridden))
        return juce::File (overridden);

    const auto parent = userApplicationSupport();
    // Must come before the path is handed out: a caller that created the folder first would block
    // the move for good.
    moveLegacyFolderOnce (parent);
    const auto folder = parent.getChildFile (makerFolder);

    if (overridden.isNotEmpty())
        warnOfRelativeOverrideOnce (overridden, folder);

    return folder;
}

juce::File logsDir()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
   #if JUCE_MAC
    return home.getChildFile ("Library/Logs").getChildFile (makerFolder);
   #else
    // The XDG base-directory rules ignore a relative $XDG_STATE_HOME.
    const auto state = environmentValue ("XDG_STATE_HOME");
    // An unset variable takes the fallback too, giving ~/.local/state.
    const auto base = isAbsolute (state) ? juce::File (state) : home.getChildFile (".local/state");
    return base.getChildFile (makerFolder);
   #endif
}

juce::File vortasDir()
{
    return appSupport().getChildFile ("Runtime").getChildFile ("vortas");
}

juce::File sharedMemoryDir()
{
    return appSupport().getChildFile ("Runtime").getChildFile ("shm");
}

} // namespace mxo::paths
