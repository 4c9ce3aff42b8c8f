#include <mxo_hosting/HostingProbe.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace mxo::hostingProbe
{
namespace
{
    std::atomic<int> childProcessResult { -1 };

    // The probe's thread runs code of this bundle: it is joined when the bundle's statics go
    // (process exit or the host unloading the bundle), never left running past them.
    struct ProbeThread
    {
        ~ProbeThread()
        {
            if (thread.joinable())
                thread.join();
        }

        std::thread thread;
    };

    // Starts /bin/true and waits up to 5 s for it: the out-of-process scanner needs the same.
    bool startsAChild()
    {
        char* const argv[] = { const_cast<char*> ("true"), nullptr };
        pid_t pid = -1;
        if (posix_spawn (&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0)
            return false;

        for (int waited = 0; waited < 5000; waited += 10)
        {
            int status = 0;
            if (const auto done = ::waitpid (pid, &status, WNOHANG); done == pid)
                return WIFEXITED (status) && WEXITSTATUS (status) == 0;
            else if (done < 0)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        return false;
    }

    ProbeThread& probeThread()
    {
        static ProbeThread probe;
        return probe;
    }
} // namespace

void logEnvironmentOnce()
{
    static std::once_flag once;
    std::call_once (once, [] {
        probeThread().thread = std::thread ([] { childProcessResult.store (startsAChild() ? 1 : 0); });
    });
}

int childProcessesWork() noexcept
{
    return childProcessResult.load();
}

} // namespace mxo::hostingProbe
