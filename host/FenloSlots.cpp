#include "FenloSlots.h"

#include <FenloStateCodec.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace mxo::host
{
namespace
{
    constexpr int scanTimeoutMs = 60000;

    // Runs a program to its end, its output discarded; false when it could not start or was
    // stopped at the time limit. posix_spawn, not juce::ChildProcess: that allocates between fork
    // and exec, and a child forked while another of this process's threads (the bundles have
    // several) holds the allocator's lock would wait for it for ever.
    bool runToEnd (const juce::StringArray& arguments, int timeoutMs, int& exitCode)
    {
        std::vector<std::string> texts;
        for (const auto& argument : arguments)
            texts.push_back (argument.toStdString());
        std::vector<char*> argv;
        for (auto& text : texts)
            argv.push_back (text.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const auto started = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        if (! started)
            return false;

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            int status = 0;
            if (const auto done = waitpid (child, &status, WNOHANG); done == child)
            {
                exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
                return true;
            }
            if (juce::Time::getMillisecondCounter() > deadline)
            {
                kill (child, SIGKILL);
                waitpid (child, nullptr, 0);
                return false;
            }
            juce::Thread::sleep (5);
        }
    }

    // The first plug-in of a bundle as the scanner program describes it.
    juce::String describe (const juce::File& scanner, const juce::File& bundle, juce::ValueTree& plugin)
    {
        const juce::TemporaryFile output ("scan.xml");
        int exitCode = -1;
        if (! runToEnd ({ scanner.getFullPathName(), bundle.getFullPathName(), output.getFile().getFullPathName() }, scanTimeoutMs, exitCode))
            return "the scanner " + scanner.getFullPathName() + " did not describe " + bundle.getFullPathName() + " within "
                   + juce::String (scanTimeoutMs / 1000) + " s";

        const auto document = juce::parseXML (output.getFile());
        const auto* first = document != nullptr ? document->getChildByName ("PLUGIN") : nullptr;
        if (exitCode != 0 || first == nullptr)
            return "no plug-in in " + bundle.getFullPathName();
        plugin = juce::ValueTree::fromXml (*first);
        return {};
    }
} // namespace

juce::String fenloStateWithSlots (const juce::String& pluginName, const juce::File& fenloBundle,
                                  const juce::Array<juce::File>& bundles, juce::MemoryBlock& state)
{
    constexpr int slots = 5;
    const auto instrument = pluginName == "Brevant Fenlo Instrument";
    if (! instrument && pluginName != "Brevant Fenlo")
        return "only Brevant Fenlo and Brevant Fenlo Instrument host plug-ins, not " + pluginName;
    if (bundles.size() > slots)
        return "a Fenlo hosts at most " + juce::String (slots) + " plug-ins";

    const auto scanner = fenloBundle.getChildFile ("Contents/Helpers/Brevant Plugin Scanner");
    if (! bundles.isEmpty() && ! scanner.existsAsFile())
        return "the bundle has no plug-in scanner: " + scanner.getFullPathName();

    juce::ValueTree rack ("SlotRack");
    for (int i = 0; i < slots; ++i)
    {
        juce::ValueTree slot ("HostedSlot");
        slot.setProperty ("bypassed", false, nullptr);
        if (i < bundles.size())
        {
            juce::ValueTree plugin;
            if (const auto error = describe (scanner, bundles[i], plugin); error.isNotEmpty())
                return error;
            slot.appendChild (plugin, nullptr);
        }
        rack.appendChild (slot, nullptr);
    }

    // The identity as a fresh instance has it: restored, it changes nothing.
    FenloStateCodec::Contents contents;
    contents.fenlo = FenloStateCodec::Contents::Fenlo { "{}", FenloStateCodec::ownersText (ChangeTracker::Owners {}), {} };
    contents.slotRack = rack;
    juce::MemoryBlock chunk;
    FenloStateCodec (instrument ? FenloStateCodec::instrumentRootType : FenloStateCodec::effectRootType).write (contents, chunk);

    // JUCE's VST3 hosting hands a plug-in's component the base64 text under "IComponent".
    juce::XmlElement hosted ("VST3PluginState");
    hosted.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (hosted, state);
    return {};
}

} // namespace mxo::host
