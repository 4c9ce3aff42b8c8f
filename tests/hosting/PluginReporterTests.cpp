// The reporter over a real slot rack whose slots host plug-ins created in this process, and the
// parameter descriptions it streams.
#include <mxo_hosting/ParameterCatalogue.h>
#include <mxo_hosting/PluginReporter.h>

#include "InProcessFormat.h"
#include "MessageLoop.h"
#include "StubProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace mxo::test
{
namespace
{
    using Status = HostedSlot::Status;
    using Ticks = std::vector<std::vector<std::string>>; // the messages each tick tried to send

    // A value that isn't an array gives an empty string, just as an empty array does, so a summary
    // can't tell a missing list from an empty one.
    std::string joined (const juce::var& array, const std::function<juce::String (const juce::var&)>& textOf)
    {
        juce::StringArray texts;
        if (const auto* elements = array.getArray())
            for (const auto& element : *elements)
                texts.add (textOf (element));
        return texts.joinIntoString (",").toStdString();
    }

    class PluginReporterTest : public ::testing::Test
    {
    protected:
        // The body runs after the members are built, so the rack already refers to the format
        // manager when the format is added to it. The manager takes ownership through release(),
        // and the raw pointer taken before that stays usable for as long as the manager lives.
        PluginReporterTest()
        {
            auto owned = std::make_unique<InProcessFormat>();
            format = owned.get();
            formats.addFormat (owned.release());
            for (auto& slot : rack.slots)
                slot->presetRoots = {};
        }

        ~PluginReporterTest() override
        {
            // This runs before the members are destroyed, so callbacks still queued find the slots
            // and the format alive.
            drainMessageQueue(); // no creation may reach a slot or a format after the test
        }

        // Loads a plug-in with that many parameters into the slot and waits until it runs.
        HostedSlot& loadReady (int slotIndex, const juce::String& name, int numParameters)
        {
            auto kind = stereoEffect (name);
            kind.numParameters = numParameters;
            // The kind has to be registered before describe() is asked for it and the load begins.
            format->addKind (name, kind);
            auto& slot = *rack.slots[(size_t) slotIndex];
            slot.load (format->describe (name));
            // Waits for both conditions, because the status alone doesn't tell whether a swap of
            // engines is still pending, and parameter() reads the current engine.
            EXPECT_TRUE (runMessageLoopUntil ([&] { return slot.status != Status::Loading && ! slot.isSwapPending(); }));
            // ASSERT_EQ can't be used here because it needs a function returning void, so after a
            // failed load the test goes on with a slot that isn't ready.
            EXPECT_EQ (slot.status, Status::Ready);
            return slot;
        }

        // Call this only once loadReady() has succeeded, since neither the engine pointer nor the
        // index is checked. The reference points into the running instance, so it must not be kept
        // across another load.
        juce::AudioProcessorParameter& parameter (HostedSlot& slot, int index)
        {
            return *slot.getCurrentEngine()->instance->getParameters()[index];
        }

        // The plug-in's name for an id, so that expectations need not know the random ids.
        juce::String nameOf (const juce::String& id) const
        {
            for (const auto& slot : rack.slots)
                if (slot->id == id && slot->isOccupied())
                    return slot->getDescription()->name;
            // An id that belongs to no occupied slot is shown with a question mark, so a message
            // for the wrong plug-in fails the comparison with the id in view.
            return "?" + id;
        }

        // Turns a message into one short line that expectations can spell out. Fifty descriptions
        // with indices 0 to 49 for Big become "parameters Big 0..49 (50)". Only the first index,
        // the last index and the count are shown, so a wrong index in the middle would go
        // unnoticed here.
        std::string summary (const juce::var& message) const
        {
            const auto type = message["type"].toString();
            if (type == "plugins")
                return "plugins " + joined (message["plugins"], [] (const juce::var& p) { return p["name"].toString(); });

            const auto name = nameOf (message["pluginId"].toString());
            if (type == "pluginParameters")
            {
                const auto* parameters = message["parameters"].getArray();
                // No expectation contains this text, so a description message without parameters
                // makes the comparison fail.
                if (parameters == nullptr || parameters->isEmpty())
                    return "parameters " + name.toStdString() + " none";
                return "parameters " + name.toStdString() + " " + parameters->getFirst()["index"].toString().toStdString() + ".."
                       + parameters->getLast()["index"].toString().toStdString() + " (" + std::to_string (parameters->size()) + ")";
            }
            if (type == "pluginValues")
                return "values " + name.toStdString() + " [" + joined (message["values"], [] (const juce::var& v) { return v["i"].toString(); })
                       + "] owned [" + joined (message["userOwned"], [] (const juce::var& i) { return i.toString(); }) + "]";
            return "unexpected " + type.toStdString();
        }

        // Returns what this tick tried to send, refused messages included, because the callback
        // records a message before it answers. Afterwards attempts holds the raw messages of this
        // tick alone, and tests look into them for details that the summary drops.
        std::vector<std::string> tick()
        {
            attempts.clear();
            reporter.tick();
            std::vector<std::string> summaries;
            for (const auto& message : attempts)
                summaries.push_back (summary (message));
            return summaries;
        }

        Ticks ticks (int count)
        {
            Ticks result;
            for (int i = 0; i < count; ++i)
                result.push_back (tick());
            return result;
        }

        // The order of these members matters: the rack refers to the formats, and the reporter to
        // the rack and, through its callback, to attempts and accept. Each is built after what it
        // uses and destroyed before it.
        juce::AudioPluginFormatManager formats;
        InProcessFormat* format = nullptr;
        SlotRack rack { formats, SlotRack::Kind::Effects };
        std::vector<juce::var> attempts;
        // The callback's answer to the reporter; false plays the part of a send that failed.
        bool accept = true;
        PluginReporter reporter { rack, [this] (juce::var message) {
                                     attempts.push_back (message);
                                     return accept;
                                 } };
    };

    TEST_F (PluginReporterTest, AnEmptyRackIsReportedOnceAsAnEmptyList)
    {
        // The trailing space comes from summary(), which puts the joined names, here none, after
        // the word.
        EXPECT_EQ (ticks (3), (Ticks { { "plugins " }, {}, {} }));
        reporter.reset();
        tick();
        ASSERT_EQ (attempts.size(), 1u);
        // Compares the raw text because the summary would look the same if the plugins list were
        // missing altogether.
        EXPECT_EQ (juce::JSON::toString (attempts[0], true), R"({"plugins": [], "type": "plugins"})");
    }

    // Slots without a running plug-in are listed from their description, and nothing else is sent for them.
    struct NotRunningCase
    {
        const char* label;
        const char* formatName; // of a saved description whose restore fails; empty: a load still under way
        // The short name expected in the message, which can differ from the saved one: AudioUnit
        // is sent as AU, while VST3 stays as it is.
        const char* format;
        const char* status;
        const char* message;
    };

    class PluginReporterNotRunningTest : public PluginReporterTest, public ::testing::WithParamInterface<NotRunningCase>
    {
    };

    // Puts one slot into a state without a running plug-in, either by a restore that fails or by a
    // load that hasn't finished, and checks that the list is the one message sent and what its
    // entry says.
    TEST_P (PluginReporterNotRunningTest, IsListedWithoutParametersOrValues)
    {
        const auto& c = GetParam();
        auto& slot = *rack.slots[3];
        // Stays empty for the load still under way, whose entry is expected to carry no id yet; a
        // restored slot has the saved one.
        juce::String expectedId;
        if (juce::String (c.formatName).isEmpty())
        {
            auto kind = stereoEffect ("Echo Chamber");
            kind.numParameters = 4;
            format->addKind ("Echo Chamber", kind);
            // The message loop must not run between here and the ticks below, or the load could
            // finish and the slot would no longer be loading.
            slot.load (format->describe ("Echo Chamber")); // created on a later turn of the message loop
        }
        else
        {
            juce::PluginDescription saved;
            saved.name = "Echo Chamber";
            saved.manufacturerName = "Testbench Audio";
            // The fixture's manager holds only the in-process format, so nothing can create a
            // plug-in of the formats named here and the restore has to fail.
            saved.pluginFormatName = c.formatName;
            saved.fileOrIdentifier = "/Library/Audio/Plug-Ins/Echo Chamber";
            saved.isInstrument = false;
            // The saved state is a tree with the slot's id as a property and the plug-in's
            // description, converted from its XML, as a child.
            juce::ValueTree child ("HostedSlot");
            child.setProperty ("id", "0badc0de", nullptr);
            child.appendChild (juce::ValueTree::fromXml (*saved.createXml()), nullptr);
            slot.restoreState (child);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.status != Status::Loading; }));
            expectedId = "0badc0de";
        }
        // Gives the reporter something it could send for this slot, so the silent ticks below show
        // that values are held back while no plug-in runs.
        slot.userParams = { 1 };
        slot.changedParams = { 1 };

        EXPECT_EQ (ticks (3), (Ticks { { "plugins Echo Chamber" }, {}, {} }));
        reporter.reset();
        // Goes to the reporter directly, so attempts isn't cleared first. It is empty anyway,
        // because the last of the three ticks above tried to send nothing.
        reporter.tick();
        ASSERT_EQ (attempts.size(), 1u);
        const auto plugin = attempts[0]["plugins"][0];
        EXPECT_EQ (plugin["id"].toString(), expectedId);
        // The position is the place in the rack's order with empty slots counted, so the only
        // plug-in listed still has position 3.
        EXPECT_EQ ((int) plugin["position"], 3);
        EXPECT_EQ (plugin["name"].toString(), "Echo Chamber");
        EXPECT_EQ (plugin["maker"].toString(), "Testbench Audio");
        EXPECT_EQ (plugin["format"].toString(), c.format);
        EXPECT_FALSE ((bool) plugin["instrument"]);
        EXPECT_EQ (plugin["status"].toString(), c.status);
        EXPECT_EQ (plugin["message"].toString(), c.message);
        EXPECT_EQ ((int) plugin["parameterCount"], 0);
    }

    // The empty format name in the last case selects the branch that starts a load. The labels
    // become parts of test names, so they must be unique and made of letters, digits or
    // underscores.
    INSTANTIATE_TEST_SUITE_P (
        PluginReporter, PluginReporterNotRunningTest,
        ::testing::Values (NotRunningCase { "MissingAudioUnit", "AudioUnit", "AU", "missing", "It isn't installed on this computer" },
                           NotRunningCase { "MissingVst3", "VST3", "VST3", "missing", "It isn't installed on this computer" },
                           NotRunningCase { "Loading", "", InProcessFormat::formatName, "loading", "" }),
        [] (const auto& shown) { return std::string (shown.param.label); });

    TEST_F (PluginReporterTest, ReadyPlugInsAreListedInRackOrderWithTheirState)
    {
        auto& first = loadReady (0, "Tape", 3);
        // Without parameters there is nothing to describe, which is why Glue gets no message of
        // its own below.
        auto& second = loadReady (1, "Glue", 0);
        // The order is read one hex digit per position from the lowest up: position 0 holds slot
        // 1, position 1 holds slot 0, and slots 2 to 4 keep their places.
        rack.order.store (0x43201); // slot 1 plays first
        first.bypassed = true;
        first.latencySamples.store (64);
        first.presets = { { "Warm", 0, {} }, { "Bright", 1, {} } };

        tick();
        ASSERT_EQ (attempts.size(), 2u); // the list, then Tape's parameters
        const auto* list = attempts[0]["plugins"].getArray();
        ASSERT_NE (list, nullptr);
        ASSERT_EQ (list->size(), 2);
        const auto glue = (*list)[0];
        const auto tape = (*list)[1];
        EXPECT_EQ (glue["id"].toString(), second.id);
        EXPECT_EQ ((int) glue["position"], 0);
        EXPECT_EQ (glue["format"].toString(), InProcessFormat::formatName);
        EXPECT_EQ (glue["status"].toString(), "ready");
        EXPECT_EQ (tape["id"].toString(), first.id);
        EXPECT_EQ ((int) tape["position"], 1);
        EXPECT_TRUE ((bool) tape["bypassed"]);
        EXPECT_EQ ((int) tape["latency"], 64);
        EXPECT_EQ ((int) tape["parameterCount"], 3);
        EXPECT_EQ (joined (tape["presets"], [] (const juce::var& p) { return p.toString(); }), "Warm,Bright");

        // Neither the list nor any value has changed and no parameter is owned by the user, so the
        // reporter stays silent.
        EXPECT_EQ (tick(), std::vector<std::string> {});
        first.bypassed = false; // any change of the list sends it again
        EXPECT_EQ (tick(), std::vector<std::string> { "plugins Glue,Tape" });
    }

    // Descriptions go out in chunks of at most 50, one per tick; the values follow once all went out.
    struct StreamingCase
    {
        int numParameters;
        // One inner list per tick. Its length also sets how many ticks the test runs, so the empty
        // last entry is what checks that the reporter falls silent.
        Ticks expected;
    };

    class PluginReporterStreamingTest : public PluginReporterTest, public ::testing::WithParamInterface<StreamingCase>
    {
    };

    TEST_P (PluginReporterStreamingTest, DescribesInChunksThenSendsValues)
    {
        const auto& c = GetParam();
        auto& slot = loadReady (0, "Big", c.numParameters);
        // The last index lies in the final chunk, so its value may only go out once that chunk has
        // been sent. With 51 parameters these are 3 and 50, and they follow in the third tick.
        slot.changedParams = { 3, c.numParameters - 1 };
        EXPECT_EQ (ticks ((int) c.expected.size()), c.expected);
        // Sending the values takes them out of the slot, so they aren't sent twice.
        EXPECT_TRUE (slot.changedParams.empty());
    }

    // 51 parameters spill a single one into a second chunk, and 120 split into 50, 50 and 20. The
    // list shares the first tick with the first chunk, while the values wait for the tick after
    // the last chunk.
    INSTANTIATE_TEST_SUITE_P (
        PluginReporter, PluginReporterStreamingTest,
        ::testing::Values (StreamingCase { 51,
                                           { { "plugins Big", "parameters Big 0..49 (50)" },
                                             { "parameters Big 50..50 (1)" },
                                             { "values Big [3,50] owned []" },
                                             {} } },
                           StreamingCase { 120,
                                           { { "plugins Big", "parameters Big 0..49 (50)" },
                                             { "parameters Big 50..99 (50)" },
                                             { "parameters Big 100..119 (20)" },
                                             { "values Big [3,119] owned []" },
                                             {} } }),
        [] (const auto& shown) { return std::to_string (shown.param.numParameters) + "Parameters"; });

    TEST_F (PluginReporterTest, DescribesThePlugInInFirstPositionCompletelyFirst)
    {
        // Sixty parameters need two chunks each, so the ticks show whether the reporter finishes
        // one plug-in or alternates between the two. The limit of one chunk per tick holds for the
        // whole rack, not for each plug-in.
        loadReady (0, "Later", 60);
        loadReady (1, "Sooner", 60);
        rack.order.store (0x43201);

        EXPECT_EQ (ticks (5), (Ticks { { "plugins Sooner,Later", "parameters Sooner 0..49 (50)" },
                                       { "parameters Sooner 50..59 (10)" },
                                       { "parameters Later 0..49 (50)" },
                                       { "parameters Later 50..59 (10)" },
                                       {} }));
    }

    TEST_F (PluginReporterTest, RepeatsWhatFailedToSend)
    {
        auto& slot = loadReady (0, "Flaky", 51);
        struct Step
        {
            bool accept;
            std::vector<std::string> expected;
        };
        // A refusal ends the tick: while the list is refused, no description is tried. The refused
        // second chunk is repeated from index 50, not from 0. The owned parameters are sent again
        // after a refusal, but the changed value 1 is gone.
        const std::vector<Step> steps {
            { false, { "plugins Flaky" } },
            { true, { "plugins Flaky", "parameters Flaky 0..49 (50)" } },
            { false, { "parameters Flaky 50..50 (1)" } },
            { true, { "parameters Flaky 50..50 (1)" } },
            { false, { "values Flaky [1] owned [2]" } },
            { true, { "values Flaky [] owned [2]" } }, // a refused value is not put back
            { true, {} },
        };
        for (size_t i = 0; i < steps.size(); ++i)
        {
            // Set once, after the descriptions are through, and not renewed for the next step, so
            // the empty value list there shows that the refused attempt had already taken the
            // index.
            if (i == 4)
            {
                slot.changedParams = { 1 };
                slot.userParams = { 2 };
            }
            accept = steps[i].accept;
            EXPECT_EQ (tick(), steps[i].expected) << "tick " << i;
        }
    }

    TEST_F (PluginReporterTest, SendsValuesOnlyWhenSomethingChanged)
    {
        auto& slot = loadReady (0, "Knobs", 5);
        // The first tick sends the list and the single chunk of five parameters, and the second
        // has nothing left, so the steps below start from a quiet reporter.
        ticks (2);
        // Changed before the first step, yet the value isn't sent until index 2 is put among the
        // changed ones in the third.
        parameter (slot, 2).setValue (0.75f);

        struct Step
        {
            std::set<int> changed, owned;
            std::vector<std::string> expected;
        };
        // Owned parameters are compared with what was last sent: the same set is silent, and
        // emptying it is reported once. Index 99 is out of range for five parameters, so on its
        // own it causes no message.
        const std::vector<Step> steps {
            { {}, { 4 }, { "values Knobs [] owned [4]" } },
            { {}, { 4 }, {} },
            { { 2, 99 }, { 4 }, { "values Knobs [2] owned [4]" } }, // an index the plug-in lacks is left out
            { { 99 }, { 4 }, {} },
            { {}, {}, { "values Knobs [] owned []" } },
        };
        for (size_t i = 0; i < steps.size(); ++i)
        {
            slot.changedParams = steps[i].changed;
            slot.userParams = steps[i].owned;
            EXPECT_EQ (tick(), steps[i].expected) << "tick " << i;
            if (i == 2)
            {
                const auto value = attempts[0]["values"][0];
                EXPECT_FLOAT_EQ ((float) (double) value["v"], 0.75f);
                EXPECT_EQ (value["t"].toString(), parameter (slot, 2).getCurrentValueAsText());
            }
        }
    }

    TEST_F (PluginReporterTest, SendsEverythingAgainAfterAReset)
    {
        auto& slot = loadReady (0, "Again", 30);
        slot.userParams = { 1 };
        // The owned parameter is enough for a values message even though no value has changed.
        EXPECT_EQ (ticks (3), (Ticks { { "plugins Again", "parameters Again 0..29 (30)" }, { "values Again [] owned [1]" }, {} }));

        reporter.reset();
        EXPECT_EQ (ticks (3), (Ticks { { "plugins Again", "parameters Again 0..29 (30)" }, { "values Again [] owned [1]" }, {} }));

        // Set after the last tick, so it is still waiting in the slot when the reporter is reset.
        slot.changedParams = { 5 };
        reporter.reset(); // the slot's changed values stay
        EXPECT_EQ (ticks (3), (Ticks { { "plugins Again", "parameters Again 0..29 (30)" }, { "values Again [5] owned [1]" }, {} }));
    }

    TEST_F (PluginReporterTest, DescribesAPlugInAgainOnceItIsReadyAgain)
    {
        auto& slot = loadReady (0, "Steady", 10);
        // Gets the list and the ten descriptions out, so that whatever follows is caused by the
        // second load.
        ticks (2);

        // This name was never registered with the format, which makes the creation fail.
        slot.load (format->describe ("Not Installed"));                           // fails; the running plug-in stays
        EXPECT_EQ (tick(), std::vector<std::string> { "plugins Not Installed" }); // listed as loading
        ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.status != Status::Loading; }));
        // The same plug-in ran all along, but it is described again in full because its slot was
        // not ready in between. With no changed or owned parameters, no values follow.
        EXPECT_EQ (ticks (2), (Ticks { { "plugins Steady", "parameters Steady 0..9 (10)" }, {} }));
    }

    //==============================================================================
    // A parameter of another maker's plug-in with the answers a test gives it.
    struct ParameterShape
    {
        // Cases fill these fields by position, so their order matters. Empty braces keep the
        // defaults, which describe a parameter without steps to choose from.
        juce::String id = "gain";
        int steps = 0x7fffffff;
        bool discrete = false;
        bool boolean = false;
    };

    class ShapedParameter final : public juce::HostedAudioProcessorParameter
    {
    public:
        explicit ShapedParameter (ParameterShape s) : shape (std::move (s)) {}

        juce::String getParameterID() const override { return shape.id; }
        float getValue() const override { return value; }
        void setValue (float newValue) override { value = newValue; }
        float getDefaultValue() const override { return 0.0f; }
        // The full name has 240 characters, so the length of what comes back reveals the limit the
        // caller asked for.
        juce::String getName (int maximumLength) const override { return juce::String::repeatedString ("Drive ", 40).substring (0, maximumLength); }
        juce::String getLabel() const override { return "dB"; }
        float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
        int getNumSteps() const override { return shape.steps; }
        bool isDiscrete() const override { return shape.discrete; }
        bool isBoolean() const override { return shape.boolean; }
        bool isAutomatable() const override { return ! shape.boolean; }
        // The text is the normalised value itself with four decimals, so each text in a
        // description shows which value was asked about; a third reads 0.3333.
        juce::String getText (float v, int maximumLength) const override { return juce::String (v, 4).substring (0, maximumLength); }

    private:
        const ParameterShape shape;
        // Differs from the default value of 0, so a description that took the default for the
        // current value would be noticed.
        float value = 0.25f;
    };

    // A parameter that is no hosted one, so it has no id of its own.
    class PlainParameter final : public juce::AudioProcessorParameter
    {
    public:
        float getValue() const override { return 0.5f; }
        void setValue (float) override {}
        float getDefaultValue() const override { return 0.5f; }
        juce::String getName (int) const override { return "Mix"; }
        juce::String getLabel() const override { return "%"; }
        float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    };

    // A processor that only holds parameters.
    class ParameterHolder final : public StubProcessor
    {
    public:
        ParameterHolder() : StubProcessor ("Parameters") {}
        // Overriding one overload hides the others of the base class; the using declaration after
        // it makes them visible again.
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using StubProcessor::processBlock;
    };

    struct ShapeCase
    {
        const char* label;
        ParameterShape shape;
        std::vector<std::string> choices;
        // Either 0, when the choices are listed, or 33, when the range is sampled; no case expects
        // both choices and probes.
        size_t numProbes;
    };

    class ParameterCatalogueShapeTest : public ::testing::TestWithParam<ShapeCase>
    {
    };

    TEST_P (ParameterCatalogueShapeTest, ListsStepsOrSamplesTheRange)
    {
        const auto& c = GetParam();
        ParameterHolder processor;
        // The processor takes ownership of the parameter.
        processor.addParameter (new ShapedParameter (c.shape));

        const auto infos = parameterCatalogue::describe (processor, 0, 50);
        ASSERT_EQ (infos.size(), 1u);
        std::vector<std::string> choices;
        for (const auto& choice : infos[0].choices)
            choices.push_back (choice.toStdString());
        EXPECT_EQ (choices, c.choices);
        // Must stop the test on a mismatch, since the lines below index up to 32.
        ASSERT_EQ ((size_t) infos[0].probe.size(), c.numProbes);
        if (c.numProbes > 0)
        {
            // The 33 probes split the range into 32 equal parts, both ends included: probe 8 is
            // 8/32 = 0.25 and probe 16 is 0.5.
            EXPECT_EQ (infos[0].probe[0], "0.0000");
            EXPECT_EQ (infos[0].probe[8], "0.2500");
            EXPECT_EQ (infos[0].probe[16], "0.5000");
            EXPECT_EQ (infos[0].probe[32], "1.0000");
        }
    }

    // Spreads the steps evenly from 0 to 1 with both ends included, so four steps would give 0,
    // 1/3, 2/3 and 1. It needs at least two, because a single step would divide zero by zero.
    std::vector<std::string> choiceTexts (int steps)
    {
        std::vector<std::string> texts;
        for (int k = 0; k < steps; ++k)
            texts.push_back (juce::String ((float) k / (float) (steps - 1), 4).toStdString());
        return texts;
    }

    // Steps are listed for a discrete or boolean parameter with at least two of them. Four steps
    // without either flag are sampled, as is a single step. The upper limit lies somewhere from
    // 128, which is still listed, to below 200, which is sampled.
    INSTANTIATE_TEST_SUITE_P (
        ParameterCatalogue, ParameterCatalogueShapeTest,
        ::testing::Values (ShapeCase { "FourSteps", { "mode", 4, true, false }, { "0.0000", "0.3333", "0.6667", "1.0000" }, 0 },
                           ShapeCase { "Switch", { "on", 2, false, true }, { "0.0000", "1.0000" }, 0 },
                           ShapeCase { "Continuous", {}, {}, 33 },
                           ShapeCase { "SteppedButNotDiscrete", { "fine", 4, false, false }, {}, 33 },
                           ShapeCase { "OneStep", { "one", 1, true, false }, {}, 33 },
                           ShapeCase { "ManySteps", { "many", 128, true, false }, choiceTexts (128), 0 },
                           ShapeCase { "TooManySteps", { "lots", 200, true, false }, {}, 33 }),
        [] (const auto& shown) { return std::string (shown.param.label); });

    TEST (ParameterCatalogueTest, DescribesEachParameterOfTheRange)
    {
        ParameterHolder processor;
        for (int i = 0; i < 7; ++i)
            processor.addParameter (new ShapedParameter ({ "p" + juce::String (i) }));
        processor.addParameter (new ShapedParameter ({ "" })); // 7: a hosted one without id
        processor.addParameter (new PlainParameter());         // 8: not a hosted one

        const auto all = parameterCatalogue::describe (processor, 0, 50);
        // Seven parameters with ids, one with an empty id and one plain one. The test stops here
        // on another count, as the fixed indices below rely on it.
        ASSERT_EQ (all.size(), 9u);
        EXPECT_EQ (all[0].id, "p0");
        // A parameter without a usable id gets its index as text instead, whether its id is empty
        // or it has none at all.
        EXPECT_EQ (all[7].id, "7");
        EXPECT_EQ (all[8].id, "8");
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ (all[(size_t) i].index, i);

        const auto& drive = all[3];
        // The parameter would give 240 characters, so the catalogue asks for at most 128.
        EXPECT_EQ (drive.name.length(), 128);
        EXPECT_EQ (drive.unit, "dB");
        EXPECT_EQ (drive.steps, 0x7fffffff);
        EXPECT_FALSE (drive.discrete);
        EXPECT_FALSE (drive.boolean);
        EXPECT_TRUE (drive.automatable);
        EXPECT_FLOAT_EQ (drive.value, 0.25f);
        EXPECT_EQ (drive.text, "0.2500");

        struct Range
        {
            int first, count;
            std::vector<int> indices;
        };
        // With nine parameters, a count past the end is cut off at index 8, so 50 from 5 gives
        // four. A start just behind the last one and a count of zero both give an empty list.
        for (const auto& range : std::vector<Range> { { 5, 50, { 5, 6, 7, 8 } }, { 2, 3, { 2, 3, 4 } }, { 9, 50, {} }, { 0, 0, {} } })
        {
            std::vector<int> indices;
            for (const auto& info : parameterCatalogue::describe (processor, range.first, range.count))
                indices.push_back (info.index);
            EXPECT_EQ (indices, range.indices) << "from " << range.first << ", " << range.count;
        }
    }
} // namespace
} // namespace mxo::test
