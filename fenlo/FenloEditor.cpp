#include "FenloEditor.h"

#include "BandStrip.h"
#include "FenloProcessor.h"
#include "ModuleTab.h"
#include "ProcessorPanel.h"

#include <mxo_dsp/ChainSettings.h>
#include <mxo_dsp/BandDesign.h>
#include <mxo_hosting/ui/Palette.h>

#include <algorithm>
#include <cmath>

namespace
{
    using Knob = FenloEditor::ProcessorPanel::Knob;

    const juce::StringArray effectTabs { "EQ", "Comp", "Transient", "Saturation", "Width", "Reverb" };

    constexpr int trimColumnWidth = 72;
    constexpr float meterFallDb = 0.6f; // per tick: 18 dB a second at 30 Hz
    constexpr float spectrumPeakFallDb = 0.2f; // per new spectrum frame
    constexpr float lowestSpectrumPeakDb = -60.0f;

    juce::ParameterID id (const char* name) { return { name, 1 }; }

    /** What one module page shows, in page order after the band page. */
    struct PanelSpec
    {
        const char* title;
        const char* description;
        const char* onSwitch;
        std::vector<Knob> knobs;
        const char* choice;
        bool meter;
    };

    std::vector<PanelSpec> modulePanels()
    {
        return {
            { "Compressor", "Evens out level; mix below 100 % is parallel compression", "comp_on",
              { { id ("comp_thresh"), "Threshold" }, { id ("comp_ratio"), "Ratio" }, { id ("comp_attack"), "Attack" },
                { id ("comp_release"), "Release" }, { id ("comp_knee"), "Knee" }, { id ("comp_makeup"), "Makeup" },
                { id ("comp_mix"), "Mix" } },
              nullptr, true },
            { "Transient shaper", "Shapes the attack and the tail of each hit", "trans_on",
              { { id ("trans_attack"), "Attack" }, { id ("trans_sustain"), "Sustain" } }, nullptr, false },
            { "Saturation", "Adds harmonics for warmth and presence", "sat_on",
              { { id ("sat_drive"), "Drive" }, { id ("sat_tone"), "Tone" }, { id ("sat_mix"), "Mix" } }, "sat_char", false },
            { "Stereo width", "Wider or narrower; keeps the lows mono below a frequency", "width_on",
              { { id ("width_amount"), "Width" }, { id ("width_mono"), "Mono below" } }, nullptr, false },
            { "Reverb", "Room to hall, inside the Fenlo (mix is the wet amount)", "verb_on",
              { { id ("verb_decay"), "Decay" }, { id ("verb_predelay"), "Pre-delay" }, { id ("verb_size"), "Size" },
                { id ("verb_damping"), "Damping" }, { id ("verb_lowcut"), "Low cut" }, { id ("verb_highcut"), "High cut" },
                { id ("verb_mix"), "Mix" } },
              nullptr, false },
        };
    }

    /** A module's switch and owner, in page order after the band page. */
    std::pair<bool, mxo::Owner> moduleState (const mxo::ChainSettings& s, int module)
    {
        switch (module)
        {
            case 0: return { s.compressor.enabled, s.compressor.owner };
            case 1: return { s.transient.enabled, s.transient.owner };
            case 2: return { s.saturation.enabled, s.saturation.owner };
            case 3: return { s.width.enabled, s.width.owner };
            default: return { s.reverb.enabled, s.reverb.owner };
        }
    }

    void setKnobColour (juce::Slider& knob, bool userOwned)
    {
        knob.setColour (juce::Slider::rotarySliderFillColourId, userOwned ? mxo::palette::yours : mxo::palette::accent);
    }

    void styleTrim (juce::Slider& trim, const juce::String& title)
    {
        trim.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        trim.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 16);
        trim.setTitle (title);
    }

    void styleCaption (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, mxo::palette::faint);
    }

    /** Whether note settings change the notes that pass. */
    bool changesNotes (const mxo::MidiSettings& m)
    {
        return m.transposeSemitones != 0 || std::abs (m.velocityScale - 1.0f) > 0.001f || m.velocityOffset != 0
            || m.velocityCompression > 0.0f || m.velocityHumanise > 0.0f || (m.quantiseDivision > 0 && m.quantiseStrength > 0.0f);
    }
} // namespace

FenloEditor::FenloEditor (FenloProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      fenlo (owner),
      bypassAttachment (owner.getParameterState(), mxo::fenloParams::bypassId.getParamID(), bypassButton),
      header (owner.getHost(), FenloProcessor::isInstrument ? "FENLO INSTRUMENT" : "FENLO", owner.getRoleChoices()),
      slotStrip (owner.getSlotRack()),
      inputTrimAttachment (owner.getParameterState(), "trim_in", inputTrim),
      outputTrimAttachment (owner.getParameterState(), "trim", outputTrim)
{
    eqGraph.setTitle ("EQ curve");
    eqGraph.setDescription ("Measured spectrum and EQ curve. Drag a numbered band to adjust it.");
    eqGraph.curveDb = mxo::displayResponseDb (eqGraph.settings);

    setLookAndFeel (&lookAndFeel);

    bypassButton.setTitle (FenloProcessor::isInstrument ? "Bypass Fenlo Instrument: the track goes silent" : "Bypass the whole Fenlo");
    header.accessory = &bypassButton;
    header.accessoryWidth = 90;
    header.addAndMakeVisible (bypassButton);
    header.resized();
    addAndMakeVisible (header);

    slotStrip.onBrowse = [this] (mxo::HostedSlot& slot) { showBrowser (slot); };
    addAndMakeVisible (slotStrip);

    installGraphDrags();
    addAndMakeVisible (eqGraph);

    auto tabNames = effectTabs;
    if (FenloProcessor::isInstrument)
        tabNames.add ("Notes");
    for (int i = 0; i < tabNames.size(); ++i)
    {
        tabs.push_back (std::make_unique<ModuleTab> (tabNames[i]));
        tabs.back()->onClick = [this, i] { showPage (i); };
        addAndMakeVisible (*tabs.back());
    }

    buildPages();

    styleTrim (inputTrim, "Input trim");
    styleTrim (outputTrim, "Output trim");
    styleCaption (inLabel, "IN");
    styleCaption (outLabel, "OUT");
    lastChangeLabel.setTitle ("Last change");
    lastChangeLabel.setColour (juce::Label::textColourId, mxo::palette::dim);
    auditionLabel.setText ("Playing B. Nothing is kept yet.", juce::dontSendNotification);
    auditionLabel.setColour (juce::Label::textColourId, mxo::palette::accent);
    for (auto* c : std::initializer_list<juce::Component*> { &inputTrim, &outputTrim, &inLabel, &outLabel, &lastChangeLabel })
        addAndMakeVisible (c);
    addChildComponent (auditionLabel);

    showPage (0);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (defaultWidth, defaultHeight);
    startTimerHz (30);
}

FenloEditor::~FenloEditor()
{
    stopTimer();
    for (auto& slot : fenlo.getSlotRack().slots)
        slot->editorWindow.reset();
    browser.reset();
    setLookAndFeel (nullptr);
}

void FenloEditor::buildPages()
{
    auto& state = fenlo.getParameterState();
    for (int band = 0; band < mxo::FenloEqualiser::numBands; ++band)
    {
        bandStrips.push_back (std::make_unique<BandStrip> (state, band));
        bandPage.addAndMakeVisible (*bandStrips.back());
    }
    addAndMakeVisible (bandPage);

    for (auto& spec : modulePanels())
    {
        panels.push_back (std::make_unique<ProcessorPanel> (state, spec.title, spec.description, id (spec.onSwitch), std::move (spec.knobs),
                                                            spec.choice != nullptr ? std::optional<juce::ParameterID> (id (spec.choice)) : std::nullopt,
                                                            spec.meter));
        addChildComponent (*panels.back());
    }

    if constexpr (FenloProcessor::isInstrument)
    {
        notesPanel = std::make_unique<ProcessorPanel> (
            state, "Notes", "Rewritten live before your instrument; quantise delays the track by half a grid step", std::nullopt,
            std::vector<Knob> { { id ("transpose"), "Transpose" }, { id ("velocityScale"), "Velocity scale" },
                                { id ("velocityOffset"), "Velocity offset" }, { id ("velocityCompression"), "Velocity range" },
                                { id ("velocityHumanise"), "Humanise" }, { id ("quantiseStrength"), "Quantise strength" } },
            id ("quantise"), false);
        if (notesPanel->choiceBox != nullptr)
            notesPanel->choiceBox->setTitle ("Quantise grid");
        addChildComponent (*notesPanel);
    }
}

void FenloEditor::installGraphDrags()
{
    // The band's frequency and gain parameters; either may be missing and is then skipped.
    const auto bandParameters = [this] (int band) {
        auto& state = fenlo.getParameterState();
        return std::pair { state.getParameter (mxo::fenloParams::bandId (band, "freq").getParamID()),
                           state.getParameter (mxo::fenloParams::bandId (band, "gain").getParamID()) };
    };
    eqGraph.onBandDragStart = [bandParameters] (int band) {
        const auto [frequency, gain] = bandParameters (band);
        for (auto* p : { frequency, gain })
            if (p != nullptr)
                p->beginChangeGesture();
    };
    eqGraph.onBandDrag = [bandParameters] (int band, float frequencyHz, float gainDb) {
        const auto [frequency, gain] = bandParameters (band);
        // Values below the range (NaN included) become its lower end.
        const auto limited = [] (float v, float low, float high) { return v >= low ? std::min (v, high) : low; };
        if (frequency != nullptr)
            frequency->setValueNotifyingHost (frequency->convertTo0to1 (limited (frequencyHz, 20.0f, 20000.0f)));
        if (gain != nullptr)
            gain->setValueNotifyingHost (gain->convertTo0to1 (limited (gainDb, -18.0f, 18.0f)));
    };
    eqGraph.onBandDragEnd = [bandParameters] (int band) {
        const auto [frequency, gain] = bandParameters (band);
        for (auto* p : { frequency, gain })
            if (p != nullptr)
                p->endChangeGesture();
    };
}

void FenloEditor::paint (juce::Graphics& g)
{
    g.fillAll (mxo::palette::background);
}

void FenloEditor::showPage (int requested)
{
    page = requested < 0 ? 0 : std::min (requested, (int) tabs.size() - 1);
    for (size_t i = 0; i < tabs.size(); ++i)
        tabs[i]->setToggleState ((int) i == page, juce::dontSendNotification);
    bandPage.setVisible (page == 0);
    for (size_t i = 0; i < panels.size(); ++i)
        panels[i]->setVisible (page == (int) i + 1);
    if (notesPanel != nullptr)
        notesPanel->setVisible (page == 6);
}

void FenloEditor::resized()
{
    const int W = getWidth(), H = getHeight();
    if (browser != nullptr)
        browser->setBounds (12, 74, std::max (W - 24, 0), std::max (H - 84, 0));

    const int hh = std::min (H, mxo::FenloHeader::naturalHeight);
    header.setBounds (0, 0, W, hh);

    const int x = 12, cw = std::max (W - 24, 0);
    int y = hh + 10, ch = std::max (H - hh - 20, 0);

    const int s = std::min (ch, 48);
    slotStrip.setBounds (x, y, cw, s);
    y += s;
    ch -= s;
    const int g = std::min (ch, 8);
    y += g;
    ch -= g;

    const int f = std::min (ch, 22);
    ch -= f;
    const int a = std::min (cw, 360);
    auditionLabel.setBounds (x + cw - a, y + ch, a, f);
    lastChangeLabel.setBounds (x, y + ch, cw - a, f);
    ch -= std::min (ch, 6);

    const int half = ch / 2;
    const int p = std::min (half, 250);
    ch -= p;
    const int t = std::min (ch, 28);
    const int r = ch - t;
    eqGraph.setBounds (x, y, cw, r - std::min (r, 8));

    const int n = (int) tabs.size();
    const int tw = std::max (std::min (cw / std::max (n, 1), 130) - 4, 0);
    int tabX = x;
    for (auto& tab : tabs)
    {
        const int remaining = std::max (x + cw - tabX, 0);
        const int width = std::min (tw, remaining);
        tab->setBounds (tabX, y + r, width, t);
        tabX += width + std::min (4, std::max (remaining - width, 0));
    }

    const int gap = std::min (half, 6);
    const int py = y + r + t + gap;
    const int ph = p - gap;
    const int c = std::min (cw, trimColumnWidth);
    juce::Rectangle<int> column (x + cw - c, py, c, ph);
    inLabel.setBounds (column.removeFromTop (16));
    inputTrim.setBounds (column.removeFromTop (90));
    column.removeFromTop (8);
    outLabel.setBounds (column.removeFromTop (16));
    outputTrim.setBounds (column.removeFromTop (90));

    const int lw = (cw - c) - std::min (cw - c, 6);
    const juce::Rectangle<int> pages (x, py, lw, ph);
    bandPage.setBounds (pages);
    for (auto& panel : panels)
        panel->setBounds (pages);
    if (notesPanel != nullptr)
        notesPanel->setBounds (pages);

    const int sw = (lw - 42) / 8;
    int stripX = 0;
    for (auto& strip : bandStrips)
    {
        const int remaining = std::max (lw - stripX, 0);
        const int width = std::max (std::min (sw, remaining), 0);
        strip->setBounds (stripX, 0, width, ph);
        stripX += width + std::min (6, std::max (remaining - width, 0));
    }
}

void FenloEditor::showBrowser (mxo::HostedSlot& slot)
{
    const auto& rack = fenlo.getSlotRack();
    const bool instrumentPlace = rack.kind == mxo::SlotRack::Kind::Instrument && rack.slots[(size_t) rack.slotAt (0)].get() == &slot;
    browser = std::make_unique<mxo::PluginBrowser> (fenlo.getCatalogue(), instrumentPlace ? mxo::PluginBrowser::Accepts::Instruments
                                                                                         : mxo::PluginBrowser::Accepts::Effects);
    browser->onPick = [this, target = &slot] (const juce::PluginDescription& description)
    {
        target->load (description);
        closeBrowser();
    };
    browser->onDismiss = [this] { closeBrowser(); };
    browser->setBounds (12, 74, std::max (getWidth() - 24, 0), std::max (getHeight() - 84, 0));
    addAndMakeVisible (*browser);
}

void FenloEditor::closeBrowser()
{
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<FenloEditor> (this)]
    {
        if (safe == nullptr)
            return;
        juce::Component::unfocusAllComponents();
        safe->browser.reset();
    });
}

void FenloEditor::timerCallback()
{
    // While the Vorta auditions, everything shows what the listener hears.
    const auto settings = fenlo.isAuditioning() ? fenlo.auditionSettings() : fenlo.currentSettings();

    if (! (settings == eqGraph.settings) || eqGraph.curveDb.empty())
    {
        eqGraph.settings = settings;
        eqGraph.curveDb = mxo::displayResponseDb (settings);
        eqGraph.repaint();
    }
    refreshSpectrum();
    refreshBands (settings);
    refreshPanels (settings);
    refreshNotesTab();

    const auto lastChange = fenlo.getLastChange();
    lastChangeLabel.setText (lastChange.isNotEmpty() ? "Last change: " + lastChange : juce::String ("No changes yet"),
                             juce::dontSendNotification);
    auditionLabel.setVisible (fenlo.isAuditioning());
}

float FenloEditor::nextMeterLevel (float shownDb, float newPeakDb) noexcept
{
    return std::max (0.0f, std::max (shownDb - meterFallDb, newPeakDb));
}

float FenloEditor::nextSpectrumPeak (float heldDb, float frameMaximumDb) noexcept
{
    return heldDb < frameMaximumDb ? frameMaximumDb : std::max (heldDb - spectrumPeakFallDb, lowestSpectrumPeakDb);
}

void FenloEditor::refreshSpectrum()
{
    const auto& analyser = fenlo.getOutputAnalyser();
    const int frame = analyser.getDisplayRevision();
    if (frame == lastSpectrumFrame)
        return;
    lastSpectrumFrame = frame;
    eqGraph.spectrumDb = analyser.getDisplayLevels();
    if (! eqGraph.spectrumDb.empty())
    {
        eqGraph.spectrumPeakDb = nextSpectrumPeak (eqGraph.spectrumPeakDb,
                                                   *std::max_element (eqGraph.spectrumDb.begin(), eqGraph.spectrumDb.end()));
    }
    eqGraph.repaint();
}

void FenloEditor::refreshBands (const mxo::ChainSettings& settings)
{
    bool anyActive = false, anyUserOwned = false;
    for (auto& strip : bandStrips)
    {
        const auto& band = settings.bands[(size_t) strip->band];
        const bool bell = band.type == mxo::BandType::Bell;
        const bool bellDynamic = bell && band.dynamic;
        const float amount = bellDynamic ? fenlo.getChain().equaliser.amountForDisplay (strip->band) : 0.0f;

        strip->slopeBox.setVisible (! bell);
        strip->dynamicToggle.setVisible (bell);
        if (strip->thresholdSlider.isVisible() != bellDynamic)
        {
            strip->thresholdSlider.setVisible (bellDynamic);
            strip->resized();
        }

        const bool userOwned = band.owner == mxo::Owner::User && band.type != mxo::BandType::Off;
        anyActive = anyActive || band.type != mxo::BandType::Off;
        anyUserOwned = anyUserOwned || userOwned;
        if (userOwned != strip->userOwned || bellDynamic != strip->dynamic || std::abs (amount - strip->activity) > 0.01f)
        {
            strip->userOwned = userOwned;
            strip->dynamic = bellDynamic;
            strip->activity = amount;
            for (auto* knob : { &strip->frequencyKnob, &strip->gainKnob, &strip->qKnob })
                setKnobColour (*knob, userOwned);
            strip->repaint();
        }
    }

    auto& eqTab = *tabs.front();
    if (eqTab.active != anyActive || eqTab.userOwned != anyUserOwned)
    {
        eqTab.active = anyActive;
        eqTab.userOwned = anyUserOwned;
        eqTab.repaint();
    }
}

void FenloEditor::refreshPanels (const mxo::ChainSettings& settings)
{
    for (int i = 0; i < (int) panels.size(); ++i)
    {
        const auto [enabled, owner] = moduleState (settings, i);
        const bool userOwned = owner == mxo::Owner::User;
        auto& tab = *tabs[(size_t) i + 1];
        if (tab.active != enabled || tab.userOwned != userOwned)
        {
            tab.active = enabled;
            tab.userOwned = userOwned;
            tab.repaint();
        }

        auto& panel = *panels[(size_t) i];
        float meter = 0.0f;
        if (panel.hasMeter)
            meter = nextMeterLevel (panel.gainReductionDb, fenlo.takeGainReductionPeak());
        if (panel.userOwned != userOwned || std::abs (panel.gainReductionDb - meter) > 0.05f)
        {
            panel.userOwned = userOwned;
            for (auto& knob : panel.knobs)
                setKnobColour (*knob, userOwned);
            panel.gainReductionDb = meter;
            panel.repaint();
        }
    }
}

void FenloEditor::refreshNotesTab()
{
    if (notesPanel == nullptr)
        return;
    const auto& notes = fenlo.getNotePointers();
    const bool active = notes.has_value() && changesNotes (notes->read());
    auto& tab = *tabs[6];
    if (tab.active != active || tab.userOwned)
    {
        tab.active = active;
        tab.userOwned = false;
        tab.repaint();
    }
}
