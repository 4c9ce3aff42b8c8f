#include "FenloEditor.h"

#include "FenloProcessor.h"

#include <mxo_hosting/ui/Palette.h>

FenloEditor::FenloEditor (FenloProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      fenlo (owner),
      header (owner.getHost(), FenloProcessor::isInstrument ? "FENLO INSTRUMENT" : "FENLO", owner.getRoleChoices()),
      strip (owner.getSlotRack()),
      parameters (owner)
{
    setLookAndFeel (&lookAndFeel);
    strip.onBrowse = [this] (mxo::HostedSlot& slot) { openBrowser (slot); };
    addAndMakeVisible (header);
    addAndMakeVisible (strip);
    addAndMakeVisible (parameters);
    setSize (720, 720);
}

FenloEditor::~FenloEditor()
{
    browser.reset();
    setLookAndFeel (nullptr);
}

void FenloEditor::paint (juce::Graphics& g)
{
    g.fillAll (mxo::palette::background);
}

void FenloEditor::resized()
{
    auto area = getLocalBounds();
    header.setBounds (area.removeFromTop (mxo::FenloHeader::naturalHeight));
    if (browser != nullptr)
        browser->setBounds (area);
    area.reduce (margin, margin);
    strip.setBounds (area.removeFromTop (stripHeight));
    area.removeFromTop (margin);
    parameters.setBounds (area);
}

void FenloEditor::openBrowser (mxo::HostedSlot& slot)
{
    const auto& rack = fenlo.getSlotRack();
    const bool instrumentPlace = rack.kind == mxo::SlotRack::Kind::Instrument && rack.slots[(size_t) rack.slotAt (0)].get() == &slot;
    ++browsersOpened;
    browser = std::make_unique<mxo::PluginBrowser> (fenlo.getCatalogue(), instrumentPlace ? mxo::PluginBrowser::Accepts::Instruments
                                                                                         : mxo::PluginBrowser::Accepts::Effects);
    browser->onPick = [this, target = &slot] (const juce::PluginDescription& description)
    {
        target->load (description);
        closeBrowserLater();
    };
    browser->onDismiss = [this] { closeBrowserLater(); };
    addAndMakeVisible (*browser);
    resized();
}

void FenloEditor::closeBrowserLater()
{
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<FenloEditor> (this), opened = browsersOpened]
    {
        if (safe != nullptr && safe->browsersOpened == opened)
            safe->browser.reset();
    });
}
