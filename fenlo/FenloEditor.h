#pragma once

#include <mxo_hosting/ui/EqGraph.h>
#include <mxo_hosting/ui/FenloHeader.h>
#include <mxo_hosting/ui/LookAndFeel.h>
#include <mxo_hosting/ui/PluginBrowser.h>
#include <mxo_hosting/ui/SlotStrip.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

class FenloProcessor;

/** The Fenlo's editor (effect and instrument variants): the header with the bypass button, the
    strip of hosted plug-ins, the equaliser graph, a tab per module page, the trims, the last change
    and the audition line. A 30 Hz timer keeps it in step with the processor; it writes parameters
    only through attachments and the graph's drags, and the slots only by loading a picked
    plug-in. Message thread only. */
class FenloEditor : public juce::AudioProcessorEditor,
                    private juce::Timer
{
public:
    // The editor's components, each in a file of its own.
    class BandStrip;
    class ProcessorPanel;
    class ModuleTab;

    static constexpr int defaultWidth = 940, defaultHeight = 692;
    static constexpr int minWidth = 820, minHeight = 612, maxWidth = 1400, maxHeight = 1052;

    explicit FenloEditor (FenloProcessor& fenlo);
    ~FenloEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows one page (clamped to the pages there are) and selects its tab. */
    void showPage (int page);
    int getPage() const noexcept { return page; }

    /** Opens the plug-in browser for a slot; a plug-in picked there is loaded into it. */
    void showBrowser (mxo::HostedSlot& slot);
    /** Closes the browser on a later turn of the message loop, never inside its own callback. */
    void closeBrowser();

    /** The compressor meter one tick on: a new peak at once, else 0.6 dB lower, never below 0. */
    static float nextMeterLevel (float shownDb, float newPeakDb) noexcept;
    /** The graph's held spectrum peak after a frame: a new maximum at once, else 0.2 dB lower,
        never below -60 dB. */
    static float nextSpectrumPeak (float heldDb, float frameMaximumDb) noexcept;

    /** One step of the 30 Hz refresh; tests call it to step the editor. */
    void refresh() { timerCallback(); }

    // Read by tests.
    mxo::FenloHeader& getHeader() noexcept { return header; }
    mxo::SlotStrip& getSlotStrip() noexcept { return slotStrip; }
    mxo::PluginBrowser* getBrowser() noexcept { return browser.get(); }
    mxo::EqGraph& getEqGraph() noexcept { return eqGraph; }
    const std::vector<std::unique_ptr<ModuleTab>>& getTabs() const noexcept { return tabs; }
    juce::Component& getBandPage() noexcept { return bandPage; }
    const std::vector<std::unique_ptr<BandStrip>>& getBandStrips() const noexcept { return bandStrips; }
    const std::vector<std::unique_ptr<ProcessorPanel>>& getPanels() const noexcept { return panels; }
    ProcessorPanel* getNotesPanel() noexcept { return notesPanel.get(); }
    juce::ToggleButton& getBypassButton() noexcept { return bypassButton; }
    juce::Slider& getInputTrim() noexcept { return inputTrim; }
    juce::Slider& getOutputTrim() noexcept { return outputTrim; }
    juce::Label& getInLabel() noexcept { return inLabel; }
    juce::Label& getOutLabel() noexcept { return outLabel; }
    juce::Label& getLastChangeLabel() noexcept { return lastChangeLabel; }
    juce::Label& getAuditionLabel() noexcept { return auditionLabel; }

private:
    void timerCallback() override;
    void buildPages();
    void installGraphDrags();
    void refreshBands (const mxo::ChainSettings& settings);
    void refreshPanels (const mxo::ChainSettings& settings);
    void refreshNotesTab();
    void refreshSpectrum();

    // Construction order; destruction runs in reverse. (The base class already names its
    // processor `processor`.)
    FenloProcessor& fenlo;
    mxo::LookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow { this, 700 };
    juce::ToggleButton bypassButton { "Bypass" };
    juce::AudioProcessorValueTreeState::ButtonAttachment bypassAttachment;
    mxo::FenloHeader header;
    mxo::SlotStrip slotStrip;
    std::unique_ptr<mxo::PluginBrowser> browser;
    mxo::EqGraph eqGraph;
    std::vector<std::unique_ptr<ModuleTab>> tabs;
    juce::Component bandPage;
    std::vector<std::unique_ptr<BandStrip>> bandStrips;
    std::vector<std::unique_ptr<ProcessorPanel>> panels;
    std::unique_ptr<ProcessorPanel> notesPanel;
    int page = 0;
    juce::Slider inputTrim, outputTrim;
    juce::AudioProcessorValueTreeState::SliderAttachment inputTrimAttachment, outputTrimAttachment;
    juce::Label inLabel, outLabel;
    juce::Label lastChangeLabel;
    juce::Label auditionLabel;
    int lastSpectrumFrame = 0;

    JUCE_DECLARE_NON_COPYABLE (FenloEditor)
};
