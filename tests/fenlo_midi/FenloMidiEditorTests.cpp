// Brevant Fenlo MIDI's editor: its children, their layout at the default and the smallest size,
// and that every control writes its parameter.
#include "FenloMidiEditor.h"
#include "FenloMidiProcessor.h"

#include <mxo_hosting/ui/Palette.h>

#include "TempAppSupport.h"

#include <gtest/gtest.h>

namespace
{
// The processor is a fixture member, so it outlives the editors the tests create on the stack or
// in a local pointer. An editor keeps using its processor until it is destroyed.
class FenloMidiEditorTest : public mxo::test::AppSupportTest
{
protected:
    FenloMidiProcessor processor;
};

float natural (FenloMidiProcessor& p, const char* id)
{
    auto* parameter = p.getParameterState().getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}
} // namespace

TEST_F (FenloMidiEditorTest, ShowsTheHeaderTheKnobsTheGridAndTheNote)
{
    // Checks the editor as it opens, before any resize or input, so the expected texts and values
    // are the defaults.
    auto editor = std::make_unique<FenloMidiEditor> (processor);
    EXPECT_EQ (editor->getWidth(), 760);
    EXPECT_EQ (editor->getHeight(), 340);
    EXPECT_TRUE (editor->isResizable());
    auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 620);
    EXPECT_EQ (limits->getMaximumWidth(), 1200);
    EXPECT_EQ (limits->getMinimumHeight(), 300);
    EXPECT_EQ (limits->getMaximumHeight(), 700);

    auto& header = editor->getHeader();
    // The header is given the bypass toggle as its accessory and becomes its parent, while the
    // editor still hands the toggle out through its own getter.
    EXPECT_EQ (header.accessory, &editor->getBypassToggle());
    EXPECT_EQ (header.accessoryWidth, 90);
    EXPECT_EQ (editor->getBypassToggle().getParentComponent(), &header);
    EXPECT_EQ (editor->getBypassToggle().getButtonText(), "Bypass");
    EXPECT_EQ (editor->getBypassToggle().getTitle(), "Bypass Fenlo MIDI");

    const juce::StringArray labels { "Transpose", "Velocity scale", "Velocity offset", "Velocity range", "Humanise", "Quantise strength" };
    const auto& controls = editor->getControls();
    // The labels are indexed with the controls' positions below, so the counts must agree before
    // the loop starts.
    ASSERT_EQ ((int) controls.size(), labels.size());
    for (size_t i = 0; i < controls.size(); ++i)
    {
        const auto& c = *controls[i];
        EXPECT_EQ (c.label.getText(), labels[(int) i]);
        EXPECT_EQ (c.label.getJustificationType(), juce::Justification::centred);
        EXPECT_EQ (c.label.findColour (juce::Label::textColourId), mxo::palette::dim);
        EXPECT_EQ (c.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (c.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (c.slider.isTextBoxEditable());
        EXPECT_EQ (c.slider.getTextBoxWidth(), 70);
        EXPECT_EQ (c.slider.getTextBoxHeight(), 16);
        // Without an attachment the knob would look right but move no parameter.
        EXPECT_NE (c.attachment, nullptr);
    }

    auto& box = editor->getQuantiseBox();
    EXPECT_EQ (editor->getQuantiseLabel().getText(), "Quantise");
    EXPECT_EQ (box.getTitle(), "Quantise grid");
    ASSERT_EQ (box.getNumItems(), 5);
    const juce::StringArray grid { "Off", "1/4", "1/8", "1/16", "1/32" };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (box.getItemText (i), grid[i]);
        // Item ids start at 1 because a ComboBox uses 0 for "nothing selected". The id is
        // therefore the parameter's choice index plus one: "1/16" has index 3 and id 4.
        EXPECT_EQ (box.getItemId (i), i + 1);
    }
    EXPECT_EQ (box.getText(), "Off");
    EXPECT_EQ (editor->getNote().getText(),
               "Notes are rewritten live; the clip itself is unchanged. Quantise delays the track by half a grid step, which the host compensates.");
    EXPECT_EQ (editor->getNote().findColour (juce::Label::textColourId), mxo::palette::dim);

    // Drawn for review beside the other editors' pages.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    // x = 2 lies left of the 12 pixel margin, so no label or knob covers this point and the plain
    // background must show.
    EXPECT_EQ (image.getPixelAt (2, 330), mxo::palette::background);
    const juce::File folder (MXO_SCREENSHOT_DIR);
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("fenlo-midi.png");
    // A FileOutputStream opens an existing file at its end, so an old picture must be deleted or
    // the new one would be appended to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

TEST_F (FenloMidiEditorTest, LaysItsChildrenOutAtTheDefaultAndTheSmallestSize)
{
    FenloMidiEditor editor (processor);
    struct Size
    {
        int width, height, column, noteY, lastColumn;
    };
    // The width less two margins of 12 is shared by seven columns, and the last takes the
    // remainder. At 760 that is 736 = 7 * 105 + 1, giving 105 and 106; at 620 it is 596 = 7 * 85 +
    // 1, giving 85 and 86. The note starts 46 above the bottom edge: 340 - 46 = 294.
    for (const auto& size : { Size { 760, 340, 105, 294, 106 }, Size { 620, 300, 85, 254, 86 } })
    {
        editor.setSize (size.width, size.height);
        const auto e = size.width - 24;
        EXPECT_EQ (editor.getHeader().getBounds(), juce::Rectangle<int> (0, 0, size.width, 64));
        EXPECT_EQ (editor.getNote().getBounds(), juce::Rectangle<int> (12, size.noteY, e, 36));
        for (size_t i = 0; i < editor.getControls().size(); ++i)
        {
            const auto& c = *editor.getControls()[i];
            // Each child sits 4 pixels inside its column on both sides, hence the width of column
            // - 8. Knob 5 at the default size starts at 12 + 5 * 105 + 4 = 541.
            const auto x = 12 + (int) i * size.column + 4;
            EXPECT_EQ (c.label.getBounds(), juce::Rectangle<int> (x, 78, size.column - 8, 20)) << size.width << " " << i;
            EXPECT_EQ (c.slider.getBounds(), juce::Rectangle<int> (x, 98, size.column - 8, 120)) << size.width << " " << i;
        }
        // The quantise box fills the seventh column, after the six knobs. At 760 it starts at 646
        // and is 98 wide, ending at 744, which is 4 inside the right margin.
        const auto x = 12 + 6 * size.column + 4;
        EXPECT_EQ (editor.getQuantiseLabel().getBounds(), juce::Rectangle<int> (x, 78, size.lastColumn - 8, 20));
        EXPECT_EQ (editor.getQuantiseBox().getBounds(), juce::Rectangle<int> (x, 98, size.lastColumn - 8, 26));
    }

    // Too small for its parts: nothing goes negative.
    editor.setBounds (0, 0, 10, 40);
    EXPECT_EQ (editor.getHeader().getHeight(), 40);
    EXPECT_EQ (editor.getNote().getBounds(), juce::Rectangle<int> (12, 50, 0, 0));
    EXPECT_EQ (editor.getQuantiseBox().getBounds().getHeight(), 0);
}

TEST_F (FenloMidiEditorTest, ItsControlsWriteTheirParameters)
{
    FenloMidiEditor editor (processor);
    auto& box = editor.getQuantiseBox();
    // The synchronous notification makes the attachment write the parameter before the next line
    // reads it. Id 4 is choice 3, which the note settings read as a division of 16.
    box.setSelectedId (4, juce::sendNotificationSync); // "1/16"
    EXPECT_EQ (natural (processor, "quantise"), 3.0f);
    EXPECT_EQ (processor.getNotePointers().read().quantiseDivision, 16);

    // Index 5 is "Quantise strength", by the order of the labels.
    auto& strength = editor.getControls()[5]->slider;
    strength.setValue (0.2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (natural (processor, "quantiseStrength"), 0.2f);
    EXPECT_TRUE (strength.isDoubleClickReturnEnabled());
    EXPECT_FLOAT_EQ ((float) strength.getDoubleClickReturnValue(), 0.7f); // a double-click goes back to the default

    editor.getBypassToggle().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (natural (processor, "bypass"), 1.0f);

    // The attachments follow changes made elsewhere.
    auto* transpose = processor.getParameterState().getParameter ("transpose");
    // This is changed on the message thread, so the slider follows at once and the message loop
    // needn't run before the check.
    transpose->setValueNotifyingHost (transpose->convertTo0to1 (-5.0f));
    EXPECT_EQ (editor.getControls()[0]->slider.getValue(), -5.0);
}

TEST_F (FenloMidiEditorTest, AReopenedEditorShowsTheIdentityTheProcessorKeeps)
{
    auto& host = processor.getHost();
    {
        // The label and role change while an editor is open, and that editor is then destroyed.
        // The next one can know them only from the processor.
        FenloMidiEditor editor (processor);
        host.setLabel ("Arp");
        host.setRole ("kick");
    }
    FenloMidiEditor again (processor);
    EXPECT_EQ (again.getHeader().labelEditor.getText(), "Arp");
    // The role is stored as "kick" but shown with a capital, so the box must map the stored word
    // to its item.
    EXPECT_EQ (again.getHeader().roleBox.getText(), "Kick");
}
