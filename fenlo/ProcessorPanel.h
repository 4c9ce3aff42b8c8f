#pragma once

#include "FenloEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

/** The page of one processing module: a header with an optional on-switch, the title and a
    description, then an optional choice box, a row of knobs and an optional gain-reduction meter
    at the right. Every control is attached to its parameter; the editor writes the display state
    and repaints. Message thread only. */
class FenloEditor::ProcessorPanel : public juce::Component
{
public:
    /** One knob of the row: its parameter and the word under which it is shown. */
    struct Knob
    {
        juce::ParameterID id;
        juce::String label;
    };

    /** Where the meter's track, its fill and its caption go in a panel of the given size. */
    struct Meter
    {
        juce::Rectangle<float> track;
        juce::Rectangle<float> fill;
        juce::Rectangle<int> caption;
    };

    ProcessorPanel (juce::AudioProcessorValueTreeState& state, juce::String title, juce::String description,
                    std::optional<juce::ParameterID> onSwitchId, std::vector<Knob> knobList,
                    std::optional<juce::ParameterID> choiceId, bool meter);
    ~ProcessorPanel() override;

    bool hasOnSwitch() const noexcept { return onSwitchAttachment != nullptr; }

    /** The title in upper case, followed by "  set by you" when the user owns the module. */
    juce::String titleText() const;
    /** `yours` when the user owns the module, else `accent`. */
    juce::Colour titleColour() const;

    /** 20 dB of gain reduction fills the track; less fills it proportionally from the top. */
    static Meter meterGeometry (int width, int height, float gainReductionDb);

    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::String title;
    const juce::String description;
    juce::ToggleButton onSwitch { "On" }; // a child only when the module has an on-switch
    std::vector<std::unique_ptr<juce::Slider>> knobs;
    std::vector<std::unique_ptr<juce::Label>> labels; // one per knob
    std::unique_ptr<juce::ComboBox> choiceBox;        // only with a choice parameter

    const bool hasMeter;
    float gainReductionDb = 0.0f;
    bool userOwned = false;

private:
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Declared after the controls, so each goes before the control it is attached to.
    std::unique_ptr<ButtonAttachment> onSwitchAttachment;
    std::vector<std::unique_ptr<SliderAttachment>> knobAttachments;
    std::unique_ptr<ComboBoxAttachment> choiceAttachment;

    JUCE_DECLARE_NON_COPYABLE (ProcessorPanel)
};
