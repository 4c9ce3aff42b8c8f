/*
 * Shows the Vorta's page in a web view and keeps it current. The constructor builds in order of
 * need: the archive, the bridge that serves it together with the native functions, then the view
 * that is sent to the bridge's address. From then on a 30 Hz timer compares the revision counters
 * of the processor and the registry with the last ones sent, and pushes what is new through the
 * view to the bridge. The destructor first stops the timer, then ends auditions, stops the bridge
 * and drops the view.
 */
#include "VortaEditor.h"

#include "PageNatives.h"
#include "PageState.h"
#include "VortaProcessor.h"
#include "WebBridge.h"

#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>

namespace
{

constexpr auto spectrumBins = 128;

std::unique_ptr<vortaUi::PageView> makeBrowser (const juce::WebBrowserComponent::Options& options, mxo::web::Bridge& bridge,
                                                const juce::String& devServerUrl)
{
    return std::make_unique<VortaEditor::Browser> (options, bridge, devServerUrl);
}

} // namespace

// The empty factory makes the other constructor build the real web browser.
VortaEditor::VortaEditor (VortaProcessor& owner)
    : VortaEditor (owner, {})
{
}

VortaEditor::VortaEditor (VortaProcessor& owner, ViewFactory makeView)
    : juce::AudioProcessorEditor (owner), vorta (owner)
{
    // The editor stamp (which can make this Vorta the active one at once), then the stored
    // sign-in key, read once while active.
    vorta.editorOpened();

    // Opened before the bridge starts, since the bridge's file requests are answered from it. A
    // missing bundle is logged and the window still opens.
    archive = vortaUi::PageArchive::embedded();
    if (! archive.isOpen())
        mxo::log::write ("ERROR", "The Vorta UI bundle is missing from this build");

    startBridge();

    const auto devServerUrl = vorta.getDevServerUrl();
    browser = makeView != nullptr ? makeView (*bridge, devServerUrl) : makeBrowser (createOptions(), *bridge, devServerUrl);
    addAndMakeVisible (browser->getComponent());
    // With no running bridge there is no address to go to, so the view is left empty.
    if (bridge->isRunning())
        browser->navigate (devServerUrl.isNotEmpty() ? bridge->devServerEntryUrl (devServerUrl) : bridge->firstUrl());

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // Setting the size calls resized(), which gives the browser its bounds, so the view is added
    // before this.
    setSize (initialWidth, initialHeight);

    startTimerHz (30);
}

VortaEditor::~VortaEditor()
{
    // Stopped first, so that no tick can reach for the view or the bridge while they go away.
    stopTimer();

    // The page is gone: nothing may stay previewed on the tracks.
    if (auto* session = vorta.getSession())
        session->endAuditions();

    // The bridge is only stopped here. Browser holds a reference to it, so the object itself lives
    // on until the members are destroyed, after the view is gone.
    bridge->stop();
    browser.reset();
}

void VortaEditor::startBridge()
{
    bridge = std::make_unique<mxo::web::Bridge> ([this] (const juce::String& path) { return getResource (path); },
                                                 vorta.getDevServerUrl());
    // All functions are registered before the bridge starts, so the page finds them from its first
    // call.
    for (auto& [name, function] : vortaUi::nativeFunctions (vorta))
        bridge->addNativeFunction (name, std::move (function));

    if (const auto error = bridge->start(); error.isNotEmpty())
        mxo::log::write ("ERROR", "The Vorta's page can't be shown: " + error);
}

juce::WebBrowserComponent::Options VortaEditor::createOptions() const
{
    // The natives and the page's files are the bridge's: this view only shows its pages.
    return juce::WebBrowserComponent::Options {}
        .withBackend (juce::WebBrowserComponent::Options::Backend::defaultBackend)
        .withKeepPageLoadedWhenBrowserIsHidden();
}

std::optional<mxo::web::Resource> VortaEditor::getResource (const juce::String& path) const
{
    return archive.getResource (path);
}

bool VortaEditor::isAllowedNavigation (const juce::String& url, const juce::String& resourceRoot, const juce::String& devServerUrl)
{
    // An empty root or server address matches nothing: the check for emptiness comes before the
    // comparison of origins.
    return (resourceRoot.isNotEmpty() && mxo::web::isSameOrigin (url, resourceRoot))
        || (devServerUrl.isNotEmpty() && mxo::web::isSameOrigin (url, devServerUrl));
}

void VortaEditor::timerCallback()
{
    // Returning before the revisions are noted means nothing is lost while the page loads: the
    // first tick after that still finds them different.
    if (browser == nullptr || ! browser->isPageLoaded())
        return;

    // What changes while the view is hidden is sent once it shows again.
    if (! browser->isPageVisible())
        return;

    // The processor's revision starts at 1 and the last one sent at 0, so a new editor sends the
    // state even if nothing has changed. Changes between two ticks merge: going from 5 to 9 sends
    // one state, the current one.
    if (const auto revision = vorta.getStateRevision(); revision != lastStateRevision)
    {
        lastStateRevision = revision;
        browser->emit ("mxo_state", vortaUi::buildState (vorta));
    }

    const auto& registry = vorta.getRegistry();
    if (const auto revision = registry.getSpectrumRevision(); revision != lastSpectrumRevision)
    {
        // Noted even when the spectrum is then skipped, so one without a track or with another
        // number of levels than spectrumBins isn't looked at again on each tick.
        lastSpectrumRevision = revision;
        const auto trackId = registry.getSpectrumTrack();
        const auto levels = registry.getSpectrum (trackId);
        if (trackId.isNotEmpty() && levels.size() == spectrumBins)
        {
            auto spectrum = std::make_unique<juce::DynamicObject>();
            spectrum->setProperty ("trackId", trackId);
            spectrum->setProperty ("levelsDb", mxo::json::toArray (levels));
            browser->emit ("mxo_spectrum", juce::var (spectrum.release()));
        }
    }
}

void VortaEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0e1013));
}

void VortaEditor::resized()
{
    if (browser != nullptr)
        browser->getComponent().setBounds (getLocalBounds());
}

//==============================================================================================

VortaEditor::Browser::Browser (const juce::WebBrowserComponent::Options& options, mxo::web::Bridge& bridgeToUse,
                               const juce::String& devServerUrlToUse)
    : juce::WebBrowserComponent (options), devServerUrl (devServerUrlToUse), bridge (bridgeToUse)
{
}

bool VortaEditor::Browser::pageAboutToLoad (const juce::String& url)
{
    // JUCE asks this before a page loads, and false cancels the load.
    return isAllowedNavigation (url, bridge.getOrigin() + "/", devServerUrl);
}

void VortaEditor::Browser::pageFinishedLoading (const juce::String&)
{
    pageLoaded = true;
}

void VortaEditor::Browser::emit (const juce::String& eventName, const juce::var& payload)
{
    bridge.emit (eventName, payload);
}
