// The Fenlo's editor as a host opens it: the header and the slot strip over the parameters, the
// plug-in browser opened from an empty slot and closed on a later turn of the message loop.
#include "FenloEditor.h"
#include "FenloProcessor.h"

#include "MessageLoop.h"
#include "TempAppSupport.h"
#include "TestPluginDescription.h"

#include <gtest/gtest.h>

namespace
{
using mxo::test::runMessageLoopUntil;

class FenloEditorTest : public mxo::test::AppSupportTest
{
protected:
    std::unique_ptr<FenloEditor> openEditor()
    {
        auto* editor = dynamic_cast<FenloEditor*> (fenlo.createEditorIfNeeded());
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<FenloEditor> (editor);
    }

    FenloProcessor fenlo;
};

TEST_F (FenloEditorTest, AnEmptySlotOpensTheBrowserAndAPickLoadsIntoThatSlot)
{
    auto editor = openEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getHeader().getBounds(), juce::Rectangle<int> (0, 0, editor->getWidth(), mxo::FenloHeader::naturalHeight));
    EXPECT_EQ (editor->getBrowser(), nullptr);

    // Cancelling closes the browser on a later turn, never inside its own callback.
    auto& firstCell = *editor->getSlotStrip().cells[0];
    firstCell.mainButton.onClick();
    ASSERT_NE (editor->getBrowser(), nullptr);
    EXPECT_EQ (editor->getBrowser()->accepts, FenloProcessor::isInstrument ? mxo::PluginBrowser::Accepts::Instruments
                                                                           : mxo::PluginBrowser::Accepts::Effects);
    EXPECT_EQ (editor->getBrowser()->getY(), mxo::FenloHeader::naturalHeight);
    editor->getBrowser()->onDismiss();
    EXPECT_NE (editor->getBrowser(), nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return editor->getBrowser() == nullptr; }));

    firstCell.mainButton.onClick();
    ASSERT_NE (editor->getBrowser(), nullptr);
    const auto description = mxo::test::describeTestPlugin (FenloProcessor::isInstrument ? MXO_TEST_PLUGIN_SYNTH : MXO_TEST_PLUGIN_GAIN);
    editor->getBrowser()->onPick (description);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return editor->getBrowser() == nullptr; }));

    auto& slot = *fenlo.getSlotRack().slots[0];
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.getCurrentEngine() != nullptr; }, 30000)) << slot.message;
    editor->getSlotStrip().refresh();
    EXPECT_EQ (firstCell.mainButton.getButtonText(), description.name);
}

TEST_F (FenloEditorTest, OpensAndClosesAgainWithABrowserLeftOpen)
{
    for (int i = 0; i < 3; ++i)
    {
        auto editor = openEditor();
        ASSERT_NE (editor, nullptr);
        editor->getSlotStrip().cells[0]->mainButton.onClick();
        ASSERT_NE (editor->getBrowser(), nullptr);
        if (i == 1)
            editor->getBrowser()->onDismiss(); // its posted close finds the editor gone
        editor.reset();
        EXPECT_EQ (fenlo.getActiveEditor(), nullptr);
        mxo::test::drainMessageQueue();
    }
}
} // namespace
