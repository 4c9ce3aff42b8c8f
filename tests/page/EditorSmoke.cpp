// Opens the Vorta's real editor, with JUCE's web view, on a display (a virtual one under
// xvfb-run) and waits for its page to finish loading; then closes it and opens it again, as a
// user closing and reopening the plug-in's window does. Exit status 0 when the page loaded both
// times, each within 60 s.

#include "TempAppSupport.h"
#include "VortaEditor.h"
#include "VortaProcessor.h"
#include "XErrors.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
    // JUCE's web view forks this process and runs GTK in the child without exec. Under
    // AddressSanitizer the child can inherit the sanitizer's allocator lock as another thread held
    // it at the fork, and then waits for it forever, and the editor's constructor with it (it
    // reads the child's first answer without a time limit). The watchdog ends such a child, and
    // that opening is tried again.
    class ForkWatchdog
    {
    public:
        ForkWatchdog()
            : thread ([this] {
                  std::unique_lock lock (mutex);
                  if (! woken.wait_for (lock, std::chrono::seconds (30), [this] { return done; }))
                      fired = killChildren() > 0;
              })
        {
        }

        ~ForkWatchdog() { finish(); }

        void finish()
        {
            {
                const std::lock_guard lock (mutex);
                done = true;
            }
            woken.notify_all();
            if (thread.joinable())
                thread.join();
        }

        bool hasFired() const { return fired.load(); }

    private:
        static int killChildren()
        {
            int killed = 0;
            for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
            {
                const auto pid = entry.getFile().getFileName().getIntValue();
                std::ifstream stat (entry.getFile().getChildFile ("stat").getFullPathName().toStdString());
                std::string line;
                if (pid <= 0 || ! std::getline (stat, line))
                    continue;
                // "pid (name) state ppid ...": the name may hold blanks, so read after its ')'.
                const auto close = line.rfind (')');
                if (close == std::string::npos)
                    continue;
                const auto fields = juce::StringArray::fromTokens (juce::String (line.substr (close + 1)), " ", "");
                if (fields.size() > 2 && fields[2].getIntValue() == (int) ::getpid() && ::kill (pid, SIGKILL) == 0)
                    ++killed;
            }
            return killed;
        }

        std::mutex mutex;
        std::condition_variable woken;
        bool done = false;
        std::atomic<bool> fired { false };
        std::thread thread;
    };
} // namespace

int main()
{
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mxo-test-bus", 1);

    const juce::ScopedJuceInitialiser_GUI juce;
    const mxo::test::ScopedAppSupportDir appSupport;
    // An editor opened again after a hung start has no web view to have made the window
    // manager's atoms on this bare X server.
    mxo::test::ignoreXErrors();
    auto loaded = true;
    {
        VortaProcessor vorta;
        for (int opening = 1, attempt = 1; opening <= 2 && loaded; ++attempt)
        {
            ForkWatchdog watchdog;
            std::unique_ptr<juce::AudioProcessorEditor> editor (vorta.createEditor());
            watchdog.finish();
            auto* vortaEditor = dynamic_cast<VortaEditor*> (editor.get());
            if (vortaEditor == nullptr)
            {
                std::cerr << "the Vorta made no editor of its own" << std::endl;
                return 1;
            }
            if (watchdog.hasFired() && attempt < 3)
            {
                std::cout << "the web view's child hung while starting; opening " << opening << " again" << std::endl;
                continue;
            }
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);

            const auto end = juce::Time::getMillisecondCounter() + 60000;
            while (! vortaEditor->isPageLoaded() && juce::Time::getMillisecondCounter() < end)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            loaded = vortaEditor->isPageLoaded();
            // JUCE 7.0.5's Linux web view deadlocks when it is destroyed while its thread waits
            // for the message thread to take one of the view's events: the page's last loading
            // events are taken first, as a user's window stays open at least that long.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
            editor.reset();
            ++opening;
            attempt = 0;
        }
    }
    std::cout << (loaded ? "the editor's page finished loading" : "the editor's page did not finish loading within 60 s at an opening") << std::endl;
    return loaded ? 0 : 1;
}
