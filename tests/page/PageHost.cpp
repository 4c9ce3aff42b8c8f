// A Vorta with its editor's bridge, for the page's tests in a real browser: the editor's web view
// is replaced by one that prints the address it is asked to open ("PAGE <url>") and pushes the
// editor's events through the bridge. Reads commands from its standard input:
//   change   the Vorta's state changes (the page is pushed a new state)
// and quits when its input ends. Runs under an application-support folder of its own.

#include "TempAppSupport.h"
#include "VortaEditor.h"
#include "VortaProcessor.h"
#include "WebBridge.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace
{

struct PrintedView : vortaUi::PageView
{
    explicit PrintedView (mxo::web::Bridge& b) : bridge (b) {}

    juce::Component& getComponent() override { return component; }
    void navigate (const juce::String& url) override { std::cout << "PAGE " << url << std::endl; }
    bool isPageLoaded() const override { return true; }
    bool isPageVisible() const override { return true; }
    void emit (const juce::String& eventName, const juce::var& payload) override { bridge.emit (eventName, payload); }

    mxo::web::Bridge& bridge;
    juce::Component component;
};

} // namespace

int main()
{
    // Never the user's own keyring.
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mxo-test-bus", 1);

    const juce::ScopedJuceInitialiser_GUI juce;
    const mxo::test::ScopedAppSupportDir appSupport;
    {
        VortaProcessor vorta;
        VortaEditor editor (vorta, [] (mxo::web::Bridge& bridge, const juce::String&) { return std::make_unique<PrintedView> (bridge); });

        std::thread input ([&vorta]
        {
            std::string line;
            while (std::getline (std::cin, line))
                if (line == "change")
                    juce::MessageManager::callAsync ([&vorta] { vorta.chatChanged(); });
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        input.join();
    }
    return 0;
}
