// The Fenlo's editor as a host opens it: its layout at the default and smallest sizes, its pages and
// tabs, the 30 Hz refresh from a real processor (curve, owners, tab lights, meter, last change,
// audition), the graph's drags as parameter gestures, the plug-in browser over the content, and
// pictures of every page kept for review.
#include "BandStrip.h"
#include "FenloEditor.h"
#include "FenloProcessor.h"
#include "ModuleTab.h"
#include "ProcessorPanel.h"

#include "MessageBuilders.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"
#include "TestPluginDescription.h"
#include "XErrors.h"

#include <mxo_dsp/BandDesign.h>
#include <mxo_hosting/ui/Palette.h>

#include <gtest/gtest.h>

namespace
{
using mxo::test::runMessageLoopUntil;
using Rect = juce::Rectangle<int>;

// Page 0 is the band page and pages 1 to 5 are the panels; the instrument has one page more. A
// page index of 9 is therefore shown as 5 in the effect and as 6 in the instrument.
constexpr int numTabs = FenloProcessor::isInstrument ? 7 : 6;

// Each test gets a processor of its own and keeps the editor in a local variable, so the editor
// goes before the processor it refers to. Where a test doesn't run the message loop, no timer
// fires, and each refresh() it calls stands for exactly one tick.
class FenloEditorTest : public mxo::test::AppSupportTest
{
protected:
    // createEditorIfNeeded() returns the editor that is already open, if there is one. The
    // previous one must therefore be destroyed before the next call, or two owners would delete
    // the same object.
    std::unique_ptr<FenloEditor> openEditor()
    {
        auto* editor = dynamic_cast<FenloEditor*> (fenlo.createEditorIfNeeded());
        // EXPECT, because ASSERT can't leave a function that returns a value. A null editor
        // reaches the caller.
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<FenloEditor> (editor);
    }

    // Takes the value in the parameter's own unit and hands it to the host's side as 0 to 1, so
    // its listeners hear of it as of any other change. ASSERT leaves only this function: the test
    // itself goes on after an unknown id.
    void setNatural (const juce::String& id, float natural)
    {
        auto* parameter = fenlo.getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (natural));
    }

    // The value comes back through the 0 to 1 range and may be rounded on the way, hence the
    // tolerances where it is compared. The id must exist.
    float natural (const juce::String& id)
    {
        auto* parameter = fenlo.getParameterState().getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    FenloProcessor fenlo;
};

TEST_F (FenloEditorTest, LaysOutEveryPartAtTheDefaultAndTheSmallestSize)
{
    auto editor = openEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 940);
    EXPECT_EQ (editor->getHeight(), 692);
    ASSERT_EQ ((int) editor->getTabs().size(), numTabs);

    // The content keeps 12 px free at each side: 940 - 24 = 916. Downwards the rows end at 64,
    // 122, 368, 404, 654 and 682, which leaves 10 px below the two text lines.
    EXPECT_EQ (editor->getHeader().getBounds(), Rect (0, 0, 940, 64));
    EXPECT_EQ (editor->getSlotStrip().getBounds(), Rect (12, 74, 916, 48));
    EXPECT_EQ (editor->getEqGraph().getBounds(), Rect (12, 130, 916, 238));
    // A tab is 126 px wide with a gap of 4. The instrument's seventh ends at 12 + 6 * 130 + 126 =
    // 918, still inside the right edge at 928.
    for (int i = 0; i < numTabs; ++i)
        EXPECT_EQ (editor->getTabs()[(size_t) i]->getBounds(), Rect (12 + i * 130, 376, 126, 28)) << i;
    EXPECT_EQ (editor->getInLabel().getBounds(), Rect (856, 410, 72, 16));
    EXPECT_EQ (editor->getInputTrim().getBounds(), Rect (856, 426, 72, 90));
    EXPECT_EQ (editor->getOutLabel().getBounds(), Rect (856, 524, 72, 16));
    EXPECT_EQ (editor->getOutputTrim().getBounds(), Rect (856, 540, 72, 90));
    // The page ends at x = 850, 6 px before the trim column at 856. The panels share its bounds
    // because only one page shows at a time.
    EXPECT_EQ (editor->getBandPage().getBounds(), Rect (12, 410, 838, 244));
    for (const auto& panel : editor->getPanels())
        EXPECT_EQ (panel->getBounds(), Rect (12, 410, 838, 244));
    // These bounds count from the band page's corner, not the editor's. The eighth strip ends at 7
    // * 105 + 99 = 834, within the page's 838.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (editor->getBandStrips()[(size_t) i]->getBounds(), Rect (i * 105, 0, 99, 244)) << i;
    EXPECT_EQ (editor->getAuditionLabel().getBounds(), Rect (568, 660, 360, 22));
    EXPECT_EQ (editor->getLastChangeLabel().getBounds(), Rect (12, 660, 556, 22));
    // The bypass button sits in the header, 90 px at its right end.
    EXPECT_EQ (editor->getBypassButton().getParentComponent(), &editor->getHeader());
    EXPECT_EQ (editor->getBypassButton().getBounds().getRight(), 940 - 12);
    EXPECT_EQ (editor->getBypassButton().getWidth(), 90);

    editor->setSize (820, 612);
    // The 80 px of lost height come out of the page (244 to 216, 28 px) and the graph (238 to 186,
    // 52 px). The other rows and gaps together keep their 210 px.
    EXPECT_EQ (editor->getBandPage().getHeight(), 216);
    EXPECT_EQ (editor->getEqGraph().getHeight(), 186);

    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 820);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 612);
    EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), 1400);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 1052);
}

TEST_F (FenloEditorTest, PagesFollowTheTabsAndTheirIndexIsClamped)
{
    auto editor = openEditor();
    // One index below the range, one inside, one above, and then 0 again, so that the band page
    // also has to come back after being hidden.
    const struct
    {
        int asked, shown;
    } cases[] = { { -3, 0 }, { 2, 2 }, { 9, numTabs - 1 }, { 0, 0 } };
    for (const auto& c : cases)
    {
        editor->showPage (c.asked);
        EXPECT_EQ (editor->getPage(), c.shown) << c.asked;
        // Compared for every tab, so the old tab must go out as well as the new one light up.
        for (int i = 0; i < numTabs; ++i)
            EXPECT_EQ (editor->getTabs()[(size_t) i]->getToggleState(), i == c.shown) << c.asked << " tab " << i;
        EXPECT_EQ (editor->getBandPage().isVisible(), c.shown == 0);
        // Panel i belongs to page i + 1. On page 0, and on the instrument's page 6, all five are
        // hidden.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (editor->getPanels()[(size_t) i]->isVisible(), c.shown == i + 1) << c.asked;
    }

    // Calls the click handler directly, which needs no window or mouse. A tab's index is also its
    // page's index.
    editor->getTabs()[3]->onClick();
    EXPECT_EQ (editor->getPage(), 3);
    EXPECT_EQ (editor->getTabs()[3]->getName(), "Saturation");
    EXPECT_EQ (editor->getNotesPanel() != nullptr, FenloProcessor::isInstrument);
    if (auto* notes = editor->getNotesPanel())
    {
        EXPECT_EQ (notes->choiceBox->getTitle(), "Quantise grid");
    }
    // The title is the name that assistive technology reads out, so it has to say what bypassing
    // does in this variant.
    EXPECT_EQ (editor->getBypassButton().getTitle(),
               FenloProcessor::isInstrument ? "Bypass Fenlo Instrument: the track goes silent" : "Bypass the whole Fenlo");
}

TEST_F (FenloEditorTest, TheRefreshShowsBandsOwnersAndTabLightsFromTheParameters)
{
    auto editor = openEditor();
    // Parameter ids count the bands from 1 and the arrays from 0: strip 2 shows the b3_
    // parameters.
    auto& strip = *editor->getBandStrips()[2];
    auto& eqTab = *editor->getTabs()[0];

    setNatural ("b3_type", (float) mxo::BandType::Bell);
    editor->refresh();
    EXPECT_TRUE (strip.dynamicToggle.isVisible());
    EXPECT_FALSE (strip.slopeBox.isVisible());
    EXPECT_FALSE (strip.thresholdSlider.isVisible());
    EXPECT_TRUE (eqTab.active);

    setNatural ("b3_dyn", 1.0f);
    editor->refresh();
    EXPECT_TRUE (strip.thresholdSlider.isVisible());
    EXPECT_TRUE (strip.dynamic);
    EXPECT_GT (strip.thresholdSlider.getHeight(), 0); // laid out again

    // b3_dyn is still 1 here. The type decides first, so a shelf hides the dynamic controls even
    // with the switch left on.
    setNatural ("b3_type", (float) mxo::BandType::LowShelf);
    editor->refresh();
    EXPECT_TRUE (strip.slopeBox.isVisible());
    EXPECT_FALSE (strip.dynamicToggle.isVisible());
    EXPECT_FALSE (strip.thresholdSlider.isVisible());

    // Owners: a user-owned band that is off keeps the accent; a switched-off compressor of the
    // user's still marks its tab.
    fenlo.setOwner (mxo::chainSection::firstBand + 4, mxo::Owner::User);
    fenlo.setOwner (mxo::chainSection::compressor, mxo::Owner::User);
    editor->refresh();
    // Band 5 is the user's but still off, so neither its strip nor the EQ tab is marked yet. The
    // compressor's tab and panel are marked although it is off: there, ownership and the active
    // light are independent.
    EXPECT_FALSE (editor->getBandStrips()[4]->userOwned);
    EXPECT_FALSE (eqTab.userOwned);
    EXPECT_TRUE (editor->getTabs()[1]->userOwned);
    EXPECT_FALSE (editor->getTabs()[1]->active);
    EXPECT_TRUE (editor->getPanels()[0]->userOwned);
    for (const auto& knob : editor->getPanels()[0]->knobs)
        EXPECT_EQ (knob->findColour (juce::Slider::rotarySliderFillColourId), mxo::palette::yours);

    // Only the type changes, not the owner: switching the band on is enough to bring out the
    // user's mark on the strip, its knob and the EQ tab.
    setNatural ("b5_type", (float) mxo::BandType::HighShelf);
    setNatural ("comp_on", 1.0f);
    editor->refresh();
    EXPECT_TRUE (editor->getBandStrips()[4]->userOwned);
    EXPECT_EQ (editor->getBandStrips()[4]->gainKnob.findColour (juce::Slider::rotarySliderFillColourId), mxo::palette::yours);
    EXPECT_TRUE (eqTab.userOwned);
    EXPECT_TRUE (editor->getTabs()[1]->active);

    // The curve follows the parameters and is only recomputed when they change.
    setNatural ("b5_gain", 6.0f);
    editor->refresh();
    // Exact equality is right here, since both sides come from the same function applied to the
    // same settings.
    EXPECT_EQ (editor->getEqGraph().curveDb, mxo::displayResponseDb (fenlo.currentSettings()));
    EXPECT_EQ (editor->getEqGraph().settings, fenlo.currentSettings());
}

TEST_F (FenloEditorTest, TheMeterAndTheSpectrumPeakRiseAtOnceAndFallSlowly)
{
    // A meter at 9 dB without new gain reduction: 8.4 dB a tick later, 0 after 15 ticks.
    float meter = 9.0f;
    // The meter falls by 0.6 dB a call, which is 18 dB a second at 30 Hz.
    meter = FenloEditor::nextMeterLevel (meter, 0.0f);
    EXPECT_NEAR (meter, 8.4f, 1e-5f);
    // Starts at 1 because the call above was the first of the fifteen: 9 - 15 * 0.6 = 0, apart
    // from rounding.
    for (int tick = 1; tick < 15; ++tick)
        meter = FenloEditor::nextMeterLevel (meter, 0.0f);
    EXPECT_NEAR (meter, 0.0f, 1e-4f);
    EXPECT_EQ (FenloEditor::nextMeterLevel (0.0f, 12.0f), 12.0f);

    EXPECT_EQ (FenloEditor::nextSpectrumPeak (-20.0f, -10.0f), -10.0f);
    // The peak falls by 0.2 dB a call. The next case would reach -60.3 that way, but the fall
    // stops at the floor of -60.
    EXPECT_NEAR (FenloEditor::nextSpectrumPeak (-20.0f, -30.0f), -20.2f, 1e-5f);
    EXPECT_EQ (FenloEditor::nextSpectrumPeak (-60.1f, -90.0f), -60.0f);

    // The real compressor's gain reduction reaches the meter and falls from there (the instrument
    // plays no input).
    if constexpr (FenloProcessor::isInstrument)
        return;
    auto editor = openEditor();
    // The sine below peaks at about -0.9 dB, some 39 dB over the threshold. At a ratio of 20 that
    // calls for roughly 39 * 19 / 20 = 37 dB of reduction, so the 10 dB asked for leaves ample
    // room for the detector and the attack.
    setNatural ("comp_on", 1.0f);
    setNatural ("comp_thresh", -40.0f);
    setNatural ("comp_ratio", 20.0f);
    // As a host does it: prepareToPlay() alone doesn't update the rate and block size that the
    // processor reports.
    fenlo.setRateAndBufferSizeDetails (48000.0, 512);
    fenlo.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // 20 blocks are about 213 ms. Each block is filled afresh because processing overwrites it,
    // and b * 512 + i keeps the sine's phase continuous from block to block.
    for (int b = 0; b < 20; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, 0.9f * std::sin ((float) (b * 512 + i) * 0.05f));
        fenlo.processBlock (block, midi);
    }
    auto& panel = *editor->getPanels()[0];
    editor->refresh();
    const auto shown = panel.gainReductionDb;
    EXPECT_GT (shown, 10.0f);
    // No audio runs between the two refreshes, so the second finds no new reduction and the meter
    // falls by one step. A reading that counted twice would hold it up.
    editor->refresh();
    EXPECT_NEAR (panel.gainReductionDb, shown - 0.6f, 1e-4f);
    fenlo.releaseResources();
}

TEST_F (FenloEditorTest, TheAuditionAndTheLastChangeLinesFollowTheProcessor)
{
    auto editor = openEditor();
    editor->refresh();
    EXPECT_EQ (editor->getLastChangeLabel().getText(), "No changes yet");
    EXPECT_FALSE (editor->getAuditionLabel().isVisible());

    // A copy: the processor's own settings stay as they are, and the changed band exists only in
    // the audition that follows.
    auto auditioned = fenlo.currentSettings();
    auditioned.bands[1].type = mxo::BandType::Bell;
    auditioned.bands[1].gainDb = 9.0f;
    fenlo.handleApply (mxo::test::applyOf (auditioned, "aud_1", true));
    editor->refresh();
    EXPECT_TRUE (editor->getAuditionLabel().isVisible());
    EXPECT_EQ (editor->getAuditionLabel().getText(), "Playing B. Nothing is kept yet.");
    EXPECT_EQ (editor->getEqGraph().settings.bands[1].gainDb, 9.0f); // what the listener hears
    EXPECT_TRUE (editor->getBandStrips()[1]->dynamicToggle.isVisible());

    // The id has to be that of the running audition, since another one would leave it playing.
    // Afterwards the graph must be back on the parameters.
    fenlo.handleEndAudition ("aud_1");
    editor->refresh();
    EXPECT_FALSE (editor->getAuditionLabel().isVisible());
    EXPECT_EQ (editor->getEqGraph().settings, fenlo.currentSettings());

    // The processor holds the bare text; the editor puts the "Last change: " before it.
    fenlo.setLastChange ("Adjusted by hand");
    editor->refresh();
    EXPECT_EQ (editor->getLastChangeLabel().getText(), "Last change: Adjusted by hand");
}

TEST_F (FenloEditorTest, GraphDragsAreGesturesLimitedToTheGraphsRange)
{
    auto editor = openEditor();
    auto& graph = editor->getEqGraph();

    // Records the parameter indices in the order the gestures begin and end. The values are read
    // from the parameters instead.
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int index, bool starting) override { (starting ? begun : ended).push_back (index); }
        std::vector<int> begun, ended;
    } gestures;
    auto* frequency = fenlo.getParameterState().getParameter ("b2_freq");
    auto* gain = fenlo.getParameterState().getParameter ("b2_gain");
    frequency->addListener (&gestures);
    gain->addListener (&gestures);

    graph.onBandDragStart (1);
    // Frequency is limited to 20 to 20000 Hz and gain to -18 to 18 dB. The tolerance at the top is
    // wider because a float's rounding over the 0 to 1 range weighs more at 20000 Hz than at 20.
    graph.onBandDrag (1, 25000.0f, 30.0f);
    EXPECT_NEAR (natural ("b2_freq"), 20000.0f, 1.0f);
    EXPECT_NEAR (natural ("b2_gain"), 18.0f, 1e-3f);
    graph.onBandDrag (1, 10.0f, -40.0f);
    EXPECT_NEAR (natural ("b2_freq"), 20.0f, 0.01f);
    EXPECT_NEAR (natural ("b2_gain"), -18.0f, 1e-3f);
    // Each comparison with NaN is false, so a limiter written in the usual way could pass it on to
    // the parameter.
    graph.onBandDrag (1, std::nanf (""), std::nanf ("")); // below every limit: the lower ends
    EXPECT_NEAR (natural ("b2_freq"), 20.0f, 0.01f);
    graph.onBandDragEnd (1);

    // One gesture for each parameter over all three moves, frequency before gain, so a host can
    // take the whole drag as one edit.
    EXPECT_EQ (gestures.begun, (std::vector<int> { frequency->getParameterIndex(), gain->getParameterIndex() }));
    EXPECT_EQ (gestures.ended, gestures.begun);
    // The processor outlives this local listener, so it must be removed here or the parameters
    // would keep a dangling pointer.
    frequency->removeListener (&gestures);
    gain->removeListener (&gestures);
}

TEST_F (FenloEditorTest, AnEmptySlotOpensTheBrowserAndAPickLoadsIntoThatSlot)
{
    auto editor = openEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBrowser(), nullptr);

    // Cancelling closes the browser on a later turn, never inside its own callback.
    auto& firstCell = *editor->getSlotStrip().cells[0];
    firstCell.mainButton.onClick();
    ASSERT_NE (editor->getBrowser(), nullptr);
    EXPECT_EQ (editor->getBrowser()->accepts, FenloProcessor::isInstrument ? mxo::PluginBrowser::Accepts::Instruments
                                                                           : mxo::PluginBrowser::Accepts::Effects);
    // From the slot strip's top edge down to the end of the text lines, 74 + 608 = 682. The header
    // stays uncovered.
    EXPECT_EQ (editor->getBrowser()->getBounds(), Rect (12, 74, 916, 608));
    // Over the content: everything below the header lies under it.
    const auto browserIndex = editor->getIndexOfChildComponent (editor->getBrowser());
    // A higher child index is drawn nearer the front. The last panel and the last tab stand for
    // their whole rows.
    for (juce::Component* below : std::initializer_list<juce::Component*> { &editor->getSlotStrip(), &editor->getEqGraph(), &editor->getBandPage(),
                                                                            editor->getPanels().back().get(), &editor->getOutputTrim(),
                                                                            &editor->getLastChangeLabel(), editor->getTabs().back().get() })
        EXPECT_LT (editor->getIndexOfChildComponent (below), browserIndex);
    editor->getBrowser()->onDismiss();
    // Still there: destroying the browser at this point would also destroy the function object
    // that is being called.
    EXPECT_NE (editor->getBrowser(), nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return editor->getBrowser() == nullptr; }));

    firstCell.mainButton.onClick();
    ASSERT_NE (editor->getBrowser(), nullptr);
    const auto description = mxo::test::describeTestPlugin (FenloProcessor::isInstrument ? MXO_TEST_PLUGIN_SYNTH : MXO_TEST_PLUGIN_GAIN);
    // A pick names no slot. The browser has to remember the one whose cell opened it.
    editor->getBrowser()->onPick (description);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return editor->getBrowser() == nullptr; }));

    auto& slot = *fenlo.getSlotRack().slots[0];
    // Loading finishes on a later turn of the message loop, so the slot has no engine at first.
    // The limit is 30 seconds, and the slot's message goes into the failure text.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.getCurrentEngine() != nullptr; }, 30000)) << slot.message;
    editor->getSlotStrip().refresh();
    EXPECT_EQ (firstCell.mainButton.getButtonText(), description.name);
}

TEST_F (FenloEditorTest, OpensAndClosesAgainAHundredTimes)
{
    // Under ASan a leak or a use after free of any part shows here; a posted close of the browser
    // finds the editor gone.
    for (int i = 0; i < 100; ++i)
    {
        auto editor = openEditor();
        ASSERT_NE (editor, nullptr);
        editor->refresh();
        // In ten of the hundred rounds (1, 11, up to 91) the browser is opened too.
        if (i % 10 == 1)
        {
            editor->getSlotStrip().cells[0]->mainButton.onClick();
            ASSERT_NE (editor->getBrowser(), nullptr);
            editor->getBrowser()->onDismiss();
            // onDismiss() has only posted its close. This one acts first, so the posted one is
            // still waiting when the editor is destroyed.
            editor->closeBrowser();
        }
        editor.reset();
        // The processor must have forgotten the editor, or the next createEditorIfNeeded() would
        // hand out the deleted one.
        EXPECT_EQ (fenlo.getActiveEditor(), nullptr);
        // Runs the posted close now, with the editor already gone, rather than in a later round
        // with a new editor open.
        if (i % 10 == 1)
            mxo::test::drainMessageQueue();
    }
}

/** Each page of the editor drawn into a PNG in the build's screenshot folder, for review. */
TEST_F (FenloEditorTest, DrawsEveryPageForReview)
{
    auto editor = openEditor();
    auto& slot = *fenlo.getSlotRack().slots[0];
    slot.load (mxo::test::describeTestPlugin (FenloProcessor::isInstrument ? MXO_TEST_PLUGIN_SYNTH : MXO_TEST_PLUGIN_GAIN));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.getCurrentEngine() != nullptr; }, 30000)) << slot.message;
    setNatural ("b2_type", (float) mxo::BandType::Bell);
    setNatural ("b2_gain", 6.0f);
    setNatural ("b6_type", (float) mxo::BandType::HighShelf);
    setNatural ("b6_gain", -4.0f);
    editor->refresh();
    // The slot strip is refreshed separately from the editor, so that the pictures show the loaded
    // plug-in.
    editor->getSlotStrip().refresh();

    const juce::File folder (MXO_SCREENSHOT_DIR);
    ASSERT_TRUE (folder.createDirectory());
    // Part of the file name, so that the two variants can write to the same folder without
    // replacing each other's pictures.
    const auto variant = juce::String (FenloProcessor::isInstrument ? "instrument" : "effect");
    for (int page = 0; page < numTabs; ++page)
    {
        editor->showPage (page);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        // x = 2 lies in the 12 px left margin, beside the graph, where no page draws. An empty
        // snapshot would fail here.
        EXPECT_EQ (image.getPixelAt (2, 300), mxo::palette::background);
        const auto file = folder.getChildFile ("fenlo-" + variant + "-page" + juce::String (page) + ".png");
        // FileOutputStream appends to an existing file, so a picture from an earlier run has to go
        // first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
}

TEST_F (FenloEditorTest, OpensInAWindowOnADisplay)
{
    // Opening a native window needs a display; without one the test is skipped instead of failing.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display: runs under xvfb-run as its own test";
    mxo::test::ignoreXErrors();
    // The second round opens a window after the first has been destroyed, within the same process.
    for (int i = 0; i < 2; ++i)
    {
        auto editor = openEditor();
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        mxo::test::runMessageLoopFor (300); // the timers run on a real peer
        editor->getSlotStrip().cells[0]->mainButton.onClick();
        // Focus can only be taken in a window that is showing. The browser is then closed while
        // its search field may hold the focus, which the tests without a window can't cover.
        editor->getBrowser()->search.grabKeyboardFocus();
        editor->getBrowser()->onDismiss();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return editor->getBrowser() == nullptr; }));
        editor.reset();
        // Delivers what the closed window left in the queue before the next one opens.
        mxo::test::drainMessageQueue();
    }
}
} // namespace
