#include "PrivateKeyring.h"

#include "TempAppSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mxo::test
{
namespace
{
    constexpr const char* addressVariable = "DBUS_SESSION_BUS_ADDRESS";
    constexpr const char* password = "mxo-test-keyring-password";
    constexpr double startMs = 20'000.0; // generous: daemons start slowly on a loaded machine
    constexpr double stopMs = 10'000.0;

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    // A descriptor closed with its owner.
    class Descriptor
    {
    public:
        explicit Descriptor (int f = -1) noexcept : fd (f) {}
        Descriptor (Descriptor&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
        Descriptor& operator= (Descriptor&&) = delete;
        ~Descriptor() { reset(); }

        int get() const noexcept { return fd; }
        void reset() noexcept
        {
            if (fd >= 0)
                ::close (std::exchange (fd, -1));
        }

    private:
        int fd;
    };

    struct Pipe
    {
        Descriptor readEnd, writeEnd;
    };

    // Both ends close on exec: a child gets only the end it is handed as a standard stream.
    std::optional<Pipe> makePipe()
    {
        int fds[2];
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return std::nullopt;
        return Pipe { Descriptor (fds[0]), Descriptor (fds[1]) };
    }

    Descriptor openForChild (const juce::File& file, int flags)
    {
        return Descriptor (::open (file.getFullPathName().toRawUTF8(), flags | O_CLOEXEC, 0600));
    }

    using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

    // This process's environment with the given names replaced, or removed when they have no value.
    std::vector<std::string> environmentWith (const Changes& changes)
    {
        std::vector<std::string> result;
        for (auto** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text (*entry);
            const auto name = text.substr (0, text.find ('='));
            bool changed = false;
            for (const auto& change : changes)
                changed = changed || change.first == name;
            if (! changed)
                result.push_back (text);
        }
        for (const auto& [name, value] : changes)
            if (value)
                result.push_back (name + "=" + *value);
        return result;
    }

    // Starts a program (found on the PATH) with the given standard streams and environment. The
    // child gets SIGTERM when this process ends, also when it dies without running destructors
    // (a crash, a sanitizer's halt), so that no daemon outlives its test.
    pid_t spawn (const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int in, int out,
                 int err, juce::String& error)
    {
        std::vector<char*> argv, envp;
        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));
        argv.push_back (nullptr);
        for (const auto& entry : environment)
            envp.push_back (const_cast<char*> (entry.c_str()));
        envp.push_back (nullptr);

        // Closed by a successful exec; otherwise the child writes why it could not run the program.
        auto started = makePipe();
        if (! started)
        {
            error = "could not make a pipe: " + juce::String (std::strerror (errno));
            return -1;
        }

        const auto parent = ::getpid();
        const auto pid = ::fork();
        if (pid == 0)
        {
            // Only async-signal-safe calls until the exec.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() == parent && ::dup2 (in, STDIN_FILENO) >= 0 && ::dup2 (out, STDOUT_FILENO) >= 0
                && ::dup2 (err, STDERR_FILENO) >= 0)
                ::execvpe (argv[0], argv.data(), envp.data());
            const int failure = errno;
            [[maybe_unused]] const auto written = ::write (started->writeEnd.get(), &failure, sizeof (failure));
            ::_exit (127);
        }

        started->writeEnd.reset();
        if (pid < 0)
        {
            error = "could not start " + juce::String (arguments[0]) + ": " + juce::String (std::strerror (errno));
            return -1;
        }

        int failure = 0;
        auto got = ::read (started->readEnd.get(), &failure, sizeof (failure));
        while (got < 0 && errno == EINTR)
            got = ::read (started->readEnd.get(), &failure, sizeof (failure));
        if (got == (ssize_t) sizeof (failure))
        {
            ::waitpid (pid, nullptr, 0);
            error = "could not start " + juce::String (arguments[0]) + ": " + juce::String (std::strerror (failure));
            return -1;
        }
        return pid;
    }

    // The exit status once the process has ended and is reaped within the time (-1 when it was
    // reaped before), else nothing.
    std::optional<int> waitForExit (pid_t pid, double timeoutMs)
    {
        const auto deadline = nowMs() + timeoutMs;
        for (;;)
        {
            int status = 0;
            const auto reaped = ::waitpid (pid, &status, WNOHANG);
            if (reaped == pid)
                return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            if (reaped < 0 && errno == ECHILD)
                return -1;
            if (nowMs() > deadline)
                return std::nullopt;
            juce::Thread::sleep (10);
        }
    }

    bool hasExited (pid_t pid)
    {
        return pid <= 0 || waitForExit (pid, 0.0).has_value();
    }

    void stopProcess (pid_t& pid)
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        if (! waitForExit (pid, stopMs))
        {
            ::kill (pid, SIGKILL);
            waitForExit (pid, stopMs);
        }
        pid = -1;
    }

    // Reads what arrives on `fd` until `done` says enough, the writer closes it or time runs out.
    template <typename Done>
    juce::String readUntil (int fd, double timeoutMs, Done done)
    {
        std::string text;
        const auto deadline = nowMs() + timeoutMs;
        while (! done (text))
        {
            const auto left = deadline - nowMs();
            if (left <= 0)
                break;
            pollfd entry { fd, POLLIN, 0 };
            const auto ready = ::poll (&entry, 1, (int) left);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char buffer[512];
            const auto got = ::read (fd, buffer, sizeof (buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            text.append (buffer, (size_t) got);
        }
        return juce::String (text);
    }

    // A method call on the private bus through the gdbus tool: its output, or nothing when the
    // call failed (no such name, no such object) or the tool did not finish.
    std::optional<juce::String> callOnBus (const juce::String& address, const std::vector<std::string>& call)
    {
        auto output = makePipe();
        const auto nothing = openForChild (juce::File ("/dev/null"), O_RDWR);
        if (! output || nothing.get() < 0)
            return std::nullopt;

        std::vector<std::string> arguments { "gdbus", "call", "--session", "--timeout", "5" };
        arguments.insert (arguments.end(), call.begin(), call.end());

        juce::String error;
        const auto environment = environmentWith ({ { addressVariable, address.toStdString() } });
        const auto pid = spawn (arguments, environment, nothing.get(), output->writeEnd.get(), nothing.get(), error);
        output->writeEnd.reset();
        if (pid < 0)
            return std::nullopt;

        const auto text = readUntil (output->readEnd.get(), stopMs, [] (const std::string&) { return false; });
        const auto status = waitForExit (pid, stopMs);
        if (! status)
        {
            ::kill (pid, SIGKILL);
            waitForExit (pid, stopMs);
        }
        return status == 0 ? std::optional<juce::String> (text) : std::nullopt;
    }

    std::optional<juce::String> callOnKeyring (const juce::String& address, const std::vector<std::string>& methodAndArguments)
    {
        std::vector<std::string> call { "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets", "--method" };
        call.insert (call.end(), methodAndArguments.begin(), methodAndArguments.end());
        return callOnBus (address, call);
    }

    // The collection the default alias names, as gdbus prints an object path: "objectpath '<path>'".
    juce::String defaultCollection (const juce::String& address)
    {
        const auto alias = callOnKeyring (address, { "org.freedesktop.Secret.Service.ReadAlias", "default" });
        if (! alias || ! alias->contains ("/org/freedesktop/secrets/collection/"))
            return {};
        return alias->fromFirstOccurrenceOf ("objectpath ", true, false).upToFirstOccurrenceOf (",", false, false).trim();
    }

    bool keyringAnswers (const juce::String& address)
    {
        // The default alias names the login collection once the daemon is ready.
        return defaultCollection (address).isNotEmpty();
    }

    bool keyringNameOwned (const juce::String& address)
    {
        const auto owned = callOnBus (address, { "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                                 "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets" });
        return ! owned || owned->contains ("true");
    }

    juce::String tailOf (const juce::File& file)
    {
        const auto text = file.loadFileAsString().trim();
        return text.isEmpty() ? juce::String ("(nothing on its error output)") : text.substring (juce::jmax (0, text.length() - 2000));
    }

    // Where the bus listens and who may use it: a session bus without service files, so that
    // nothing is started on demand (no second keyring, no desktop prompt).
    juce::String busConfiguration (const juce::File& socket)
    {
        return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path="
               + socket.getFullPathName()
               + "</listen>\n"
                 "  <auth>EXTERNAL</auth>\n"
                 "  <policy context=\"default\">\n"
                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                 "    <allow eavesdrop=\"true\"/>\n"
                 "    <allow own=\"*\"/>\n"
                 "  </policy>\n"
                 "</busconfig>\n";
    }
} // namespace

PrivateKeyring::PrivateKeyring()
{
    if (const auto* value = std::getenv (addressVariable))
        previousAddress = value;

    folder = uniqueTempFolder ("mxo-keyring");
    for (const auto* sub : { "home", "data", "config", "cache", "runtime" })
        if (! folder.getChildFile (sub).createDirectory().wasOk())
            failure = "could not create the keyring's folders in " + folder.getFullPathName();
    ::chmod (folder.getChildFile ("runtime").getFullPathName().toRawUTF8(), 0700);

    if (failure.isEmpty())
        failure = startBus();
    if (failure.isEmpty())
    {
        ::setenv (addressVariable, busAddress.toRawUTF8(), 1);
        failure = startKeyring();
    }
}

PrivateKeyring::~PrivateKeyring()
{
    stopProcess (keyringPid);
    stopProcess (busPid);

    if (previousAddress)
        ::setenv (addressVariable, previousAddress->c_str(), 1);
    else
        ::unsetenv (addressVariable);

    folder.deleteRecursively();
}

juce::String PrivateKeyring::restartKeyring()
{
    if (busPid <= 0)
        return "the private bus is not running: " + failure;
    if (auto stopped = stopKeyring(); stopped.isNotEmpty())
        return stopped;
    return startKeyring();
}

juce::String PrivateKeyring::lockDefaultCollection()
{
    // Through the gdbus tool: locking through libsecret here leaves this process's connection to the
    // bus alive for a while, and with it the bus that a later change of the address should replace.
    const auto collection = defaultCollection (busAddress);
    if (collection.isEmpty())
        return "the keyring names no default collection";

    const auto locked = callOnKeyring (busAddress, { "org.freedesktop.Secret.Service.Lock", ("[" + collection + "]").toStdString() });
    if (! locked || ! locked->contains (collection))
        return "the keyring did not lock " + collection + ": " + locked.value_or ("the call failed");
    return {};
}

juce::String PrivateKeyring::startBus()
{
    const auto configuration = folder.getChildFile ("bus.conf");
    if (! configuration.replaceWithText (busConfiguration (folder.getChildFile ("bus"))))
        return "could not write " + configuration.getFullPathName();

    auto output = makePipe();
    const auto nothing = openForChild (juce::File ("/dev/null"), O_RDONLY);
    const auto log = folder.getChildFile ("dbus-daemon.log");
    const auto errors = openForChild (log, O_WRONLY | O_CREAT | O_TRUNC);
    if (! output || nothing.get() < 0 || errors.get() < 0)
        return "could not open the private bus's streams";

    juce::String error;
    busPid = spawn ({ "dbus-daemon", "--config-file=" + configuration.getFullPathName().toStdString(), "--nofork", "--print-address=1" },
                    environmentWith ({}), nothing.get(), output->writeEnd.get(), errors.get(), error);
    output->writeEnd.reset();
    if (busPid < 0)
        return "the private D-Bus session did not start: " + error;

    // The daemon prints its address once it listens.
    const auto printed = readUntil (output->readEnd.get(), startMs, [] (const std::string& text) { return text.find ('\n') != std::string::npos; });
    busAddress = printed.upToFirstOccurrenceOf ("\n", false, false).trim();
    if (busAddress.isEmpty())
        return "the private D-Bus session printed no address within " + juce::String (startMs / 1000.0) + " s: " + tailOf (log);

    return {};
}

juce::String PrivateKeyring::startKeyring()
{
    auto input = makePipe();
    const auto nothing = openForChild (juce::File ("/dev/null"), O_WRONLY);
    const auto log = folder.getChildFile ("gnome-keyring-daemon.log");
    const auto errors = openForChild (log, O_WRONLY | O_CREAT | O_APPEND);
    if (! input || nothing.get() < 0 || errors.get() < 0)
        return "could not open the keyring daemon's streams";

    const auto path = [this] (const char* sub) { return std::optional<std::string> (folder.getChildFile (sub).getFullPathName().toStdString()); };
    const auto environment = environmentWith ({ { addressVariable, busAddress.toStdString() },
                                                { "HOME", path ("home") },
                                                { "XDG_DATA_HOME", path ("data") },
                                                { "XDG_CONFIG_HOME", path ("config") },
                                                { "XDG_CACHE_HOME", path ("cache") },
                                                { "XDG_RUNTIME_DIR", path ("runtime") },
                                                { "GNOME_KEYRING_CONTROL", std::nullopt },
                                                { "DISPLAY", std::nullopt },
                                                { "WAYLAND_DISPLAY", std::nullopt } });

    juce::String error;
    keyringPid = spawn ({ "gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground" }, environment,
                        input->readEnd.get(), nothing.get(), errors.get(), error);
    input->readEnd.reset();
    if (keyringPid < 0)
        return "the keyring daemon did not start: " + error;

    // --unlock reads the password until its input ends.
    const auto length = std::strlen (password);
    const auto written = ::write (input->writeEnd.get(), password, length);
    input->writeEnd.reset();
    if (written != (ssize_t) length)
        return "could not hand the keyring daemon its password";

    return waitForKeyring (true);
}

juce::String PrivateKeyring::stopKeyring()
{
    stopProcess (keyringPid);
    // The bus lets go of the name a moment after the daemon has gone; a new daemon must find it free.
    return waitForKeyring (false);
}

juce::String PrivateKeyring::waitForKeyring (bool answering)
{
    const auto deadline = nowMs() + startMs;
    while (nowMs() < deadline)
    {
        if (answering ? keyringAnswers (busAddress) : ! keyringNameOwned (busAddress))
            return {};
        if (answering && hasExited (keyringPid))
        {
            keyringPid = -1;
            return "the keyring daemon ended before it answered: " + tailOf (folder.getChildFile ("gnome-keyring-daemon.log"));
        }
        juce::Thread::sleep (50);
    }

    return answering ? "the keyring daemon did not answer on the private bus within " + juce::String (startMs / 1000.0) + " s: "
                           + tailOf (folder.getChildFile ("gnome-keyring-daemon.log"))
                     : juce::String ("the keyring daemon's name stayed taken on the private bus after it ended");
}

} // namespace mxo::test
