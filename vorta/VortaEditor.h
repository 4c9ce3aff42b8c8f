#pragma once

#include "PageResources.h"
#include "PageView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>

class VortaProcessor;

namespace mxo::web
{
class Bridge;
}

/** The Vorta's window: a web view over its whole area showing the page, which is served from
    the archive compiled into the plug-in (or from a configured development server) by the page's
    bridge on 127.0.0.1. The page calls the Vorta's native functions through the bridge, and 30
    times a second the editor pushes "mxo_state" when anything the page shows has changed and
    "mxo_spectrum" when the spectrum track sent a new spectrum. Opening an editor also makes its
    Vorta the preferred one of the process. Message thread. */
class VortaEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    class Browser;

    /** Makes the view the editor shows, over the editor's running bridge. */
    using ViewFactory = std::function<std::unique_ptr<vortaUi::PageView> (mxo::web::Bridge& bridge, const juce::String& devServerUrl)>;

    /** The editor with its web browser, as the host opens it. */
    explicit VortaEditor (VortaProcessor& owner);

    /** The editor with another view in the browser's place. */
    VortaEditor (VortaProcessor& owner, ViewFactory makeView);

    ~VortaEditor() override;

    /** The page's file for a path of its root, from the archive; nothing without one. */
    std::optional<mxo::web::Resource> getResource (const juce::String& path) const;

    /** The view stays on the page's own addresses: those of the bridge's origin, and those of the
        development server's while one is configured; both compared as origins. */
    static bool isAllowedNavigation (const juce::String& url, const juce::String& resourceRoot, const juce::String& devServerUrl);

    /** True once the view has finished loading a page. */
    bool isPageLoaded() const { return browser != nullptr && browser->isPageLoaded(); }

    /** The bridge, running while the editor is open. */
    mxo::web::Bridge& getBridge() noexcept { return *bridge; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int minWidth = 760, maxWidth = 1600, minHeight = 520, maxHeight = 1100;
    static constexpr int initialWidth = 980, initialHeight = 640;

private:
    void timerCallback() override;
    juce::WebBrowserComponent::Options createOptions() const;
    void startBridge();

    VortaProcessor& vorta; // JUCE's base already has a member named processor
    vortaUi::PageArchive archive;
    std::unique_ptr<mxo::web::Bridge> bridge;
    std::unique_ptr<vortaUi::PageView> browser;
    int lastStateRevision = 0;
    int lastSpectrumRevision = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VortaEditor)
};

/** The editor's web view: JUCE's browser, kept on the page's own addresses, pushing events
    through the bridge. */
class VortaEditor::Browser : public juce::WebBrowserComponent, public vortaUi::PageView
{
public:
    Browser (const juce::WebBrowserComponent::Options& options, mxo::web::Bridge& bridge, const juce::String& devServerUrl);

    bool pageAboutToLoad (const juce::String& url) override;
    void pageFinishedLoading (const juce::String& url) override;

    juce::Component& getComponent() override { return *this; }
    void navigate (const juce::String& url) override { goToURL (url); }
    bool isPageLoaded() const override { return pageLoaded; }
    bool isPageVisible() const override { return isShowing(); }
    void emit (const juce::String& eventName, const juce::var& payload) override;

    bool pageLoaded = false;
    const juce::String devServerUrl;

private:
    mxo::web::Bridge& bridge;
};
