// The Fenlo editor's parts over a real processor's parameters: choice filling, the band strip's
// column, the processor panel's knob row and meter, the module tab's colours, and the attachments
// that bind each control to its own parameter.
#include "BandStrip.h"
#include "FenloParameters.h"
#include "FenloProcessor.h"
#include "FillChoices.h"
#include "ModuleTab.h"
#include "ProcessorPanel.h"

#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <mxo_hosting/ui/Palette.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>

namespace
{
namespace palette = mxo::palette;
using mxo::fenloParams::bandId;
using Rect = juce::Rectangle<int>;

// Each test gets a fresh fixture and so its own processor, which keeps parameters moved in one
// test from leaking into the next. The helpers reach parameters by id, in natural units, and paint
// components into images whose pixels can be compared.
class EditorComponentsTest : public mxo::test::AppSupportTest
{
protected:
    juce::AudioProcessorValueTreeState& state() { return fenlo.getParameterState(); }

    juce::RangedAudioParameter& parameter (const juce::ParameterID& id)
    {
        // An unknown id gives a null pointer. The expectation prints the id but does not leave the
        // function, so callers must pass only ids the state has.
        auto* p = state().getParameter (id.getParamID());
        EXPECT_NE (p, nullptr) << id.getParamID();
        return *p;
    }

    /** Moves a parameter as a host does, by its natural value. */
    void setNatural (const juce::ParameterID& id, float natural)
    {
        // Hosts work with values from 0 to 1, so the natural value is converted through the
        // parameter's own range first.
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (natural));
    }

    float natural (const juce::ParameterID& id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }

    /** The component's own painting, without its children. */
    static juce::Image paintOf (juce::Component& component, const std::function<void (juce::Graphics&)>& paint)
    {
        // The image starts cleared and takes the component's size, so a component needs its size
        // set before it is painted here.
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g (image);
        paint (g);
        return image;
    }

    // Sums the differences of red, green and blue, from 0 for equal colours to 765 for black
    // against white. Alpha is left out.
    static int distance (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    }

    /** The pixel of the area that differs most from the ground: the core of the text drawn there. */
    static juce::Colour strongestInk (const juce::Image& image, Rect area, juce::Colour ground)
    {
        // Starting from the ground means an area where nothing was drawn returns the ground
        // itself, which the panel's title test uses to show that a strip was left empty.
        auto best = ground;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (distance (image.getPixelAt (x, y), ground) > distance (best, ground))
                    best = image.getPixelAt (x, y);
        return best;
    }

    // Strips and panels bind to this processor's parameters, so they must go before it does. The
    // tests keep them as locals, which are destroyed ahead of the fixture.
    FenloProcessor fenlo;
};

// The empty subclasses only give each component a suite name of its own over the shared fixture.
class FillChoicesTest : public EditorComponentsTest {};
class BandStripTest : public EditorComponentsTest {};
class ProcessorPanelTest : public EditorComponentsTest {};
class ModuleTabTest : public EditorComponentsTest {};

TEST_F (FillChoicesTest, AddsTheChoicesOfAChoiceParameterOnly)
{
    struct Case
    {
        juce::ParameterID id;
        juce::StringArray expected;
    };
    const Case cases[] = {
        { bandId (0, "type"), mxo::fenloParams::typeChoices },
        { bandId (7, "slope"), mxo::fenloParams::slopeChoices },
        { { "sat_char", 1 }, mxo::fenloParams::characterChoices },
        { bandId (0, "freq"), {} },       // a float parameter
        { { "no_such_thing", 1 }, {} }, // a parameter the state lacks
    };
    // The cases above take their expected texts from the same lists the editor uses, so one list
    // is spelled out here to catch a change in its order or wording.
    ASSERT_EQ (mxo::fenloParams::typeChoices, juce::StringArray ("Off", "High-pass", "Low-pass", "Bell", "Low shelf", "High shelf"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id.getParamID());
        juce::ComboBox box;
        fillChoices (box, state(), c.id);
        // Stops the test on a wrong count, since the loop below indexes the box and the expected
        // list together. For the float and the missing parameter both counts are 0.
        ASSERT_EQ (box.getNumItems(), c.expected.size());
        for (int i = 0; i < c.expected.size(); ++i)
        {
            // Item ids are the choice's index plus one, because a combo box keeps id 0 for no
            // selection.
            EXPECT_EQ (box.getItemId (i), i + 1);
            EXPECT_EQ (box.getItemText (i), c.expected[i]);
        }
        // Filling must leave the menu neutral: items can be picked and none is ticked, as
        // selecting the current choice is left to the attachment.
        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
        {
            EXPECT_TRUE (it.getItem().isEnabled);
            EXPECT_FALSE (it.getItem().isTicked);
        }
        EXPECT_EQ (box.getSelectedId(), 0);
    }
}

TEST_F (BandStripTest, StartsTitledWithAllButTheThresholdShown)
{
    FenloEditor::BandStrip strip (state(), 4);
    EXPECT_EQ (strip.band, 4);
    EXPECT_FALSE (strip.userOwned);
    EXPECT_FALSE (strip.dynamic);

    // Bands count from 0 in code and from 1 in the titles, so band 4 reads as Band 5.
    const std::pair<juce::Component*, const char*> titles[] = {
        { &strip.typeBox, "Band 5 type" },           { &strip.slopeBox, "Band 5 slope" },
        { &strip.dynamicToggle, "Band 5 dynamic" },   { &strip.frequencyKnob, "Band 5 frequency" },
        { &strip.gainKnob, "Band 5 gain" },           { &strip.qKnob, "Band 5 Q" },
        { &strip.thresholdSlider, "Band 5 dynamic threshold" },
    };
    for (const auto& [control, title] : titles)
    {
        EXPECT_EQ (control->getTitle(), title);
        EXPECT_EQ (control->getParentComponent(), &strip) << title;
        // The strip is not dynamic at the start, so the threshold is the one control already a
        // child but hidden.
        EXPECT_EQ (control->isVisible(), control != &strip.thresholdSlider) << title;
    }
    EXPECT_EQ (strip.dynamicToggle.getButtonText(), "Dyn");
    EXPECT_EQ (strip.dynamicToggle.getTooltip(), "Dynamic: the bell only acts while this band is louder than its threshold");
    EXPECT_EQ (strip.gainKnob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (strip.gainKnob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (strip.gainKnob.isTextBoxEditable());
    EXPECT_EQ (strip.thresholdSlider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (strip.thresholdSlider.getTextBoxPosition(), juce::Slider::TextBoxRight);
}

TEST_F (BandStripTest, LaysOutItsColumnWithTheThresholdHiddenAndShown)
{
    struct Case
    {
        int height;
        bool threshold;
        Rect frequency, gain, q;
    };
    // At 300 px the bottom row starts at 272 and the knobs have y 48 to 268, 4 px short of it: 220
    // / 3 gives 73 each. A shown threshold takes 20 px more, and 200 / 3 gives 66.
    const Case cases[] = {
        { 300, false, { 6, 48, 88, 73 }, { 6, 121, 88, 73 }, { 6, 194, 88, 73 } },
        { 300, true, { 6, 48, 88, 66 }, { 6, 114, 88, 66 }, { 6, 180, 88, 66 } },
        // 70 px left for the knobs: each takes at least 36, the last ones cut to what is left.
        { 150, false, { 6, 48, 88, 36 }, { 6, 84, 88, 34 }, { 6, 118, 88, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.height) + (c.threshold ? " with threshold" : ""));
        FenloEditor::BandStrip strip (state(), 0);
        // Visibility is set before the size, because the resize lays out the column and has to
        // know whether to reserve the threshold's row.
        strip.thresholdSlider.setVisible (c.threshold);
        strip.setSize (100, c.height);

        EXPECT_EQ (strip.typeBox.getBounds(), Rect (6, 22, 88, 22));
        const Rect bottomRow (6, c.height - 28, 88, 22);
        // The slope box and the dynamic toggle share one rectangle, so a change to the bounds of
        // one has to be made to the other as well.
        EXPECT_EQ (strip.slopeBox.getBounds(), bottomRow);
        EXPECT_EQ (strip.dynamicToggle.getBounds(), bottomRow);
        EXPECT_EQ (strip.frequencyKnob.getBounds(), c.frequency);
        EXPECT_EQ (strip.gainKnob.getBounds(), c.gain);
        EXPECT_EQ (strip.qKnob.getBounds(), c.q);
        if (c.threshold)
        {
            // The row sits right under the knobs' space: 272 less the 4 px gap less its own 20 px
            // height gives y 248.
            EXPECT_EQ (strip.thresholdSlider.getBounds(), Rect (6, 248, 88, 20));
        }
    }
}

TEST_F (BandStripTest, TitleAndOutlineFollowTheOwner)
{
    struct Case
    {
        bool userOwned;
        const char* title;
        juce::Colour ink, other, outline;
    };
    const Case cases[] = {
        { false, "1", palette::accent, palette::yours, palette::line },
        { true, "1  set by you", palette::yours, palette::accent, palette::yours },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        FenloEditor::BandStrip strip (state(), 0);
        strip.userOwned = c.userOwned;
        strip.setSize (100, 300);
        EXPECT_EQ (strip.titleText(), c.title);
        EXPECT_EQ (strip.titleColour(), c.ink);

        const auto image = paintOf (strip, [&] (juce::Graphics& g) { strip.paint (g); });
        // At x 50 the top edge is plain outline, away from the corners, and y 150 is bare
        // background, since paint is called alone and draws no child controls.
        EXPECT_EQ (image.getPixelAt (50, 0), c.outline);
        EXPECT_EQ (image.getPixelAt (50, 150), palette::panel);
        const auto ink = strongestInk (image, { 6, 4, 88, 14 }, palette::panel);
        // Smoothed text edges may never reach the full text colour, so the ink only has to lie
        // nearer to the expected owner's colour than to the other one.
        EXPECT_LT (distance (ink, c.ink), distance (ink, c.other)) << ink.toDisplayString (false);
    }
}

TEST_F (BandStripTest, ActivityBarShowsOnlyForADynamicBandAndClampsItsFill)
{
    struct Case
    {
        float activity;
        float fillWidth;
    };
    // The track is 24 px wide, so an activity of 0.5 fills 12 px. Values outside 0 to 1 are
    // clamped: 2 fills all 24 px and -1 fills none.
    for (const auto& c : { Case { 0.5f, 12.0f }, Case { 2.0f, 24.0f }, Case { -1.0f, 0.0f } })
    {
        // The track ends at the 6 px margin: 100 - 6 - 24 puts its left edge at x 70.
        const auto bar = FenloEditor::BandStrip::activityBar (100, 300, c.activity);
        EXPECT_EQ (bar.track, juce::Rectangle<float> (70.0f, 8.0f, 24.0f, 6.0f)) << c.activity;
        EXPECT_EQ (bar.fill, juce::Rectangle<float> (70.0f, 8.0f, c.fillWidth, 6.0f)) << c.activity;
    }

    FenloEditor::BandStrip strip (state(), 2);
    strip.setSize (100, 300);
    strip.activity = 0.5f;
    strip.userOwned = true;
    const auto steady = paintOf (strip, [&] (juce::Graphics& g) { strip.paint (g); });
    // Activity alone draws nothing: with dynamic still false, the pixel inside the track's area
    // shows the plain panel.
    EXPECT_EQ (steady.getPixelAt (88, 11), palette::panel);

    // At half activity the fill covers x 70 to 82, so x 73 lies in the fill and x 88 in the track
    // beyond it.
    strip.dynamic = true;
    const auto dynamic = paintOf (strip, [&] (juce::Graphics& g) { strip.paint (g); });
    EXPECT_EQ (dynamic.getPixelAt (73, 11), palette::yours); // the fill, in the owner's colour
    EXPECT_EQ (dynamic.getPixelAt (88, 11), palette::line2); // the track beyond it
}

// Binds eight strips to one state and moves one band at a time, from the host's side and from the
// knob's, so that a strip attached to a neighbour's parameter shows up.
TEST_F (BandStripTest, EveryStripFollowsItsOwnBand)
{
    std::vector<std::unique_ptr<FenloEditor::BandStrip>> strips;
    for (int band = 0; band < 8; ++band)
        strips.push_back (std::make_unique<FenloEditor::BandStrip> (state(), band));

    struct Case
    {
        const char* suffix;
        float natural;
        // Picks the control that belongs to the suffix, so the same checks run over knobs and
        // slider alike.
        std::function<juce::Slider& (FenloEditor::BandStrip&)> control;
    };
    const Case cases[] = {
        { "gain", 6.0f, [] (auto& s) -> juce::Slider& { return s.gainKnob; } },
        { "freq", 3000.0f, [] (auto& s) -> juce::Slider& { return s.frequencyKnob; } },
        { "q", 2.0f, [] (auto& s) -> juce::Slider& { return s.qKnob; } },
        { "thresh", -30.0f, [] (auto& s) -> juce::Slider& { return s.thresholdSlider; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.suffix);
        // The values before the move are the reference for the seven strips that must stay still.
        // They are read anew for each suffix, as earlier rounds have already moved other controls.
        std::array<double, 8> before {};
        for (size_t band = 0; band < 8; ++band)
            before[band] = c.control (*strips[band]).getValue();

        // The host moves the fifth band's parameter: only the fifth strip follows.
        setNatural (bandId (4, c.suffix), c.natural);
        for (size_t band = 0; band < 8; ++band)
        {
            // The fifth strip is compared with the parameter read back, which includes any
            // rounding by its range. The tolerance scales with the value, so an expected 0 has to
            // match exactly.
            const auto expected = band == 4 ? (double) natural (bandId (4, c.suffix)) : before[band];
            EXPECT_NEAR (c.control (*strips[band]).getValue(), expected, 1e-4 * std::abs (expected)) << "band " << band + 1;
        }
        // Guards against parameter and knob agreeing on a wrong value: both must also be within 1
        // % of what was asked, such as 30 Hz at 3000 Hz.
        EXPECT_NEAR (c.control (*strips[4]).getValue(), c.natural, 0.01 * std::abs (c.natural));

        // And the knob writes its own band's parameter back.
        const auto other = natural (bandId (1, c.suffix));
        // The synchronous notification makes the attachment write the parameter before setValue
        // returns, so it can be read on the next line. The second band serves as the neighbour
        // that must not move.
        c.control (*strips[2]).setValue (c.natural, juce::sendNotificationSync);
        EXPECT_NEAR (natural (bandId (2, c.suffix)), c.natural, 0.01 * std::abs (c.natural));
        EXPECT_EQ (natural (bandId (1, c.suffix)), other);
    }

    // The toggle is checked in both directions as well, each time on a band the loop above did not
    // use for its moves.
    setNatural (bandId (6, "dyn"), 1.0f);
    EXPECT_TRUE (strips[6]->dynamicToggle.getToggleState());
    EXPECT_FALSE (strips[5]->dynamicToggle.getToggleState());
    strips[0]->dynamicToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (natural (bandId (0, "dyn")), 1.0f);
}

TEST_F (BandStripTest, BoxesListTheChoicesAndSelectTheCurrentOne)
{
    // Both parameters are set before the strip exists, so its boxes have to show the current
    // choice from construction on, without waiting for a change.
    setNatural (bandId (1, "type"), 4.0f);  // Low shelf
    setNatural (bandId (1, "slope"), 2.0f); // 24 dB/oct
    FenloEditor::BandStrip strip (state(), 1);

    EXPECT_EQ (strip.typeBox.getNumItems(), mxo::fenloParams::typeChoices.size());
    // Low shelf is index 4 in the list, hence item id 5. In the other direction, id 4 below writes
    // index 3, Bell.
    EXPECT_EQ (strip.typeBox.getSelectedId(), 5);
    EXPECT_EQ (strip.typeBox.getText(), "Low shelf");
    EXPECT_EQ (strip.slopeBox.getNumItems(), mxo::fenloParams::slopeChoices.size());
    EXPECT_EQ (strip.slopeBox.getText(), "24 dB/oct");

    strip.typeBox.setSelectedId (4, juce::sendNotificationSync); // Bell
    EXPECT_EQ (natural (bandId (1, "type")), 3.0f);
    setNatural (bandId (1, "slope"), 0.0f);
    EXPECT_EQ (strip.slopeBox.getText(), "12 dB/oct");
}

// Builds one panel with every optional part and one with none, then moves parameters and controls
// in turn to see that each pair is connected.
TEST_F (ProcessorPanelTest, BuildsTitledControlsBoundToTheirParameters)
{
    using Knob = FenloEditor::ProcessorPanel::Knob;
    setNatural ({ "sat_char", 1 }, 2.0f); // Clip
    FenloEditor::ProcessorPanel saturation (state(), "Saturation", "Adds harmonics for warmth and presence",
                                            juce::ParameterID { "sat_on", 1 },
                                            { Knob { { "sat_drive", 1 }, "Drive" }, Knob { { "sat_mix", 1 }, "Mix" } },
                                            juce::ParameterID { "sat_char", 1 }, false);

    EXPECT_TRUE (saturation.hasOnSwitch());
    EXPECT_EQ (saturation.onSwitch.getParentComponent(), &saturation);
    EXPECT_EQ (saturation.onSwitch.getButtonText(), "On");
    EXPECT_EQ (saturation.onSwitch.getTitle(), "Saturation on");
    ASSERT_NE (saturation.choiceBox, nullptr);
    EXPECT_EQ (saturation.choiceBox->getTitle(), "Saturation character");
    EXPECT_EQ (saturation.choiceBox->getNumItems(), mxo::fenloParams::characterChoices.size());
    EXPECT_EQ (saturation.choiceBox->getText(), "Clip");
    ASSERT_EQ (saturation.knobs.size(), 2u);
    ASSERT_EQ (saturation.labels.size(), 2u);
    // A control's title joins the panel's name and the knob's label in lower case, while the
    // visible label is in capitals.
    EXPECT_EQ (saturation.knobs[0]->getTitle(), "Saturation drive");
    EXPECT_EQ (saturation.knobs[1]->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (saturation.labels[0]->getText(), "DRIVE");
    EXPECT_EQ (saturation.labels[1]->getText(), "MIX");
    EXPECT_EQ (saturation.labels[1]->findColour (juce::Label::textColourId), palette::faint);
    EXPECT_EQ (saturation.titleText(), "SATURATION");
    EXPECT_EQ (saturation.gainReductionDb, 0.0f);

    // Both directions, each control to its own parameter.
    setNatural ({ "sat_mix", 1 }, 0.25f * (parameter ({ "sat_mix", 1 }).getNormalisableRange().end));
    EXPECT_NEAR (saturation.knobs[1]->getValue(), natural ({ "sat_mix", 1 }), 1e-4);
    // The knob's maximum must land on the normalised 1, which shows that knob and parameter share
    // the same range.
    saturation.knobs[0]->setValue (saturation.knobs[0]->getMaximum(), juce::sendNotificationSync);
    EXPECT_EQ (parameter ({ "sat_drive", 1 }).getValue(), 1.0f);
    // Switching off and then on makes at least one of the two steps a real change, whatever state
    // the switch started in.
    setNatural ({ "sat_on", 1 }, 0.0f);
    EXPECT_FALSE (saturation.onSwitch.getToggleState());
    setNatural ({ "sat_on", 1 }, 1.0f);
    EXPECT_TRUE (saturation.onSwitch.getToggleState());
    saturation.choiceBox->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (natural ({ "sat_char", 1 }), 0.0f);

    // With no switch id and no choice id, the switch still exists as a member but is never added
    // to the panel, and the choice box is not created at all.
    FenloEditor::ProcessorPanel plain (state(), "Notes", "", std::nullopt, { Knob { { "trim", 1 }, "Trim" } }, std::nullopt, false);
    EXPECT_FALSE (plain.hasOnSwitch());
    EXPECT_EQ (plain.onSwitch.getParentComponent(), nullptr);
    EXPECT_EQ (plain.choiceBox, nullptr);
    EXPECT_EQ (plain.knobs[0]->getTitle(), "Notes trim");
}

TEST_F (ProcessorPanelTest, LaysOutKnobColumnsBesideTheChoiceAndTheMeter)
{
    using Knob = FenloEditor::ProcessorPanel::Knob;
    const std::vector<Knob> four { { { "comp_thresh", 1 }, "Threshold" }, { { "comp_ratio", 1 }, "Ratio" },
                                   { { "comp_attack", 1 }, "Attack" }, { { "comp_release", 1 }, "Release" } };
    const std::vector<Knob> three (four.begin(), four.begin() + 3);

    struct Case
    {
        const char* name;
        std::vector<Knob> knobs;
        bool choice, meter;
        int firstColumn, columnWidth;
    };
    // 400 x 200: aw 380, body from y 38, 154 px high; knobs 110 px high centred below their labels.
    const Case cases[] = {
        { "four knobs", four, false, false, 10, 95 },
        // 352 px beside the meter, less the 120 px slot and the 8 px gap: 224 / 3.
        { "choice and meter", three, true, true, 138, 74 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // sat_char stands in as the choice only because the layout needs some choice parameter to
        // create the box.
        FenloEditor::ProcessorPanel panel (state(), "Compressor", "", juce::ParameterID { "comp_on", 1 }, c.knobs,
                                           c.choice ? std::optional<juce::ParameterID> ({ "sat_char", 1 }) : std::nullopt, c.meter);
        panel.setSize (400, 200);

        EXPECT_EQ (panel.onSwitch.getBounds(), Rect (10, 8, 60, 22));
        for (size_t i = 0; i < c.knobs.size(); ++i)
        {
            // Columns follow each other without a gap; the space between knobs comes from 4 px
            // taken off both sides of a column, so 95 px leave a knob of 87.
            const auto x = c.firstColumn + (int) i * c.columnWidth;
            const auto iw = c.columnWidth - 8;
            EXPECT_EQ (panel.labels[i]->getBounds(), Rect (x + 4, 38, iw, 16)) << i;
            EXPECT_EQ (panel.knobs[i]->getBounds(), Rect (x + 4, 68, iw, 110)) << i;
        }
        if (c.meter)
        {
            // The meter's 28 px at the right stay free of knobs.
            EXPECT_LE (panel.knobs.back()->getRight(), 10 + 380 - 28);
        }
        if (c.choice)
        {
            // The box is centred in the 120 px slot and in the body: 110 px from x 15, and 24 px
            // around the middle at y 115.
            EXPECT_EQ (panel.choiceBox->getBounds(), Rect (15, 103, 110, 24));
        }
    }
}

TEST_F (ProcessorPanelTest, MeterFillsWithGainReductionUpTo20Db)
{
    struct Case
    {
        float gainReductionDb;
        float fraction;
    };
    // The scale is linear, 12 dB of 20 giving 0.6 of the height. Above 20 dB the bar stays full,
    // and a negative reduction leaves it empty.
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 12.0f, 0.6f }, Case { 20.0f, 1.0f }, Case { 30.0f, 1.0f }, Case { -3.0f, 0.0f } })
    {
        const auto meter = FenloEditor::ProcessorPanel::meterGeometry (400, 200, c.gainReductionDb);
        EXPECT_EQ (meter.track, juce::Rectangle<float> (372.0f, 38.0f, 18.0f, 154.0f)) << c.gainReductionDb;
        // Dropping both heights compares position and width alone: the fill hangs from the top of
        // the track and grows downwards.
        EXPECT_EQ (meter.fill.withHeight (0.0f), meter.track.withHeight (0.0f)) << c.gainReductionDb;
        EXPECT_NEAR (meter.fill.getHeight(), c.fraction * 154.0f, 1e-3f) << c.gainReductionDb;
        EXPECT_EQ (meter.caption, Rect (372, 24, 18, 12));
    }

    struct Paint
    {
        bool meter;
        juce::Colour filled, below;
    };
    for (const auto& p : { Paint { true, palette::accent, palette::line2 }, Paint { false, palette::panel, palette::panel } })
    {
        FenloEditor::ProcessorPanel panel (state(), "Compressor", "Evens out level", std::nullopt, {}, std::nullopt, p.meter);
        panel.setSize (400, 200);
        panel.gainReductionDb = 12.0f; // fills down to y 38 + 92.4
        const auto image = paintOf (panel, [&] (juce::Graphics& g) { panel.paint (g); });
        // The fill ends at y 130.4, so 120 lies inside it and 140 below. Without a meter both
        // pixels stay panel, even though a gain reduction is set.
        EXPECT_EQ (image.getPixelAt (381, 120), p.filled) << p.meter;
        EXPECT_EQ (image.getPixelAt (381, 140), p.below) << p.meter;
    }
}

TEST_F (ProcessorPanelTest, TitleAndOutlineFollowTheOwner)
{
    for (const auto userOwned : { false, true })
    {
        FenloEditor::ProcessorPanel panel (state(), "Stereo width", "Wider or narrower", juce::ParameterID { "width_on", 1 },
                                           {}, std::nullopt, false);
        panel.userOwned = userOwned;
        panel.setSize (400, 120);
        EXPECT_EQ (panel.titleText(), userOwned ? "STEREO WIDTH  set by you" : "STEREO WIDTH");
        EXPECT_EQ (panel.titleColour(), userOwned ? palette::yours : palette::accent);

        const auto image = paintOf (panel, [&] (juce::Graphics& g) { panel.paint (g); });
        EXPECT_EQ (image.getPixelAt (200, 0), userOwned ? palette::yours : palette::line);
        // The title starts right of the switch's 64 px.
        const auto ink = strongestInk (image, { 74, 8, 60, 22 }, palette::panel);
        EXPECT_LT (distance (ink, panel.titleColour()), distance (ink, userOwned ? palette::accent : palette::yours));
        // Nothing may be painted where the switch sits. The switch is a child and paint is called
        // alone, so any ink found here would be the title's own.
        EXPECT_EQ (strongestInk (image, { 10, 8, 62, 22 }, palette::panel), palette::panel);
    }
}

TEST_F (ModuleTabTest, ColoursFollowSelectionOwnerAndActivity)
{
    struct Case
    {
        bool selected, highlighted, userOwned, active;
        juce::Colour fill, outline, light, name;
    };
    // Selection decides the fill and wins over highlighting, as the second row shows. The owner's
    // colour reaches the outline only on a selected tab and the light only on an active one, so
    // the last row, owned by the user but neither, shows none of it.
    const Case cases[] = {
        { true, false, true, true, palette::raised2, palette::yours, palette::yours, palette::text },
        { true, true, false, true, palette::raised2, palette::accent, palette::accent, palette::text },
        { false, true, false, false, palette::raised, palette::line, palette::line2, palette::dim },
        { false, false, true, false, palette::panel, palette::line, palette::line2, palette::dim },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.selected << c.highlighted << c.userOwned << c.active);
        FenloEditor::ModuleTab tab ("Comp");
        tab.setToggleState (c.selected, juce::dontSendNotification);
        tab.userOwned = c.userOwned;
        tab.active = c.active;
        const auto colours = tab.colours (c.highlighted);
        EXPECT_EQ (colours.fill, c.fill);
        EXPECT_EQ (colours.outline, c.outline);
        EXPECT_EQ (colours.light, c.light);
        EXPECT_EQ (colours.name, c.name);

        // The painting below passes false for highlighted, so rows that expect the highlighted
        // colours cannot be compared with it.
        if (! c.highlighted)
        {
            tab.setSize (100, 30);
            const auto image = paintOf (tab, [&] (juce::Graphics& g) { tab.paintButton (g, false, false); });
            EXPECT_EQ (image.getPixelAt (12, 15), c.light); // the light's centre: x 9 to 15, y 12 to 18
            EXPECT_EQ (image.getPixelAt (95, 15), c.fill);
        }
    }
}

TEST_F (ModuleTabTest, IsNamedByItsLabelAndLeavesSelectionToTheEditor)
{
    FenloEditor::ModuleTab tab ("Transient");
    EXPECT_EQ (tab.getName(), "Transient");
    EXPECT_EQ (tab.getTitle(), "Transient");
    EXPECT_FALSE (tab.active);
    EXPECT_FALSE (tab.userOwned);

    auto clicks = 0;
    tab.onClick = [&] { ++clicks; };
    // triggerClick only posts a message, so the queue has to be drained before the click is
    // counted.
    tab.triggerClick();
    ASSERT_TRUE (mxo::test::drainMessageQueue());
    EXPECT_EQ (clicks, 1);
    // A click reports to onClick but must not toggle the tab by itself; whoever handles the click
    // sets the selection.
    EXPECT_FALSE (tab.getToggleState());
}
} // namespace
