/*
 * Builds and lays out the window in which the note parameters are set. The constructor looks up
 * parameters by id and ties them to widgets through JUCE attachments, which carry values both
 * ways, so nothing here listens for changes or copies values. A parameter that is not found leaves
 * its widget visible but unattached. resized() divides the width by the number of knobs built, so
 * the row follows controlSpecs.
 */
#include "FenloMidiEditor.h"

#include "FenloMidiProcessor.h"

#include <mxo_hosting/ui/Palette.h>

namespace
{
struct ControlSpec
{
    const char* label;
    const char* parameterId;
};

// Left to right on screen; the quantise choice takes the column after the last entry.
const ControlSpec controlSpecs[] = {
    { "Transpose", "transpose" },
    { "Velocity scale", "velocityScale" },
    { "Velocity offset", "velocityOffset" },
    { "Velocity range", "velocityCompression" },
    { "Humanise", "velocityHumanise" },
    { "Quantise strength", "quantiseStrength" },
};

juce::RangedAudioParameter* parameterOf (FenloMidiProcessor& processor, const char* id)
{
    return processor.getParameterState().getParameter (id);
}
} // namespace

FenloMidiEditor::FenloMidiEditor (FenloMidiProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      header (owner.getHost(), "FENLO MIDI", owner.getRoleChoices())
{
    if (auto* bypass = parameterOf (owner, "bypass"))
        bypassAttachment = std::make_unique<juce::ButtonParameterAttachment> (*bypass, bypassToggle);

    setLookAndFeel (&lookAndFeel);

    bypassToggle.setTitle ("Bypass Fenlo MIDI");
    // The header is given the address of a member declared before it, so the toggle outlives the
    // header. The layout is run by hand because the accessory is set after the header was
    // constructed.
    header.accessory = &bypassToggle;
    header.accessoryWidth = 90;
    header.addAndMakeVisible (bypassToggle);
    header.resized();
    addAndMakeVisible (header);

    for (const auto& spec : controlSpecs)
    {
        // Held by pointer because the attachment keeps a reference to the slider, whose address
        // must not change when the vector grows.
        auto control = std::make_unique<Control>();
        control->label.setText (spec.label, juce::dontSendNotification);
        control->label.setJustificationType (juce::Justification::centred);
        control->label.setColour (juce::Label::textColourId, mxo::palette::dim);
        control->slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        control->slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 16);
        if (auto* parameter = parameterOf (owner, spec.parameterId))
            control->attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, control->slider);
        addAndMakeVisible (control->label);
        addAndMakeVisible (control->slider);
        controls.push_back (std::move (control));
    }

    quantiseLabel.setText ("Quantise", juce::dontSendNotification);
    quantiseLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (quantiseLabel);
    auto* quantise = parameterOf (owner, "quantise");
    // The items go in before the attachment is made, whose first update picks the selected item
    // from the parameter's value and the number of items.
    if (quantise != nullptr)
        quantiseBox.addItemList (quantise->getAllValueStrings(), 1); // item id = choice index + 1
    quantiseBox.setTitle ("Quantise grid");
    if (quantise != nullptr)
        quantiseAttachment = std::make_unique<juce::ComboBoxParameterAttachment> (*quantise, quantiseBox);
    addAndMakeVisible (quantiseBox);

    note.setText ("Notes are rewritten live; the clip itself is unchanged. Quantise delays the track by half a grid step, "
                  "which the host compensates.",
                  juce::dontSendNotification);
    note.setColour (juce::Label::textColourId, mxo::palette::dim);
    addAndMakeVisible (note);

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // Last, because setSize() runs resized(), which lays out the finished controls.
    setSize (defaultWidth, defaultHeight);
}

FenloMidiEditor::~FenloMidiEditor()
{
    // The lookAndFeel member is destroyed before the base class destructor runs, so the component
    // must let go of it first.
    setLookAndFeel (nullptr);
}

void FenloMidiEditor::paint (juce::Graphics& g)
{
    g.fillAll (mxo::palette::background);
}

void FenloMidiEditor::resized()
{
    const auto width = getWidth(), height = getHeight();
    const auto headerHeight = juce::jmin (height, 64);
    header.setBounds (0, 0, width, headerHeight);

    const auto e = juce::jmax (width - 24, 0);
    const auto d = juce::jmax (height - headerHeight - 20, 0);
    const auto noteHeight = juce::jmin (d, 36);
    note.setBounds (12, headerHeight + 10 + d - noteHeight, e, noteHeight);

    const auto top = headerHeight + 10;
    const auto areaHeight = d - noteHeight;
    const auto innerHeight = juce::jmax (areaHeight - 8, 0);
    const auto labelHeight = juce::jmin (innerHeight, 20);
    const auto columns = (int) controls.size() + 1;
    // At the default width of 760, e is 736 and a seventh of it is 105. The six knobs use 630 and
    // the quantise column takes the 106 left, remainder included.
    const auto column = e / columns;

    auto x = 12;
    auto left = e;
    for (auto& control : controls)
    {
        const auto w = juce::jmax (juce::jmin (column, left) - 8, 0);
        control->label.setBounds (x + 4, top + 4, w, labelHeight);
        control->slider.setBounds (x + 4, top + 4 + labelHeight, w, juce::jmin (innerHeight - labelHeight, 120));
        x += juce::jmin (column, left);
        left -= juce::jmin (column, left);
    }

    const auto w = juce::jmax (left - 8, 0);
    quantiseLabel.setBounds (x + 4, top + 4, w, labelHeight);
    quantiseBox.setBounds (x + 4, top + 4 + labelHeight, w, juce::jmin (innerHeight - labelHeight, 26));
}
