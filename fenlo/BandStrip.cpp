/*
 * Builds, paints and lays out the controls of one equaliser band. The constructor fills the choice
 * boxes, styles and names the controls and then attaches them to their parameters, after which the
 * attachments carry values both ways. Painting depends on plain fields set from outside, so
 * changing one shows nothing until a repaint. Layout depends on whether the threshold slider is
 * visible, so showing or hiding it needs another call to resized() before the knobs take up or
 * give back the space.
 */
#include "BandStrip.h"

#include "FenloParameters.h"
#include "FillChoices.h"

#include <mxo_hosting/ui/Palette.h>

namespace
{
    constexpr int inset = 6;
    constexpr int titleHeight = 16;
    constexpr int rowHeight = 22; // the type box and the bottom row
    constexpr int rowGap = 4;
    constexpr int thresholdHeight = 20;
    constexpr int thresholdGap = 2;
    constexpr int minKnobHeight = 36;
    constexpr float corner = 6.0f;
    constexpr int maxActivityWidth = 24;

    void styleKnob (juce::Slider& knob)
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 16);
    }
} // namespace

FenloEditor::BandStrip::BandStrip (juce::AudioProcessorValueTreeState& state, int bandIndex)
    : band (bandIndex)
{
    using mxo::fenloParams::bandId;

    // The items must exist before the attachments select the current choice.
    fillChoices (typeBox, state, bandId (band, "type"));
    fillChoices (slopeBox, state, bandId (band, "slope"));

    styleKnob (frequencyKnob);
    styleKnob (gainKnob);
    styleKnob (qKnob);
    thresholdSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    thresholdSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 44, 16);
    dynamicToggle.setTooltip ("Dynamic: the bell only acts while this band is louder than its threshold");

    // Titles are the names a screen reader speaks. Bands count from 0 in the code and from 1 for
    // the user, so band 0 gives "Band 1 type".
    const auto title = "Band " + juce::String (band + 1) + " ";
    typeBox.setTitle (title + "type");
    slopeBox.setTitle (title + "slope");
    dynamicToggle.setTitle (title + "dynamic");
    frequencyKnob.setTitle (title + "frequency");
    gainKnob.setTitle (title + "gain");
    qKnob.setTitle (title + "Q");
    thresholdSlider.setTitle (title + "dynamic threshold");

    // The attachments look a parameter up by its plain string ID, while fillChoices takes the
    // whole ID object.
    const auto paramId = [&] (const char* suffix) { return bandId (band, suffix).getParamID(); };
    typeAttachment = std::make_unique<ComboBoxAttachment> (state, paramId ("type"), typeBox);
    slopeAttachment = std::make_unique<ComboBoxAttachment> (state, paramId ("slope"), slopeBox);
    frequencyAttachment = std::make_unique<SliderAttachment> (state, paramId ("freq"), frequencyKnob);
    gainAttachment = std::make_unique<SliderAttachment> (state, paramId ("gain"), gainKnob);
    qAttachment = std::make_unique<SliderAttachment> (state, paramId ("q"), qKnob);
    thresholdAttachment = std::make_unique<SliderAttachment> (state, paramId ("thresh"), thresholdSlider);
    dynamicAttachment = std::make_unique<ButtonAttachment> (state, paramId ("dyn"), dynamicToggle);

    addAndMakeVisible (typeBox);
    addAndMakeVisible (frequencyKnob);
    addAndMakeVisible (gainKnob);
    addAndMakeVisible (qKnob);
    addAndMakeVisible (slopeBox);
    addAndMakeVisible (dynamicToggle);
    // Added hidden, unlike the others, so the knobs get its space until it is made visible.
    addChildComponent (thresholdSlider);
}

FenloEditor::BandStrip::~BandStrip() = default;

juce::String FenloEditor::BandStrip::titleText() const
{
    auto text = juce::String (band + 1);
    if (userOwned)
        text << "  set by you";
    return text;
}

juce::Colour FenloEditor::BandStrip::titleColour() const
{
    return userOwned ? mxo::palette::yours : mxo::palette::accent;
}

// The bar sits against the right inset, level with the middle of the title text. In a strip 100
// wide and 200 high, w is 24 and h is 6, so the track starts at x = 6 + 88 - 24 = 70 and ends at
// 94; an activity of 0.5 fills 12 of its 24 pixels.
FenloEditor::BandStrip::ActivityBar FenloEditor::BandStrip::activityBar (int width, int height, float activity)
{
    const auto w = (float) juce::jlimit (0, maxActivityWidth, width - 2 * inset);
    // A strip 16 pixels high or less gets a bar of zero height rather than a negative one.
    const auto h = (float) juce::jmax (juce::jmin (height - 8, 14) - 8, 0);
    ActivityBar bar;
    bar.track = { (float) inset + (float) (width - 2 * inset) - w, 8.0f, w, h };
    bar.fill = bar.track.withWidth (juce::jlimit (0.0f, 1.0f, activity) * w);
    return bar;
}

void FenloEditor::BandStrip::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto ink = titleColour();

    g.setColour (mxo::palette::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), corner);
    g.setColour (userOwned ? mxo::palette::yours : mxo::palette::line);
    // Moved in by half a pixel so that the one-pixel outline lies wholly inside the component
    // instead of being clipped at its edges.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, corner, 1.0f);

    g.setColour (ink);
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    // The text may use the full inner width; the activity bar is painted later, over its right
    // end.
    g.drawText (titleText(), juce::Rectangle<int> (inset, 4, juce::jmax (width - 2 * inset, 0), juce::jmax (juce::jmin (height - 8, 14), 0)),
                juce::Justification::centredLeft, true);

    if (! dynamic)
        return;

    const auto bar = activityBar (width, height, activity);
    g.setColour (mxo::palette::line2);
    g.fillRoundedRectangle (bar.track, 2.0f);
    g.setColour (ink);
    g.fillRoundedRectangle (bar.fill, 2.0f);
}

void FenloEditor::BandStrip::resized()
{
    // reduced() clamps widths and heights at 0, and so do the removeFrom calls below.
    auto area = getLocalBounds().reduced (inset);
    // No control goes here: paint() draws the title and the activity bar in this space.
    area.removeFromTop (titleHeight);
    typeBox.setBounds (area.removeFromTop (rowHeight));
    area.removeFromTop (rowGap);

    // The slope box and the dynamic toggle share the bottom row: the editor shows one of them.
    const auto bottomRow = area.removeFromBottom (rowHeight);
    slopeBox.setBounds (bottomRow);
    dynamicToggle.setBounds (bottomRow);
    area.removeFromBottom (rowGap);

    // The rows at the bottom are taken before the knobs, so in a short strip they keep their
    // height and the knobs give way.
    if (thresholdSlider.isVisible())
    {
        thresholdSlider.setBounds (area.removeFromBottom (thresholdHeight));
        area.removeFromBottom (thresholdGap);
    }

    // In a strip 300 high without the threshold, 220 pixels remain and each knob gets 73; with it,
    // 198 remain and each gets 66. Below 108 the minimum applies and the last knobs take what is
    // left: 80 pixels are shared out as 36, 36 and 8.
    const auto knobHeight = juce::jmax (area.getHeight() / 3, minKnobHeight);
    for (auto* knob : { &frequencyKnob, &gainKnob, &qKnob })
        knob->setBounds (area.removeFromTop (knobHeight));
}
