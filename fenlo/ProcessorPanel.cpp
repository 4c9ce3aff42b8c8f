/*
 * Builds a module's controls from the options given, ties them to their parameters and lays them
 * out. The constructor decides which parts exist; paint and resized then test for those parts, not
 * for the options. The title, description and meter are painted rather than being components, so
 * paint and resized each work out the header and the meter's space from the same constants, which
 * must stay in step. The display fields are plain data that paint reads, so a change to them shows
 * at the next repaint, and attachments handle the traffic between controls and parameters.
 */
#include "ProcessorPanel.h"

#include "FillChoices.h"

#include <mxo_hosting/ui/Palette.h>

#include <utility>

namespace
{
    constexpr int inset = 10;       // left and right
    constexpr int top = 8;          // and bottom
    constexpr int headerHeight = 22;
    constexpr int bodyGap = 8;      // between the header row and the body
    constexpr int switchWidth = 60;
    constexpr int switchSpace = 64; // the header width the switch takes from the title
    constexpr int maxTitleWidth = 240;
    constexpr int meterWidth = 18;
    constexpr int meterSpace = 28;  // the meter and its gap to the knobs
    constexpr int meterTop = 38;
    constexpr float fullScaleDb = 20.0f;
    constexpr int choiceSlot = 120;
    constexpr int choiceWidth = 110;
    constexpr int choiceHeight = 24;
    constexpr int choiceGap = 8;
    constexpr int labelHeight = 16;
    constexpr int maxKnobWidth = 96;
    constexpr int maxKnobHeight = 110;
    constexpr float corner = 6.0f;

    // Never negative: a panel 12 wide, less than its two insets, has a working width of 0.
    int workingWidth (int width) { return juce::jmax (width - 2 * inset, 0); }
} // namespace

FenloEditor::ProcessorPanel::ProcessorPanel (juce::AudioProcessorValueTreeState& state, juce::String panelTitle,
                                             juce::String panelDescription, std::optional<juce::ParameterID> onSwitchId,
                                             std::vector<Knob> knobList, std::optional<juce::ParameterID> choiceId,
                                             bool meter)
    : title (std::move (panelTitle)), description (std::move (panelDescription)), hasMeter (meter)
{
    if (onSwitchId.has_value())
    {
        // hasOnSwitch tests this attachment, so creating it is also what makes paint keep header
        // space for the switch.
        onSwitchAttachment = std::make_unique<ButtonAttachment> (state, onSwitchId->getParamID(), onSwitch);
        onSwitch.setTitle (title + " on");
        addAndMakeVisible (onSwitch);
    }

    if (choiceId.has_value())
    {
        choiceBox = std::make_unique<juce::ComboBox>();
        // The items must exist before the attachment selects the current choice.
        fillChoices (*choiceBox, state, *choiceId);
        choiceAttachment = std::make_unique<ComboBoxAttachment> (state, choiceId->getParamID(), *choiceBox);
        choiceBox->setTitle (title + " character");
        addAndMakeVisible (*choiceBox);
    }

    for (const auto& knob : knobList)
    {
        auto slider = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
        // `false` leaves the text box editable, so a value can be typed as well as dragged.
        slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 16);
        slider->setTitle (title + " " + knob.label.toLowerCase());
        // The attachment keeps a reference to the slider itself. Moving the unique_ptr into
        // `knobs` below does not move the slider, so the reference stays good.
        knobAttachments.push_back (std::make_unique<SliderAttachment> (state, knob.id.getParamID(), *slider));
        addAndMakeVisible (*slider);

        auto label = std::make_unique<juce::Label> (juce::String(), knob.label.toUpperCase());
        label->setJustificationType (juce::Justification::centred);
        label->setColour (juce::Label::textColourId, mxo::palette::faint);
        label->setFont (juce::Font (10.0f, juce::Font::bold));
        addAndMakeVisible (*label);

        // Pushed as a pair: resized uses one index for both lists and relies on their equal
        // length.
        knobs.push_back (std::move (slider));
        labels.push_back (std::move (label));
    }
}

FenloEditor::ProcessorPanel::~ProcessorPanel() = default;

juce::String FenloEditor::ProcessorPanel::titleText() const
{
    auto text = title.toUpperCase();
    if (userOwned)
        text << "  set by you";
    return text;
}

juce::Colour FenloEditor::ProcessorPanel::titleColour() const
{
    return userOwned ? mxo::palette::yours : mxo::palette::accent;
}

// For a panel of 300 by 200, the working width is 280 and the meter is 18 wide at x = 272. The
// track starts at 38 and is 200 - 38 - 8 = 154 high. A reduction of 5 dB fills a quarter of it,
// 38.5; a negative one fills nothing, and above 20 dB it stays full.
FenloEditor::ProcessorPanel::Meter FenloEditor::ProcessorPanel::meterGeometry (int width, int height, float gainReductionDb)
{
    const auto aw = workingWidth (width);
    const auto w = juce::jmin (aw, meterWidth);
    const auto x = inset + aw - w;
    Meter meter;
    meter.track = juce::Rectangle<int> (x, meterTop, w, juce::jmax (height - meterTop - top, 0)).toFloat();
    meter.fill = meter.track.withHeight (juce::jlimit (0.0f, 1.0f, gainReductionDb / fullScaleDb) * meter.track.getHeight());
    // The caption ends at 36, two pixels above the track.
    meter.caption = { x, 24, w, 12 };
    return meter;
}

void FenloEditor::ProcessorPanel::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto aw = workingWidth (width);

    g.setColour (mxo::palette::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), corner);
    g.setColour (userOwned ? mxo::palette::yours : mxo::palette::line);
    // The half-pixel inset puts the one-pixel line on pixel centres, so it is sharp and stays
    // within the panel.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, corner, 1.0f);

    // The title takes up to 240 and the description what is left. With a switch in a panel 500
    // wide, that is 480 - 64 - 240 = 176; in a narrow panel nothing may be left for the
    // description.
    auto headerRow = juce::Rectangle<int> (inset, top, aw, juce::jlimit (0, headerHeight, height - 2 * top));
    if (hasOnSwitch())
        headerRow.removeFromLeft (switchSpace);

    g.setColour (titleColour());
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText (titleText(), headerRow.removeFromLeft (maxTitleWidth), juce::Justification::centredLeft, true);

    g.setColour (mxo::palette::dim);
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    g.drawText (description, headerRow, juce::Justification::centredLeft, true);

    if (! hasMeter)
        return;

    const auto meter = meterGeometry (width, height, gainReductionDb);
    g.setColour (mxo::palette::line2);
    // The track goes first, since the fill covers its upper part.
    g.fillRoundedRectangle (meter.track, 3.0f);
    g.setColour (mxo::palette::accent);
    g.fillRoundedRectangle (meter.fill, 3.0f);
    g.setColour (mxo::palette::faint);
    g.setFont (juce::Font (9.0f, juce::Font::bold));
    g.drawText ("GR", meter.caption, juce::Justification::centred, false);
}

void FenloEditor::ProcessorPanel::resized()
{
    const auto aw = workingWidth (getWidth());
    const auto ah = juce::jmax (getHeight() - 2 * top, 0);
    // Set even for a module without an on-switch, where the button is not a child and so does not
    // show.
    onSwitch.setBounds (inset, top, juce::jmin (aw, switchWidth), juce::jmin (ah, headerHeight));

    // removeFrom calls clamp at what is left, so a small panel only shrinks its parts.
    auto body = juce::Rectangle<int> (inset, top, aw, ah);
    body.removeFromTop (headerHeight + bodyGap);
    // Later cuts are from the left and right, so this height holds for every knob column.
    const auto bodyHeight = body.getHeight();

    // Keeps the knobs clear of the meter that paint draws here: 18 for the meter and 10 for the
    // gap.
    if (hasMeter)
        body.removeFromRight (meterSpace);

    if (choiceBox != nullptr)
    {
        // The box is centred in its slot, which leaves 5 on either side when the slot has its full
        // 120.
        const auto slot = body.removeFromLeft (choiceSlot);
        choiceBox->setBounds (juce::Rectangle<int> (choiceWidth, choiceHeight).withCentre (slot.getCentre()));
        body.removeFromLeft (choiceGap);
    }

    // The column width below divides by the number of knobs.
    if (knobs.empty())
        return;

    // Whole pixels only: 400 shared by three knobs gives columns of 133, and the last pixel stays
    // empty at the right.
    const auto columnWidth = body.getWidth() / (int) knobs.size();
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto column = body.removeFromLeft (columnWidth);
        // Four pixels are kept free on each side, so neighbouring labels do not touch.
        const auto innerWidth = juce::jmax (column.getWidth() - 8, 0);
        labels[i]->setBounds (column.getX() + 4, column.getY(), innerWidth, juce::jmin (bodyHeight, labelHeight));
        column.removeFromTop (labelHeight);
        // A body 154 high leaves 138 below the label, so a knob gets its full 110 with 14 above
        // and below. A body lower than the label gives a height of 0, not a negative one.
        const auto knobSize = juce::Rectangle<int> (juce::jmin (innerWidth, maxKnobWidth),
                                                    juce::jlimit (0, maxKnobHeight, bodyHeight - labelHeight));
        knobs[i]->setBounds (knobSize.withCentre (column.getCentre()));
    }
}
