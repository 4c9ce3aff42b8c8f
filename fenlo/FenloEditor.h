#pragma once

#include <mxo_hosting/ui/FenloHeader.h>
#include <mxo_hosting/ui/LookAndFeel.h>
#include <mxo_hosting/ui/PluginBrowser.h>
#include <mxo_hosting/ui/SlotStrip.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class FenloProcessor;

/** The Fenlo's editor: the header with the track's identity and the Vorta connection, the strip
    of hosted plug-ins, and JUCE's generic view of every parameter below them. An empty slot's
    button opens the plug-in browser over everything below the header. */
class FenloEditor : public juce::AudioProcessorEditor
{
public:
    // The editor's components, each in a file of its own.
    class BandStrip;
    class ProcessorPanel;
    class ModuleTab;

    static constexpr int stripHeight = 56;
    static constexpr int margin = 8;

    explicit FenloEditor (FenloProcessor& fenlo);
    ~FenloEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Opens the browser for a slot; a plug-in picked there is loaded into it. */
    void openBrowser (mxo::HostedSlot& slot);

    mxo::FenloHeader& getHeader() noexcept { return header; }
    mxo::SlotStrip& getSlotStrip() noexcept { return strip; }
    /** The open browser, or none. */
    mxo::PluginBrowser* getBrowser() noexcept { return browser.get(); }

private:
    /** Deletes the browser on a later turn of the message loop, never inside its own callback. */
    void closeBrowserLater();

    FenloProcessor& fenlo;
    mxo::LookAndFeel lookAndFeel;
    mxo::FenloHeader header;
    mxo::SlotStrip strip;
    juce::GenericAudioProcessorEditor parameters;
    std::unique_ptr<mxo::PluginBrowser> browser;
    int browsersOpened = 0; // a close posted for one browser leaves a later one open
};
