#include <mxo_core/support/WebAddress.h>

#include <mxo_core/support/Log.h>

#include <mutex>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <fcntl.h>
 #include <spawn.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace mxo::web
{
namespace
{
    // The host of an absolute address: after the scheme and any user part, before the port and
    // the path; an IPv6 literal keeps its brackets.
    juce::String hostOf (const juce::String& url)
    {
        if (! url.contains ("://"))
            return {};
        auto authority = url.fromFirstOccurrenceOf ("://", false, false);
        for (const auto end : { '/', '?', '#' })
            authority = authority.upToFirstOccurrenceOf (juce::String::charToString (end), false, false);
        authority = authority.fromLastOccurrenceOf ("@", false, false);
        if (authority.startsWithChar ('['))
            return authority.upToFirstOccurrenceOf ("]", true, false).toLowerCase();
        return authority.upToFirstOccurrenceOf (":", false, false).toLowerCase();
    }

    bool isLoopbackHost (const juce::String& host)
    {
        return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
    }

    // Characters that mean something to a shell or end an argument; none belongs in a page address
    // a service sends us (query parameters of such addresses come percent-encoded).
    bool isRefusedCharacter (juce::juce_wchar c)
    {
        if (c <= ' ' || c == 0x7f || (c >= 0x80 && c < 0xa0))
            return true;
        return juce::String ("\"'`$\\;|&<>(){}*!^").containsChar (c);
    }

#if JUCE_LINUX || JUCE_BSD
    // posix_spawn, unlike fork, is safe in a host full of threads. Launched openers are reaped by
    // the next launch once they have ended, so that none stays behind as a zombie process.
    struct Launches
    {
        std::mutex mutex;
        std::vector<pid_t> running;
    };

    Launches& launches()
    {
        static Launches instance;
        return instance;
    }

    bool launch (const juce::String& url)
    {
        auto& all = launches();
        const std::lock_guard guard (all.mutex);
        std::erase_if (all.running, [] (pid_t pid) { return waitpid (pid, nullptr, WNOHANG) != 0; });

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        std::string program ("xdg-open"), address (url.toStdString());
        char* argv[] = { program.data(), address.data(), nullptr };
        pid_t pid = 0;
        const auto spawned = posix_spawnp (&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        if (spawned != 0)
            return false;
        all.running.push_back (pid);
        return true;
    }
#else
    bool launch (const juce::String& url)
    {
        return juce::URL (url).launchInDefaultBrowser(); // no shell on this platform
    }
#endif
} // namespace

bool carriesSecretsSafely (const juce::String& url)
{
    if (url.startsWithIgnoreCase ("https://"))
        return true;
    return url.startsWithIgnoreCase ("http://") && isLoopbackHost (hostOf (url));
}

bool isOpenablePage (const juce::String& url)
{
    if (! url.startsWithIgnoreCase ("https://") && ! url.startsWithIgnoreCase ("http://"))
        return false;
    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        if (isRefusedCharacter (*p))
            return false;
    const auto rest = url.fromFirstOccurrenceOf ("://", false, false);
    return rest.isNotEmpty() && ! rest.startsWithChar ('/') && hostOf (url).isNotEmpty();
}

bool isSafePageFromNetwork (const juce::String& url)
{
    return isOpenablePage (url) && carriesSecretsSafely (url);
}

bool openPage (const juce::String& url)
{
    if (! isOpenablePage (url))
    {
        log::write ("WARN ", "Not opening a page whose address isn't a plain web address");
        return false;
    }
    if (! launch (url))
    {
        log::write ("WARN ", "Couldn't open the browser for " + url);
        return false;
    }
    return true;
}

} // namespace mxo::web
