// Opens the Vorta's real editor, with JUCE's web view, on a display (a virtual one under
// xvfb-run) and waits for its page to finish loading; then closes it and opens it again, as a
// user closing and reopening the plug-in's window does. Exit status 0 when the page loaded both
// times, each within 60 s.

#include "TempAppSupport.h"
#include "VortaEditor.h"
#include "VortaProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>

int main()
{
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mxo-test-bus", 1);

    const juce::ScopedJuceInitialiser_GUI juce;
    const mxo::test::ScopedAppSupportDir appSupport;
    auto loaded = true;
    {
        VortaProcessor vorta;
        for (int opening = 1; opening <= 2 && loaded; ++opening)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (vorta.createEditor());
            auto* vortaEditor = dynamic_cast<VortaEditor*> (editor.get());
            if (vortaEditor == nullptr)
            {
                std::cerr << "the Vorta made no editor of its own" << std::endl;
                return 1;
            }
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);

            const auto end = juce::Time::getMillisecondCounter() + 60000;
            while (! vortaEditor->isPageLoaded() && juce::Time::getMillisecondCounter() < end)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            loaded = vortaEditor->isPageLoaded();
            editor.reset();
        }
    }
    std::cout << (loaded ? "the editor's page finished loading" : "the editor's page did not finish loading within 60 s at an opening") << std::endl;
    return loaded ? 0 : 1;
}
