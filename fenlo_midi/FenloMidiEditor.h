#pragma once

#include <mxo_hosting/ui/FenloHeader.h>
#include <mxo_hosting/ui/LookAndFeel.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

class FenloMidiProcessor;

/** The editor of Brevant Fenlo MIDI: the header with the bypass toggle, a knob for each continuous
    note parameter, the quantise grid and a line on how the rewrite behaves. Every control is
    attached to a parameter; the editor keeps no settings of its own. Message thread only. */
class FenloMidiEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int defaultWidth = 760, defaultHeight = 340;
    static constexpr int minWidth = 620, minHeight = 300, maxWidth = 1200, maxHeight = 700;

    /** One labelled knob attached to a parameter. */
    struct Control
    {
        juce::Label label;
        juce::Slider slider;
        std::unique_ptr<juce::SliderParameterAttachment> attachment; // none without its parameter
    };

    explicit FenloMidiEditor (FenloMidiProcessor& processor);
    ~FenloMidiEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Read by tests.
    mxo::FenloHeader& getHeader() noexcept { return header; }
    juce::ToggleButton& getBypassToggle() noexcept { return bypassToggle; }
    const std::vector<std::unique_ptr<Control>>& getControls() const noexcept { return controls; }
    juce::Label& getQuantiseLabel() noexcept { return quantiseLabel; }
    juce::ComboBox& getQuantiseBox() noexcept { return quantiseBox; }
    juce::Label& getNote() noexcept { return note; }

private:
    // Construction order; destruction runs in reverse.
    mxo::LookAndFeel lookAndFeel;
    juce::ToggleButton bypassToggle { "Bypass" };
    std::unique_ptr<juce::ButtonParameterAttachment> bypassAttachment;
    mxo::FenloHeader header;
    std::vector<std::unique_ptr<Control>> controls;
    juce::Label quantiseLabel;
    juce::ComboBox quantiseBox;
    std::unique_ptr<juce::ComboBoxParameterAttachment> quantiseAttachment;
    juce::Label note;

    JUCE_DECLARE_NON_COPYABLE (FenloMidiEditor)
};
