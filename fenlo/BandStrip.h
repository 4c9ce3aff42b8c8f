#pragma once

#include "FenloEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The column of controls of one equaliser band: type box, frequency, gain and Q knobs, the slope
    box or the dynamic toggle in the bottom row, and the dynamic threshold above it. Every control
    is attached to the band's parameter. The editor writes the display state, chooses which of the
    slope box, dynamic toggle and threshold slider are visible, and lays out and repaints. Message
    thread only. */
class FenloEditor::BandStrip : public juce::Component
{
public:
    /** Where the activity bar's track and its fill go in a strip of the given size. */
    struct ActivityBar
    {
        juce::Rectangle<float> track;
        juce::Rectangle<float> fill;
    };

    BandStrip (juce::AudioProcessorValueTreeState& state, int bandIndex);
    ~BandStrip() override;

    /** The band number, followed by "  set by you" when the user owns the band. */
    juce::String titleText() const;
    /** `yours` when the user owns the band, else `accent`: the title and the activity fill. */
    juce::Colour titleColour() const;

    /** The activity is clamped to 0 .. 1. */
    static ActivityBar activityBar (int width, int height, float activity);

    void paint (juce::Graphics& g) override;
    void resized() override;

    const int band; // 0 to 7

    juce::ComboBox typeBox;
    juce::ComboBox slopeBox;
    juce::Slider frequencyKnob;
    juce::Slider gainKnob;
    juce::Slider qKnob;
    juce::Slider thresholdSlider;
    juce::ToggleButton dynamicToggle { "Dyn" };

    bool userOwned = false;
    bool dynamic = false; // a dynamic bell: the activity bar is shown
    float activity = 0.0f;

private:
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Declared after the controls, so each goes before the control it is attached to.
    std::unique_ptr<ComboBoxAttachment> typeAttachment;
    std::unique_ptr<ComboBoxAttachment> slopeAttachment;
    std::unique_ptr<SliderAttachment> frequencyAttachment;
    std::unique_ptr<SliderAttachment> gainAttachment;
    std::unique_ptr<SliderAttachment> qAttachment;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    std::unique_ptr<ButtonAttachment> dynamicAttachment;

    JUCE_DECLARE_NON_COPYABLE (BandStrip)
};
