// The Vorta's and the user's changes to a hosted plug-in, its presets and its editor window,
// on the real "Test Gain" plug-in (gain, mix, latency, a three-way mode; programs Soft, Medium,
// Hard; its state).

#include <mxo_hosting/SlotRack.h>

#include <gtest/gtest.h>


#include "CapturedLog.h"
#include "InProcessFormat.h"
#include "MessageLoop.h"
#include "TestPluginDescription.h"
#include "XErrors.h"

namespace mxo
{
namespace
{
using test::runMessageLoopUntil;

using test::ignoreXErrors;

constexpr int gainIndex = 0, mixIndex = 1, modeIndex = 3;
constexpr std::uint32_t pastQuietTime = 5000;

class SlotEdits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        formats.addFormat (new juce::VST3PluginFormat());
        slot.presetRoots = {}; // programs only: no preset files of this machine
        slot.prepare (48000.0, 256, juce::AudioChannelSet::stereo());
        slot.load (test::describeTestPlugin (MXO_TEST_PLUGIN_GAIN));
        ASSERT_TRUE (runMessageLoopUntil ([this] { return slot.getCurrentEngine() != nullptr; }, 30000)) << slot.message;
    }

    juce::AudioPluginInstance& instance() { return *slot.getCurrentEngine()->instance; }
    juce::AudioProcessorParameter& parameter (int index) { return *instance().getParameters()[index]; }
    HostedSlot::ChangeScan scan() { return slot.scanChanges (juce::Time::getMillisecondCounter() + pastQuietTime); }

    static PluginChange change (std::vector<PluginChange::Parameter> parameters, const juce::String& preset = {},
                                const juce::String& restoreStateOf = {})
    {
        return { {}, std::move (parameters), preset, restoreStateOf };
    }

    juce::AudioPluginFormatManager formats;
    HostedSlot slot { formats };
};
} // namespace

TEST_F (SlotEdits, TheVortasValuesAreKnownByTheirReadBackAndTheUsersBecomeHis)
{
    slot.apply (change ({ { modeIndex, 0.5f }, { gainIndex, 0.25f } }), "r1");
    EXPECT_FLOAT_EQ (slot.appliedValues.at (gainIndex), 0.25f);
    EXPECT_TRUE (slot.stateDirty);

    auto found = scan();
    EXPECT_FALSE (found.userEdited);
    EXPECT_TRUE (slot.userParams.empty());
    EXPECT_EQ (slot.changedParams, (std::set<int> { gainIndex, modeIndex }));

    // The user moves the gain the Vorta had set: it becomes his, and the next save names it.
    slot.changedParams.clear();
    parameter (gainIndex).setValueNotifyingHost (0.8f);
    found = scan();
    EXPECT_TRUE (found.userEdited);
    EXPECT_EQ (slot.userParams, (std::set<int> { gainIndex }));
    EXPECT_EQ (slot.appliedValues.count (gainIndex), 0u);
    const auto saved = slot.writeState();
    EXPECT_EQ (saved.getProperty ("userParams").toString(), instance().getHostedParameter (gainIndex)->getParameterID());

    // Within the quiet time after a creation, the plug-in's reports are dropped unsorted.
    parameter (mixIndex).setValueNotifyingHost (0.1f);
    EXPECT_FALSE (slot.scanChanges (slot.quietUntilMs - 1).userEdited);
    EXPECT_FALSE (scan().userEdited); // the report was taken and dropped

    // The Vorta takes the parameter over again.
    slot.apply (change ({ { gainIndex, 0.5f } }), "r2");
    EXPECT_TRUE (slot.userParams.empty());

    // A restored slot knows its user's parameters again by their ids.
    HostedSlot restored { formats };
    restored.restoreState (saved);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return restored.getCurrentEngine() != nullptr; }, 30000)) << restored.message;
    EXPECT_EQ (restored.userParams, (std::set<int> { gainIndex }));
    EXPECT_FLOAT_EQ (restored.getCurrentEngine()->instance->getParameters()[gainIndex]->getValue(), 0.8f);
}

TEST_F (SlotEdits, ARefinedAuditionPutsBackWhatItNoLongerNamesAndEndingItPutsBackTheRest)
{
    const auto gainBefore = parameter (gainIndex).getValue();
    const auto mixBefore = parameter (mixIndex).getValue();
    juce::MemoryBlock before;
    instance().getStateInformation (before);

    slot.audition (change ({ { gainIndex, 0.1f }, { mixIndex, 0.2f } }));
    ASSERT_TRUE (slot.auditionState.has_value());
    EXPECT_EQ (*slot.auditionState, before);
    EXPECT_EQ (slot.writeState().getProperty ("state").toString(), before.toBase64Encoding()); // a save keeps the state before it

    slot.audition (change ({ { mixIndex, 0.3f } }));
    EXPECT_FLOAT_EQ (parameter (gainIndex).getValue(), gainBefore); // no longer named: back at once
    EXPECT_NEAR (parameter (mixIndex).getValue(), 0.3f, 1e-6);
    EXPECT_EQ (slot.auditionValues.count (gainIndex), 0u);
    EXPECT_NEAR (slot.auditionValues.at (mixIndex), mixBefore, 1e-6); // the value before the first audition

    slot.endAudition();
    EXPECT_NEAR (parameter (mixIndex).getValue(), mixBefore, 1e-6);
    EXPECT_FALSE (slot.auditionState.has_value());
    EXPECT_TRUE (slot.auditionValues.empty());
}

TEST_F (SlotEdits, APresetIsAppliedByNameAndEachOneLeavesAnUndoStateOfTheEightNewest)
{
    std::vector<juce::String> names;
    for (const auto& preset : slot.presets)
        names.push_back (preset.name);
    EXPECT_EQ (names, (std::vector<juce::String> { "Soft", "Medium", "Hard" }));

    const test::CapturedLog log;
    EXPECT_FALSE (slot.applyPresetNamed ("soft")); // names match exactly
    EXPECT_EQ (log.count ("WARN ", "No preset named soft on Test Gain"), 1) << log.lines().joinIntoString ("\n");

    juce::MemoryBlock before;
    instance().getStateInformation (before);
    slot.userParams = { gainIndex };
    slot.appliedValues[mixIndex] = 0.5f;
    slot.apply (change ({}, "Hard"), "first");
    EXPECT_EQ (instance().getCurrentProgram(), 2);
    EXPECT_TRUE (slot.allValuesChanged);
    EXPECT_TRUE (slot.userParams.empty());
    EXPECT_TRUE (slot.appliedValues.empty());
    ASSERT_EQ (slot.undoStates.size(), 1u);
    EXPECT_EQ (slot.undoStates.front().key, "first");
    EXPECT_EQ (slot.undoStates.front().state, before);

    for (int i = 2; i <= 9; ++i)
        slot.apply (change ({}, i % 2 == 0 ? "Soft" : "Medium"), "r" + juce::String (i));
    ASSERT_EQ (slot.undoStates.size(), 8u);
    EXPECT_EQ (slot.undoStates.front().key, "r2"); // the ninth dropped the first
    EXPECT_EQ (instance().getCurrentProgram(), 1);

    // Undoing a preset load gives the plug-in its state from before it, and that undo state goes.
    const auto beforeR5 = slot.undoStates[3].state;
    ASSERT_EQ (slot.undoStates[3].key, "r5");
    slot.apply (change ({}, {}, "r5"), "undo_r5");
    juce::MemoryBlock now;
    instance().getStateInformation (now);
    EXPECT_EQ (now, beforeR5);
    EXPECT_EQ (slot.undoStates.size(), 7u);
    slot.apply (change ({}, {}, "r5"), "undo_r5_again"); // gone: nothing happens
    EXPECT_EQ (slot.undoStates.size(), 7u);

    // A preset tried in an audition is undone whole when the audition ends.
    instance().getStateInformation (before);
    slot.audition (change ({}, "Hard"));
    EXPECT_TRUE (slot.auditionWholeState);
    EXPECT_EQ (instance().getCurrentProgram(), 2);
    slot.endAudition();
    instance().getStateInformation (now);
    EXPECT_EQ (now, before);
    EXPECT_FALSE (slot.auditionWholeState);
}

namespace
{
// A five-step parameter that snaps what it is given, as stepped parameters of many plug-ins do.
class SnappingParameter final : public juce::AudioPluginInstance::HostedParameter
{
public:
    juce::String getParameterID() const override { return "steps"; }
    float getValue() const override { return value; }
    void setValue (float newValue) override { value = std::round (newValue * 4.0f) / 4.0f; }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return "Steps"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    int getNumSteps() const override { return 5; }
    bool isDiscrete() const override { return true; }

private:
    float value = 0.0f;
};
} // namespace

TEST (SlotSnappedValues, TheReadBackOfAStepThePluginSnappedToIsTheVortas)
{
    juce::AudioPluginFormatManager formats;
    test::InProcessFormat format;
    format.addKind ("fx", test::stereoEffect ("Fx"));
    auto plugin = std::make_unique<test::InProcessPlugin> (format.describe ("fx"), test::stereoEffect ("Fx"), std::make_shared<std::atomic<int>> (0));
    plugin->addHostedParameter (std::make_unique<SnappingParameter>());

    HostedSlot slot { formats };
    slot.presetRoots = {};
    slot.handleCreated (std::move (plugin), {}, slot.loadGeneration, std::nullopt);
    ASSERT_NE (slot.getCurrentEngine(), nullptr);

    slot.setParameter (0, 0.33f);
    EXPECT_FLOAT_EQ (slot.appliedValues.at (0), 0.25f);
    EXPECT_FALSE (slot.scanChanges (slot.quietUntilMs + 1).userEdited); // its report of 0.25 is the Vorta's
    EXPECT_EQ (slot.changedParams, (std::set<int> { 0 }));
    EXPECT_TRUE (slot.userParams.empty());
}

TEST (SlotEditorWindow, OpensAgainInPlaceAndClosesOnALaterTurn)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display: runs under xvfb-run as its own test";
    ignoreXErrors();

    // A plug-in of this process: a bundle's own copy of JUCE would share the X error handler.
    juce::AudioPluginFormatManager formats;
    auto* format = new test::InProcessFormat();
    formats.addFormat (format);
    format->addKind ("fx", test::stereoEffect ("Fx"));
    HostedSlot slot { formats };
    slot.presetRoots = {};
    slot.load (format->describe ("fx"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.getCurrentEngine() != nullptr; })) << slot.message;

    slot.showEditor();
    ASSERT_NE (slot.editorWindow, nullptr);
    EXPECT_EQ (slot.editorWindow->getName(), "Fx");
    EXPECT_TRUE (slot.editorWindow->isVisible());
    EXPECT_TRUE (slot.editorWindow->isAlwaysOnTop());
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (slot.editorWindow->getContentComponent()), nullptr);

    slot.editorWindow->setTopLeftPosition (40, 60);
    const auto* first = slot.editorWindow.get();
    slot.showEditor();
    ASSERT_NE (slot.editorWindow, nullptr);
    EXPECT_NE (slot.editorWindow.get(), first);
    EXPECT_EQ (slot.editorWindow->getPosition(), juce::Point<int> (40, 60));

    slot.editorWindow->closeButtonPressed();
    EXPECT_NE (slot.editorWindow, nullptr); // never deleted inside its own handler
    EXPECT_TRUE (runMessageLoopUntil ([&] { return slot.editorWindow == nullptr; }));

    slot.showEditor();
    slot.unload(); // a swap closes it with the instance it shows
    EXPECT_EQ (slot.editorWindow, nullptr);
}

} // namespace mxo
