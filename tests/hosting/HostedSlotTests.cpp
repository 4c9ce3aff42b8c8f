// The hosted slot over plug-ins created in this process, whose outputs are exactly predictable and
// whose instances can be counted, and over the test VST3 plug-ins through JUCE's real hosting.
#include <mxo_hosting/HostedSlot.h>

#include "AllocationCounter.h"
#include "CapturedLog.h"
#include "InProcessFormat.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace mxo::test
{
namespace
{
    using Status = HostedSlot::Status;
    using Layout = juce::AudioProcessor::BusesLayout;

    // The rate and block size given to the slot in most tests. Two blocks of 256 make 512 samples,
    // just over the 480 of a full fade, so playing two blocks is enough to finish a fade started
    // at either end.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int fadeLength = 480; // 10 ms at 48 kHz
    // Allows for rounding while a fade is running. Checks at a steady gain pass 0.0f instead,
    // because there the slot must give the plug-in's output or the input bit for bit.
    constexpr float tolerance = 1.0e-6f;

    // These stand at namespace scope so that the capture-free `supports` lambdas below can use
    // them.
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();

    // A different value at every sample and channel of a stream, within ±0.5.
    juce::AudioBuffer<float> signal (int numChannels, int numSamples, int start = 0)
    {
        // The value depends on `start + i` alone, so blocks made with successive starts join into
        // one stream: sample 0 of a block starting at 256 continues after sample 255 of the first.
        // The same arguments give the same floats again, which lets tests rebuild an input after
        // the slot has overwritten the buffer in place.
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, 0.5f * std::sin (0.05f * (float) (start + i) + 1.3f * (float) c));
        return buffer;
    }

    // The first differing sample, if any.
    ::testing::AssertionResult sameAudio (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected,
                                          float allowed = tolerance)
    {
        // The sizes are checked first because the loops below use the actual buffer's sizes to
        // index the expected one.
        if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
            return ::testing::AssertionFailure() << "the buffers differ in size";
        for (int c = 0; c < actual.getNumChannels(); ++c)
            for (int i = 0; i < actual.getNumSamples(); ++i)
                if (std::abs (actual.getSample (c, i) - expected.getSample (c, i)) > allowed)
                    return ::testing::AssertionFailure() << "channel " << c << " sample " << i << " is " << actual.getSample (c, i)
                                                         << " instead of " << expected.getSample (c, i);
        return ::testing::AssertionSuccess();
    }

    // The slot's crossfade over a plug-in without latency that multiplies by `factor`: the wet gain
    // steps toward the target before each sample is mixed, every channel from the same start.
    struct Crossfade
    {
        // The gain reached at the end of the last block; 0 is fully dry and 1 fully wet. It
        // carries over between calls, so one Crossfade must see the blocks of a stream in order
        // and without gaps.
        float gain = 0.0f;

        juce::AudioBuffer<float> expect (const juce::AudioBuffer<float>& input, float factor, float target)
        {
            constexpr auto step = 1.0f / (float) fadeLength;
            juce::AudioBuffer<float> output (input);
            // Declared outside the channel loop so that the gain reached by the last channel is
            // still there to be stored. The member is written only after the loop; updating it
            // inside would make channel 1 start where channel 0 ended.
            auto g = gain;
            for (int c = 0; c < input.getNumChannels(); ++c)
            {
                g = gain;
                for (int i = 0; i < input.getNumSamples(); ++i)
                {
                    // Clamping lands exactly on the target, so later samples hold it without
                    // drifting. From 0 toward 1 the first sample already has gain 1/480, not 0.
                    // When the gain equals the target the second branch runs, and max (g - step,
                    // target) gives the target again.
                    g = target > g ? std::min (g + step, target) : std::max (g - step, target);
                    const auto dry = input.getSample (c, i);
                    // With gain 0 this is exactly the dry sample. At gain 0.5, factor 2 gives 1.5
                    // times the input, while factor -1 gives silence, the halfway point between a
                    // signal and its inverse.
                    output.setSample (c, i, dry + (dry * factor - dry) * g);
                }
            }
            gain = g;
            return output;
        }
    };

    bool isSlotId (const juce::String& text)
    {
        // Eight lower-case hexadecimal digits, such as 0badf00d. Upper-case digits are refused.
        return text.length() == 8 && text.containsOnly ("0123456789abcdef");
    }

    InProcessPlugin* runningPlugin (const HostedSlot& slot)
    {
        // Gives null both for an empty slot and for an instance of another type, such as a real
        // VST3. The engine owns the instance, so the pointer must not be used after a swap or
        // unload has completed.
        const auto* engine = slot.getCurrentEngine();
        return engine != nullptr ? dynamic_cast<InProcessPlugin*> (engine->instance.get()) : nullptr;
    }

    juce::String runningName (const HostedSlot& slot)
    {
        // An empty string stands for an empty slot, so onChange callbacks can ask for the name at
        // any moment of a load.
        const auto* engine = slot.getCurrentEngine();
        return engine != nullptr && engine->instance != nullptr ? engine->instance->getName() : juce::String();
    }

    // Runs the message loop until the slot has finished loading and swapping.
    bool settle (HostedSlot& slot, int timeoutMilliseconds = 5000)
    {
        // Both conditions are needed. After an unload, for example, the status is Empty at once
        // while the old plug-in is still waiting to fade out. A failed load also counts as
        // settled, so callers check the status themselves; false means that the time ran out.
        return runMessageLoopUntil ([&] { return slot.status != Status::Loading && ! slot.isSwapPending(); }, timeoutMilliseconds);
    }

    void process (HostedSlot& slot, juce::AudioBuffer<float>& buffer, bool fenloBypassed = false)
    {
        // Processes in place on the calling thread, with no MIDI. The message loop doesn't run
        // meanwhile, so timer and asynchronous callbacks wait until the test next runs the loop.
        juce::MidiBuffer midi;
        slot.process (buffer, midi, nullptr, fenloBypassed);
    }

    // Blocks of the test signal, enough for a full fade.
    void play (HostedSlot& slot, int numBlocks = 2, int numChannels = 2)
    {
        // The stream starts at sample 0 again on every call. That doesn't matter here, as the
        // output is thrown away and only the slot's gain is moved along.
        for (int b = 0; b < numBlocks; ++b)
        {
            auto buffer = signal (numChannels, blockSize, b * blockSize);
            process (slot, buffer);
        }
    }

    // Two blocks in which a plug-in that doubles its input fades out from full gain, sample by sample.
    void expectFadeOutOfTheDoublingPlugin (HostedSlot& slot)
    {
        // Needs a slot whose gain is exactly 1 and whose plug-in has no latency. Of the 512
        // samples the first 480 fade and the last 32 must equal the input, so the slot ends at
        // gain 0.
        Crossfade fade { 1.0f };
        for (int b = 0; b < 2; ++b)
        {
            auto buffer = signal (2, blockSize, b * blockSize);
            const auto expected = fade.expect (buffer, 2.0f, 0.0f);
            process (slot, buffer);
            EXPECT_TRUE (sameAudio (buffer, expected)) << "fading out, block " << b;
        }
    }

    InProcessKind monoOnly()
    {
        // Refuses any layout but mono in and mono out, so a stereo track has nothing to offer it.
        InProcessKind kind;
        kind.name = "Mono";
        kind.inputs = { { "Input", mono } };
        kind.outputs = { { "Output", mono } };
        kind.supports = [] (const Layout& l) { return l.getMainInputChannelSet() == mono && l.getMainOutputChannelSet() == mono; };
        return kind;
    }

    InProcessKind stereoOnly()
    {
        // The counterpart of the mono kind: it loads on a stereo track and must be refused on a
        // mono one, both at load and at a later prepare.
        auto kind = stereoEffect ("Stereo");
        kind.supports = [] (const Layout& l) { return l.getMainInputChannelSet() == stereo && l.getMainOutputChannelSet() == stereo; };
        return kind;
    }

    InProcessKind meter()
    {
        // It declares no output and accepts only layouts without output buses, so no track can get
        // audio back from it.
        InProcessKind kind;
        kind.name = "Meter";
        kind.inputs = { { "Input", stereo } };
        kind.supports = [] (const Layout& l) { return l.outputBuses.isEmpty(); };
        return kind;
    }

    // An instrument whose input bus may be switched off.
    InProcessKind keys()
    {
        InProcessKind kind;
        kind.name = "Keys";
        kind.instrument = true;
        kind.inputs = { { "Input", stereo, false } };
        kind.outputs = { { "Output", stereo } };
        kind.supports = [] (const Layout& l) {
            // Both a disabled and a stereo input are accepted, so the slot has a choice. The
            // fitting test expects it to leave the input off.
            const auto input = l.getMainInputChannelSet();
            return l.getMainOutputChannelSet() == stereo && (input.isDisabled() || input == stereo);
        };
        return kind;
    }

    // Stereo main buses plus a stereo side bus each way that must stay on: four channels in all.
    InProcessKind sidechained()
    {
        InProcessKind kind;
        kind.name = "Sidechained";
        kind.inputs = { { "Input", stereo }, { "Sidechain", stereo } };
        kind.outputs = { { "Output", stereo }, { "Aux", stereo } };
        kind.supports = [] (const Layout& l) {
            // Dropping a side bus is refused, so even on a stereo track the plug-in has to be run
            // with four channels.
            return l.inputBuses.size() == 2 && l.outputBuses.size() == 2 && l.inputBuses[0] == stereo && l.inputBuses[1] == stereo
                && l.outputBuses[0] == stereo && l.outputBuses[1] == stereo;
        };
        kind.factor = 2.0f;
        // A side output that isn't zero makes a leak visible: if it reached the host's channels 3
        // and 4, they would no longer equal the input.
        kind.sideOutput = 0.25f;
        return kind;
    }

    juce::ValueTree pluginTree (const juce::PluginDescription& description)
    {
        // Goes through the description's own XML, which gives the child the tag PLUGIN that the
        // tests look up in the written state.
        return juce::ValueTree::fromXml (*description.createXml());
    }

    juce::String base64 (const juce::String& text)
    {
        // This is JUCE's own encoding, which puts the byte count and a full stop in front of the
        // data, not standard Base64. The terminating zero isn't included, so "settings" is stored
        // as 8 bytes.
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()).toBase64Encoding();
    }

    // A saved slot, its properties in the order the writer puts them.
    juce::ValueTree savedSlot (const juce::PluginDescription& description, const juce::String& userParams, const juce::String& id)
    {
        // The order matters because tests compare whole XML texts, and toXmlString writes
        // properties in the order they were added. Bypass is set to true so that a restore that
        // forgot it would show.
        juce::ValueTree child ("HostedSlot");
        child.setProperty ("bypassed", true, nullptr);
        child.setProperty ("state", base64 ("settings"), nullptr);
        child.setProperty ("userParams", userParams, nullptr);
        // An empty id leaves the property out altogether, which stands for a saved slot that never
        // had one.
        if (id.isNotEmpty())
            child.setProperty ("id", id, nullptr);
        child.appendChild (pluginTree (description), nullptr);
        return child;
    }

    //==============================================================================
    class SlotTest : public ::testing::Test
    {
    protected:
        // Neither kind has latency and their factors differ, so the output alone tells which is
        // playing: "a" doubles the input and "b" inverts it. The manager takes ownership of the
        // format, while the raw pointer stays usable for adding kinds and counting instances.
        SlotTest()
        {
            formats.addFormat (format);
            format->addKind ("a", stereoEffect ("A", 2.0f));
            format->addKind ("b", stereoEffect ("B", -1.0f));
        }

        // An identifier that was never added, such as "ghost", still gets a description; it's the
        // creation that fails later. This is how the tests get a plug-in that isn't installed.
        juce::PluginDescription describe (const juce::String& identifier) const { return format->describe (identifier); }

        // A slot prepared for the track's layout playing a kind of plug-in at full wet gain.
        void startPlaying (const juce::String& kind, const juce::AudioChannelSet& layout, int numChannels)
        {
            // Preparing comes first so that the plug-in is created at the test's rate and size.
            // `numChannels` is the width of the host's block and must cover the plug-in's
            // channels, hence 4 for the sidechained kind on a stereo track. A failed ASSERT leaves
            // only this helper and not the calling test, so tests that need the plug-in check the
            // pointer again.
            slot.prepare (sampleRate, blockSize, layout);
            slot.load (describe (kind));
            ASSERT_TRUE (settle (slot)) << slot.message;
            play (slot, 2, numChannels);
            ASSERT_EQ (slot.publishedGain.load(), 1.0f);
        }

        void startPlayingA() { startPlaying ("a", stereo, 2); }

        // The order of these members matters. The slot holds on to the manager, so it is declared
        // last and destroyed first, and its plug-in instances go while the format that made them
        // still exists.
        juce::AudioPluginFormatManager formats;
        InProcessFormat* format = new InProcessFormat(); // owned by formats
        HostedSlot slot { formats };
    };

    // These empty subclasses give each group of tests its own suite name. The set-up is the same,
    // and every test starts with a fresh slot, manager and format.
    class HostedSlotLoad : public SlotTest
    {
    };
    class HostedSlotSwap : public SlotTest
    {
    };
    class HostedSlotAudio : public SlotTest
    {
    };
    class HostedSlotState : public SlotTest
    {
    };
    class HostedSlotThreads : public SlotTest
    {
    };
} // namespace

//==============================================================================
TEST (HostedSlotStatus, HasItsTexts)
{
    const std::vector<std::pair<Status, const char*>> cases { { Status::Empty, "empty" },
                                                              { Status::Loading, "loading" },
                                                              { Status::Ready, "ready" },
                                                              { Status::Missing, "missing" },
                                                              { Status::Failed, "failed" } };
    for (const auto& [status, text] : cases)
        EXPECT_EQ (HostedSlot::statusText (status), text);
}

TEST (HostedSlotStatus, MillisecondCountersCompareAcrossTheWrap)
{
    struct Case
    {
        std::uint32_t now, until;
        bool before;
    };
    // The wrapping case goes from 0xfffffff0 to 0x10, which is 32 ms later by unsigned subtraction
    // although the number is smaller. A plain less-than would get both of the last two cases
    // wrong. Equal counters are not before one another.
    for (const auto& c : { Case { 100, 200, true }, Case { 200, 100, false }, Case { 5, 5, false },
                           Case { 0xfffffff0u, 0x10u, true }, Case { 0x10u, 0xfffffff0u, false } })
        EXPECT_EQ (HostedSlot::isBefore (c.now, c.until), c.before) << c.now << " before " << c.until;
}

//==============================================================================
TEST_F (HostedSlotLoad, ALoadedPluginIsPreparedAndPublishesItsLatencyAndTail)
{
    auto kind = stereoEffect ("Delayed", 1.0f, 12);
    kind.tailSeconds = 0.5;
    kind.numParameters = 3;
    format->addKind ("delayed", kind);
    // Created before the load so that it catches the line written when the plug-in goes in.
    const CapturedLog log;
    int changes = 0;
    slot.onChange = [&] { ++changes; };
    slot.prepare (sampleRate, blockSize, stereo);

    // load() returns before anything is created. The status, the description and one change notice
    // are there at once, but the instance needs the message loop, which hasn't run yet when these
    // checks are made.
    slot.load (describe ("delayed"));
    EXPECT_EQ (slot.status, Status::Loading);
    EXPECT_EQ (changes, 1);
    ASSERT_TRUE (slot.getDescription().has_value());
    EXPECT_EQ (slot.getDescription()->name, "Delayed");
    EXPECT_TRUE (format->getCreations().empty()) << "creation is asynchronous";

    ASSERT_TRUE (settle (slot));
    EXPECT_EQ (slot.status, Status::Ready);
    EXPECT_EQ (slot.message, "");
    ASSERT_EQ (format->getCreations().size(), 1u);
    // The instance is created with the prepared rate and size and then prepared with the same
    // values, which is why both the creation record and the plug-in itself are checked.
    EXPECT_EQ (format->getCreations()[0].sampleRate, sampleRate);
    EXPECT_EQ (format->getCreations()[0].blockSize, blockSize);
    auto* plugin = runningPlugin (slot);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getPreparedSampleRate(), sampleRate);
    EXPECT_EQ (plugin->getPreparedBlockSize(), blockSize);
    EXPECT_EQ (slot.latencySamples.load(), 12);
    EXPECT_EQ (slot.tailSeconds.load(), 0.5);
    EXPECT_TRUE (isSlotId (slot.id)) << slot.id;
    EXPECT_EQ (log.count ("INFO ", "Hosted " + describe ("delayed").createIdentifierString() + ", latency 12 samples, 3 parameters"), 1);
}

TEST_F (HostedSlotLoad, TwoQuickLoadsKeepOnlyTheSecondPlugin)
{
    // Collects the name of whatever is running at each change notice. A first plug-in that went in
    // briefly would leave its "A" here, even if "B" had replaced it before the test looked.
    juce::StringArray played;
    slot.onChange = [&] { played.addIfNotAlreadyThere (runningName (slot)); };
    slot.prepare (sampleRate, blockSize, stereo);
    slot.load (describe ("a"));
    slot.load (describe ("b"));
    ASSERT_TRUE (settle (slot));
    // Lets a late completion of the first creation arrive before the instances are counted.
    drainMessageQueue();

    EXPECT_FALSE (played.contains ("A")) << "the first plug-in never played";
    // The second load doesn't stop the first creation: both instances are made, and the one that
    // is no longer wanted is dropped, which leaves one alive.
    EXPECT_EQ (format->getCreations().size(), 2u);
    EXPECT_EQ (format->getNumLive(), 1) << "the first instance is deleted when its creation completes";
    EXPECT_EQ (runningName (slot), "B");
    EXPECT_EQ (slot.getDescription()->name, "B");
}

TEST_F (HostedSlotLoad, ALoadBeforePrepareCreatesAt44100And512AndSwapsAtOnce)
{
    // Stays empty if Ready is never announced, so the check below tells "no swap was pending" from
    // "the callback never ran". The value has to be taken inside the callback, because a short
    // wait for the swap could be over by the time the test looks.
    std::optional<bool> pendingWhenReady;
    slot.onChange = [&] {
        if (slot.status == Status::Ready)
            pendingWhenReady = slot.isSwapPending() || slot.getPendingEngine() != nullptr;
    };
    slot.load (describe ("a"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.status == Status::Ready; }));

    ASSERT_EQ (format->getCreations().size(), 1u);
    EXPECT_EQ (format->getCreations()[0].sampleRate, 44100.0);
    EXPECT_EQ (format->getCreations()[0].blockSize, 512);
    EXPECT_EQ (pendingWhenReady, std::optional<bool> (false));
    EXPECT_EQ (runningName (slot), "A");
}

TEST_F (HostedSlotLoad, TheNewIdComesWithTheSwap)
{
    startPlayingA();
    const auto firstId = slot.id;
    EXPECT_TRUE (isSlotId (firstId)) << firstId;

    slot.load (describe ("b"));
    // The new id is drawn when the load starts but becomes the slot's own only with the swap.
    // Until then `id` belongs to the plug-in being heard, while the written state already names
    // the one being loaded, with its new id.
    const auto nextId = slot.pendingId;
    EXPECT_TRUE (isSlotId (nextId)) << nextId;
    EXPECT_NE (nextId, firstId);
    EXPECT_EQ (slot.id, firstId);
    const auto whileLoading = slot.writeState();
    EXPECT_EQ (whileLoading["id"].toString(), nextId) << "the saved plug-in is the one being loaded";
    EXPECT_EQ (whileLoading.getChildWithName ("PLUGIN")["name"].toString(), "B");

    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.getPendingEngine() != nullptr; }));
    EXPECT_EQ (slot.getPendingEngine()->id, nextId);
    EXPECT_EQ (slot.id, firstId) << "the old plug-in still plays";

    // Fades the old plug-in out. Without these blocks the swap would still come, but only when the
    // time limit ran out.
    play (slot);
    ASSERT_TRUE (settle (slot));
    EXPECT_EQ (runningName (slot), "B");
    EXPECT_EQ (slot.id, nextId);
    EXPECT_EQ (slot.writeState()["id"].toString(), nextId);
}

TEST_F (HostedSlotLoad, AFailedReplacementKeepsTheRunningPlugin)
{
    startPlayingA();
    const auto firstId = slot.id;

    slot.load (describe ("ghost"));
    ASSERT_TRUE (settle (slot));
    // Ready and not Failed, because the status describes the plug-in that goes on running. The
    // failure shows in the message alone, which names the plug-in that was refused.
    EXPECT_EQ (slot.status, Status::Ready);
    EXPECT_EQ (slot.message, "ghost: It isn't installed on this computer");
    EXPECT_EQ (slot.id, firstId);
    EXPECT_EQ (runningName (slot), "A");
    EXPECT_EQ (slot.getDescription()->name, "A");
    const auto saved = slot.writeState();
    EXPECT_EQ (saved["id"].toString(), firstId);
    EXPECT_EQ (saved.getChildWithName ("PLUGIN")["name"].toString(), "A");

    // The output must be doubled from the first sample on. A failed load that had started a fade
    // or reset the gain would show here as a mix with the dry signal.
    auto buffer = signal (2, blockSize);
    const auto input = buffer;
    process (slot, buffer);
    juce::AudioBuffer<float> doubled (input);
    doubled.applyGain (2.0f);
    EXPECT_TRUE (sameAudio (buffer, doubled));
}

TEST_F (HostedSlotLoad, FailuresNameTheReason)
{
    // The reason given by the format belongs in the log, in brackets; the message shown for the
    // slot leaves it out. The cases below check both texts.
    auto broken = stereoEffect ("Broken");
    broken.creationError = "The module would not open";
    format->addKind ("mono", monoOnly());
    format->addKind ("stereo", stereoOnly());
    format->addKind ("meter", meter());
    format->addKind ("broken", broken);

    struct Case
    {
        const char* identifier;
        juce::AudioChannelSet track;
        const char* message;
        const char* logged;
    };
    const std::vector<Case> cases {
        { "mono", stereo, "Mono: It doesn't run on a stereo track", "Hosted plugin Mono did not load: It doesn't run on a stereo track" },
        { "stereo", mono, "Stereo: It doesn't run on a mono track", "Hosted plugin Stereo did not load: It doesn't run on a mono track" },
        { "meter", stereo, "Meter: It has no audio output", "Hosted plugin Meter did not load: It has no audio output" },
        { "broken", stereo, "Broken: It failed to load", "Hosted plugin Broken did not load: It failed to load (The module would not open)" },
        { "ghost", stereo, "ghost: It isn't installed on this computer",
          "Hosted plugin ghost did not load: It isn't installed on this computer (No in-process plug-in is called ghost)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.identifier);
        const CapturedLog log;
        // A slot of its own for each case, so that nothing is running when the load fails. With a
        // plug-in already in place the status would go back to Ready.
        HostedSlot failing (formats);
        failing.prepare (sampleRate, blockSize, c.track);
        failing.load (describe (c.identifier));
        ASSERT_TRUE (settle (failing));

        EXPECT_EQ (failing.status, Status::Failed);
        EXPECT_EQ (failing.message, c.message);
        EXPECT_FALSE (failing.isOccupied());
        EXPECT_EQ (failing.getCurrentEngine(), nullptr);
        EXPECT_EQ (log.count ("WARN ", c.logged), 1) << log.lines().joinIntoString ("\n");
        // The slot is still alive here, so an instance that was created and then found not to fit
        // must have been deleted by the failure itself and not by the slot's destructor.
        EXPECT_EQ (format->getNumLive(), 0);
    }
}

TEST_F (HostedSlotLoad, FitsThePluginToTheTrack)
{
    format->addKind ("keys", keys());
    format->addKind ("sidechained", sidechained());

    struct Case
    {
        const char* identifier;
        juce::AudioChannelSet track;
        int mainInputs, mainOutputs, wideChannels;
    };
    // "keys" could have had a stereo input but runs with none. "a" follows the mono track.
    // "sidechained" has 2 main channels each way but needs 4 in all, more than the track's 2, so
    // it gets a buffer of its own; `wide` stays empty for the two kinds that fit the track.
    for (const auto& c : { Case { "keys", stereo, 0, 2, 0 }, Case { "a", mono, 1, 1, 0 }, Case { "sidechained", stereo, 2, 2, 4 } })
    {
        SCOPED_TRACE (c.identifier);
        HostedSlot fitting (formats);
        fitting.prepare (sampleRate, blockSize, c.track);
        fitting.load (describe (c.identifier));
        ASSERT_TRUE (settle (fitting));

        EXPECT_EQ (fitting.status, Status::Ready);
        EXPECT_EQ (fitting.message, "");
        auto* plugin = runningPlugin (fitting);
        ASSERT_NE (plugin, nullptr);
        EXPECT_EQ (plugin->getMainBusNumInputChannels(), c.mainInputs);
        EXPECT_EQ (plugin->getMainBusNumOutputChannels(), c.mainOutputs);
        EXPECT_EQ (fitting.getCurrentEngine()->wide.getNumChannels(), c.wideChannels);
    }
}

TEST_F (HostedSlotLoad, APrepareOnALayoutThePluginCannotRunFailsIt)
{
    format->addKind ("stereo", stereoOnly());
    slot.prepare (sampleRate, blockSize, stereo);
    slot.load (describe ("stereo"));
    ASSERT_TRUE (settle (slot));
    ASSERT_EQ (slot.status, Status::Ready);
    const CapturedLog log;

    // The failure comes in two stages. prepare() marks the engine as not ready at once, so audio
    // stops using it, while the status and message follow through the message queue. Unlike a
    // failed load, this keeps the engine in the slot, logs nothing and puts no plug-in name in
    // front of the message.
    slot.prepare (sampleRate, blockSize, mono);
    EXPECT_FALSE (slot.getCurrentEngine()->ready);
    drainMessageQueue();
    EXPECT_EQ (slot.status, Status::Failed);
    EXPECT_EQ (slot.message, "It doesn't run on a mono track");
    EXPECT_TRUE (log.lines().isEmpty()) << log.lines().joinIntoString ("\n");

    auto buffer = signal (1, blockSize);
    const auto input = buffer;
    process (slot, buffer);
    EXPECT_TRUE (sameAudio (buffer, input, 0.0f));
    // No block was played before the second prepare either, so the count is zero in total.
    EXPECT_EQ (runningPlugin (slot)->getNumCalls(), 0);
}

//==============================================================================
TEST_F (HostedSlotSwap, WithoutAudioTheSwapEndsAfterItsTimeLimit)
{
    startPlayingA();
    // Measured inside the callback at the moment of the swap; measured after the wait below it
    // could include extra time. The unsigned subtraction stays right if the millisecond counter
    // wraps in between.
    std::optional<std::uint32_t> elapsedAtSwap;
    slot.onChange = [&] {
        if (! slot.isSwapPending() && runningName (slot) == "B")
            elapsedAtSwap = juce::Time::getMillisecondCounter() - slot.swapStartMs;
    };

    slot.load (describe ("b"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.getPendingEngine() != nullptr; }));
    EXPECT_TRUE (slot.isSwapPending()) << "the old plug-in was audible, so it fades out first";
    EXPECT_EQ (runningName (slot), "A");

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! slot.isSwapPending(); }, 10000));
    ASSERT_TRUE (elapsedAtSwap.has_value());
    // No blocks are played, so the gain stays at 1 and only the time limit can end the wait. An
    // upper bound isn't checked, since a loaded machine may run the timer late.
    EXPECT_GE (*elapsedAtSwap, 151u);
    EXPECT_EQ (runningName (slot), "B");
    EXPECT_EQ (format->getNumLive(), 1);
}

TEST_F (HostedSlotSwap, WithAudioTheOldPluginFadesOutThenTheNewOneFadesIn)
{
    startPlayingA();
    slot.load (describe ("b"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.getPendingEngine() != nullptr; }));

    // Both blocks run without the message loop, so the swap can't come between them, and the old
    // plug-in is heard down to silence in the mix before the new one takes its place.
    expectFadeOutOfTheDoublingPlugin (slot);
    EXPECT_EQ (slot.publishedGain.load(), 0.0f);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! slot.isSwapPending(); }));
    EXPECT_EQ (runningName (slot), "B");

    Crossfade fade { 0.0f }; // the new plug-in starts from the dry signal
    // Starts at block 2 to carry on the stream from the fade-out. The new plug-in inverts, so the
    // mix passes through zero halfway through the fade.
    for (int b = 2; b < 4; ++b)
    {
        auto buffer = signal (2, blockSize, b * blockSize);
        const auto expected = fade.expect (buffer, -1.0f, 1.0f);
        process (slot, buffer);
        EXPECT_TRUE (sameAudio (buffer, expected)) << "fading in, block " << b;
    }
}

TEST_F (HostedSlotSwap, TheTimerWaitsForTheFadeOrItsTimeLimit)
{
    struct Case
    {
        float publishedGain;
        std::uint32_t ageMs;
        bool stillPending;
    };
    // A gain of 0 lets the swap through at any age; any other gain holds it until the limit has
    // passed. The 0.5 case at 100 ms leaves room for the few milliseconds that go by before the
    // callback is called.
    for (const auto& c : { Case { 1.0f, 0, true }, Case { 0.5f, 100, true }, Case { 0.5f, 151, false }, Case { 1.0f, 1000, false },
                           Case { 0.0f, 0, false } })
    {
        SCOPED_TRACE (testing::Message() << "gain " << c.publishedGain << ", " << c.ageMs << " ms");
        HostedSlot swapping (formats);
        swapping.prepare (sampleRate, blockSize, stereo);
        swapping.load (describe ("a"));
        ASSERT_TRUE (settle (swapping));
        // The plug-in has to be audible first; there is nothing to fade out, and so nothing to
        // wait for, in a slot whose gain is still 0.
        play (swapping);
        swapping.load (describe ("b"));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return swapping.getPendingEngine() != nullptr; }));

        // The gain and start time are set by hand and the callback is called directly, so the
        // outcome doesn't hang on real time. The message loop mustn't run between these lines, or
        // the slot's own timer could decide first.
        swapping.publishedGain.store (c.publishedGain);
        swapping.swapStartMs = juce::Time::getMillisecondCounter() - c.ageMs;
        swapping.timerCallback();
        EXPECT_EQ (swapping.isSwapPending(), c.stillPending);
        EXPECT_EQ (runningName (swapping), c.stillPending ? "A" : "B");
    }
}

TEST_F (HostedSlotSwap, UnloadFadesOutAndDeletesThePlugin)
{
    startPlayingA();
    slot.unload();
    // Status and id are cleared at once, while the engine stays until it has faded out. What ends
    // is the slot's claim to hold a plug-in, not yet the sound.
    EXPECT_EQ (slot.status, Status::Empty);
    EXPECT_EQ (slot.id, "");
    EXPECT_TRUE (slot.isSwapPending());

    expectFadeOutOfTheDoublingPlugin (slot);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! slot.isSwapPending(); }));
    EXPECT_EQ (slot.getCurrentEngine(), nullptr);
    EXPECT_FALSE (slot.isOccupied());
    EXPECT_EQ (format->getNumLive(), 0);
    // An emptied slot is written with its bypass flag alone: no id, no state and no PLUGIN child.
    EXPECT_EQ (slot.writeState().toXmlString(), juce::ValueTree ("HostedSlot").setProperty ("bypassed", false, nullptr).toXmlString());
}

//==============================================================================
TEST_F (HostedSlotAudio, FadesInAndBypassesSampleBySample)
{
    slot.prepare (sampleRate, blockSize, stereo);
    EXPECT_FLOAT_EQ (slot.gainStep, 1.0f / (float) fadeLength);
    slot.load (describe ("a"));
    ASSERT_TRUE (settle (slot));
    auto* plugin = runningPlugin (slot);
    ASSERT_NE (plugin, nullptr);

    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool fenloBypassed;
        float target;
        int numBlocks;
    };
    // The steps run in this order over one stream and share one expected gain, so each fade starts
    // where the last one ended. Two blocks just cover a fade; three add a whole block at the
    // steady gain, 768 samples of which 480 fade. The slot's own bypass and the flag passed to
    // process() must both lead to gain 0.
    const std::vector<Step> steps {
        { "fading in", [] {}, false, 1.0f, 3 },
        { "bypassing", [&] { slot.setBypassed (true); }, false, 0.0f, 3 },
        { "back from bypass", [&] { slot.setBypassed (false); }, false, 1.0f, 2 },
        { "the Fenlo bypassed", [] {}, true, 0.0f, 2 },
    };
    Crossfade fade;
    int start = 0;
    for (const auto& step : steps)
    {
        step.change();
        for (int b = 0; b < step.numBlocks; ++b, start += blockSize)
        {
            auto buffer = signal (2, blockSize, start);
            const auto expected = fade.expect (buffer, 2.0f, step.target);
            process (slot, buffer, step.fenloBypassed);
            EXPECT_TRUE (sameAudio (buffer, expected)) << step.what << ", block " << b;
        }
        EXPECT_EQ (slot.publishedGain.load(), step.target) << step.what;
    }

    // Faded out completely, the plug-in is not called at all.
    const auto calls = plugin->getNumCalls();
    auto buffer = signal (2, blockSize, start);
    const auto input = buffer;
    process (slot, buffer, true);
    // The gain was already 0 when this block began, so the plug-in is skipped and the input comes
    // back bit for bit.
    EXPECT_EQ (plugin->getNumCalls(), calls);
    EXPECT_TRUE (sameAudio (buffer, input, 0.0f));
}

TEST_F (HostedSlotAudio, ALatentPluginBypassedGivesTheInputDelayed)
{
    format->addKind ("late", stereoEffect ("Late", 2.0f, 64));
    slot.prepare (sampleRate, blockSize, stereo);
    slot.load (describe ("late"));
    ASSERT_TRUE (settle (slot));
    // Bypassed before the first block, so the gain never leaves 0. The delay still applies, which
    // keeps the dry signal in line with the latency the slot reports.
    slot.setBypassed (true);
    EXPECT_EQ (slot.latencySamples.load(), 64);

    int start = 0;
    // The lengths are chosen against a latency of 64 and a prepared size of 256: one shorter than
    // the latency, one double the prepared size and one that leaves an odd position. Together they
    // make 1417 samples, more than four times the 320 that the delay holds, so it has to wrap at
    // uneven points.
    for (const auto length : { 256, 100, 256, 37, 512, 256 })
    {
        auto buffer = signal (2, length, start);
        process (slot, buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
            {
                const auto n = start + i;
                // Sample 300 of the output must be sample 236 of the input, and the first 64 are
                // silent. The comparison can be exact because the value is computed from the same
                // stream position.
                const auto expected = n < 64 ? 0.0f : signal (2, 1, n - 64).getSample (c, 0);
                ASSERT_EQ (buffer.getSample (c, i), expected) << "channel " << c << " sample " << n;
            }
        start += length;
    }
    EXPECT_EQ (runningPlugin (slot)->getNumCalls(), 0);
}

TEST_F (HostedSlotAudio, RunsThePluginInPiecesOfThePreparedSize)
{
    startPlayingA();
    auto* plugin = runningPlugin (slot);
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        int numSamples, numChannels;
        std::vector<std::pair<int, int>> pieces; // samples and MIDI events of each call
        int processedChannels;
    };
    // Blocks longer than the prepared 256 are split: 600 becomes 256, 256 and 88. All MIDI events
    // go with the first piece, even those at 300 and 500 that lie beyond it, and the later pieces
    // get none, so no note is lost or played twice.
    const std::vector<Case> cases {
        { 512, 2, { { 256, 3 }, { 256, 0 } }, 2 },
        { 600, 2, { { 256, 3 }, { 256, 0 }, { 88, 0 } }, 2 },
        { 100, 2, { { 100, 3 } }, 2 },
        { 256, 4, { { 256, 3 } }, 2 }, // more host channels than the track has: the others pass untouched
        { 256, 1, {}, 0 },             // fewer than the plug-in needs: the block passes untouched
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.numSamples << " samples, " << c.numChannels << " channels");
        juce::MidiBuffer midi;
        for (const auto position : { 0, 300, 500 })
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), position);
        auto buffer = signal (c.numChannels, c.numSamples);
        auto expected = buffer;
        for (int ch = 0; ch < c.processedChannels; ++ch)
            expected.applyGain (ch, 0, c.numSamples, 2.0f);

        // Leaves out the calls made by earlier cases and by the fade-in.
        plugin->clearCalls();
        slot.process (buffer, midi, nullptr, false);

        const auto calls = plugin->getCalls();
        ASSERT_EQ (calls.size(), c.pieces.size());
        for (size_t i = 0; i < calls.size(); ++i)
        {
            EXPECT_EQ (calls[i].numSamples, c.pieces[i].first) << "call " << i;
            EXPECT_EQ (calls[i].numMidiEvents, c.pieces[i].second) << "call " << i;
            EXPECT_EQ (calls[i].numChannels, c.processedChannels) << "call " << i;
        }
        // Exact, because the gain has reached 1 and the output is then the plug-in's own.
        EXPECT_TRUE (sameAudio (buffer, expected, 0.0f));
    }
}

TEST_F (HostedSlotAudio, ExtraPluginChannelsGetSilenceAndTheirOutputIsDropped)
{
    format->addKind ("sidechained", sidechained());
    startPlaying ("sidechained", stereo, 4);
    auto* plugin = runningPlugin (slot);
    ASSERT_NE (plugin, nullptr);
    plugin->clearCalls();

    // Four host channels on a stereo track. Channels 3 and 4 carry signal, so the plug-in would
    // report a peak above zero if they were fed to its side bus, and they would change if its side
    // output were copied back.
    auto buffer = signal (4, blockSize);
    auto expected = buffer;
    expected.applyGain (0, 0, blockSize, 2.0f);
    expected.applyGain (1, 0, blockSize, 2.0f);
    process (slot, buffer);

    const auto calls = plugin->getCalls();
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].numChannels, 4);
    EXPECT_EQ (calls[0].extraInputPeak, 0.0f) << "the plug-in's channels 3 and 4 receive silence";
    EXPECT_TRUE (sameAudio (buffer, expected, 0.0f)) << "the host's channels 3 and 4 pass untouched";
}

TEST_F (HostedSlotAudio, OnAWideTrackThePluginRunsOnItsOwnBufferAndTheChannelsPastThirtyOnePassUntouched)
{
    const auto wide = juce::AudioChannelSet::discreteChannels (32);
    auto kind = stereoEffect ("Wide", 2.0f);
    kind.inputs = { { "Input", wide } };
    kind.outputs = { { "Output", wide } };
    kind.supports = [wide] (const Layout& l) { return l.getMainInputChannelSet() == wide && l.getMainOutputChannelSet() == wide; };
    format->addKind ("wide", kind);
    startPlaying ("wide", wide, 32);
    auto* plugin = runningPlugin (slot);
    ASSERT_NE (plugin, nullptr);
    plugin->clearCalls();

    auto buffer = signal (32, blockSize);
    auto expected = buffer;
    // The plug-in is given all 32 channels, but indices 0 to 30 are the ones that come back
    // doubled. Index 31 must still hold the input.
    for (int c = 0; c < 31; ++c)
        expected.applyGain (c, 0, blockSize, 2.0f);
    process (slot, buffer);

    ASSERT_EQ (plugin->getNumCalls(), 1);
    EXPECT_EQ (plugin->getCall (0).numChannels, 32);
    EXPECT_TRUE (sameAudio (buffer, expected, 0.0f));
}

TEST_F (HostedSlotAudio, AnEmptySlotAndABusySlotPassAudioUntouched)
{
    slot.prepare (sampleRate, blockSize, stereo);
    auto buffer = signal (2, blockSize);
    const auto input = buffer;
    process (slot, buffer);
    EXPECT_TRUE (sameAudio (buffer, input, 0.0f));
    EXPECT_EQ (slot.publishedGain.load(), 0.0f);

    // The buffer went through the empty slot unchanged, so it still holds the test signal for the
    // next part.
    startPlayingA();
    auto* plugin = runningPlugin (slot);
    ASSERT_NE (plugin, nullptr);
    const auto calls = plugin->getNumCalls();
    {
        // The lock is held by the same thread that calls process(). A JUCE SpinLock can't be taken
        // twice, so a process() that waited for it would hang here; it has to give up at once and
        // leave the block alone.
        const juce::SpinLock::ScopedLockType busy (slot.audioLock);
        process (slot, buffer);
    }
    EXPECT_TRUE (sameAudio (buffer, input, 0.0f));
    EXPECT_EQ (plugin->getNumCalls(), calls);
    // The skipped block was heard dry, so the gain drops to 0 with it. Going on at full gain in
    // the next block would jump from the dry signal straight to the doubled one.
    EXPECT_EQ (slot.publishedGain.load(), 0.0f);

    // The next block fades in again from the dry signal.
    Crossfade fade;
    auto next = signal (2, blockSize, blockSize);
    const auto expected = fade.expect (next, 2.0f, 1.0f);
    process (slot, next);
    EXPECT_TRUE (sameAudio (next, expected));
}

TEST_F (HostedSlotAudio, ALatencyChangeRebuildsTheDelay)
{
    format->addKind ("shifting", stereoEffect ("Shifting", 1.0f));
    slot.prepare (sampleRate, blockSize, stereo);
    slot.load (describe ("shifting"));
    ASSERT_TRUE (settle (slot));
    auto* plugin = runningPlugin (slot);
    ASSERT_NE (plugin, nullptr);
    const CapturedLog log;
    int changes = 0;
    slot.onChange = [&] { ++changes; };

    // The plug-in reports its new latency to its listeners, and the slot takes it up through the
    // message loop, which is why the test has to run the loop before looking.
    plugin->setLatencySamples (64);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.latencySamples.load() == 64; }));
    EXPECT_EQ (slot.getCurrentEngine()->latency, 64);
    // The delay holds the latency plus one prepared block, here 64 + 256 = 320 samples.
    EXPECT_EQ (slot.getCurrentEngine()->delayRing.getNumSamples(), 64 + blockSize);

    // News without a change changes nothing.
    plugin->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true));
    drainMessageQueue();
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (log.count ("INFO ", "Hosted plugin latency changed to 64 samples"), 1) << log.lines().joinIntoString ("\n");

    // The dry path now runs 64 samples late.
    slot.setBypassed (true);
    // Nothing has been played yet, so the gain is still 0 and bypass keeps it there: the whole
    // block is the dry path, with 64 samples of silence from the rebuilt delay at its start.
    auto buffer = signal (2, blockSize);
    process (slot, buffer);
    // Built again because process() has overwritten the first copy.
    const auto input = signal (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (buffer.getSample (c, i), i < 64 ? 0.0f : input.getSample (c, i - 64)) << "channel " << c << " sample " << i;
}

TEST_F (HostedSlotAudio, TheAudioThreadAllocatesNothing)
{
    format->addKind ("late", stereoEffect ("Late", 2.0f, 64));
    format->addKind ("sidechained", sidechained());

    struct Case
    {
        const char* what;
        const char* identifier;
        int numSamples, numChannels;
        bool bypassBeforeCounting;
    };
    // Each case takes another path: the plug-in at full gain, a fade that ends inside the counted
    // blocks, the delayed dry path, a block split into two pieces of 256, and a plug-in with a
    // buffer of its own.
    for (const auto& c : { Case { "steady", "a", blockSize, 2, false }, Case { "fading", "a", blockSize, 2, true },
                           Case { "bypassed with latency", "late", blockSize, 2, true }, Case { "a double block", "late", 2 * blockSize, 2, false },
                           Case { "wide", "sidechained", blockSize, 4, false } })
    {
        SCOPED_TRACE (c.what);
        HostedSlot counted (formats);
        counted.prepare (sampleRate, blockSize, stereo);
        counted.load (describe (c.identifier));
        ASSERT_TRUE (settle (counted));
        auto buffer = signal (c.numChannels, c.numSamples);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), c.numSamples - 1);
        // These three blocks finish the fade-in, 768 samples against 480, and use up any
        // allocation made on first use, so that the count covers normal running.
        for (int b = 0; b < 3; ++b)
            counted.process (buffer, midi, nullptr, false);
        // Set after the fade-in, so the counted blocks hold a whole fade-out and then 288 samples
        // with the plug-in faded out.
        if (c.bypassBeforeCounting)
            counted.setBypassed (true);

        // Created after the buffers, the MIDI and the slot are ready, as their own allocations
        // would be counted too.
        const ScopedAllocationCounter allocations;
        for (int b = 0; b < 3; ++b)
            counted.process (buffer, midi, nullptr, false);
        EXPECT_EQ (allocations.count(), 0);
    }
}

//==============================================================================
TEST_F (HostedSlotState, AMissingRestoredPluginIsSavedAgainUnchanged)
{
    // A plug-in is playing first, so the test also shows that a restore doesn't keep the old one
    // when the new one can't be made. This differs from a failed load(), which leaves the running
    // plug-in in place.
    startPlayingA();
    const CapturedLog log;
    const auto saved = savedSlot (describe ("gone"), "p1\np3", "0badf00d");

    slot.restoreState (saved);
    EXPECT_EQ (slot.status, Status::Loading);
    EXPECT_EQ (slot.id, "0badf00d");
    ASSERT_TRUE (settle (slot));

    // Missing and not Failed: the slot keeps the description, state, user parameters and id of the
    // absent plug-in. The comparison of the XML below shows that saving again on a computer
    // without the plug-in loses none of them.
    EXPECT_EQ (slot.status, Status::Missing);
    EXPECT_EQ (slot.message, "It isn't installed on this computer");
    EXPECT_TRUE (slot.bypassed);
    EXPECT_EQ (slot.getDescription()->name, "gone");
    EXPECT_EQ (slot.getCurrentEngine(), nullptr) << "the plug-in that ran before is gone";
    EXPECT_EQ (log.count ("WARN ", "Hosted plugin gone did not load: It isn't installed on this computer (No in-process plug-in is called gone)"), 1);
    EXPECT_EQ (slot.writeState().toXmlString(), saved.toXmlString());
}

TEST_F (HostedSlotState, ARestoredPluginGetsItsStateUserParametersAndId)
{
    auto kind = stereoEffect ("Knobs");
    kind.numParameters = 4;
    format->addKind ("knobs", kind);

    // The parameters are given out of order and with one the plug-in doesn't have. "p3" and "p1"
    // become the indices 3 and 1, "unknown" is dropped, and the set writes them back sorted as
    // "p1" and "p3".
    slot.restoreState (savedSlot (describe ("knobs"), "p3\np1\nunknown", "0badf00d"));
    ASSERT_TRUE (settle (slot));

    EXPECT_EQ (slot.status, Status::Ready);
    auto* plugin = runningPlugin (slot);
    ASSERT_NE (plugin, nullptr);
    // Exactly once; restoring a second time could undo what had been changed in between.
    EXPECT_EQ (plugin->getNumStatesRestored(), 1);
    EXPECT_EQ (plugin->state.toString(), "settings");
    EXPECT_EQ (slot.userParams, (std::set<int> { 1, 3 }));
    EXPECT_EQ (slot.id, "0badf00d");
    EXPECT_TRUE (slot.bypassed);
    EXPECT_EQ (slot.writeState().toXmlString(), savedSlot (describe ("knobs"), "p1\np3", "0badf00d").toXmlString());
}

TEST_F (HostedSlotState, ARestoredChildWithoutIdGetsAFreshOne)
{
    slot.restoreState (savedSlot (describe ("gone"), "", {}));
    // The new id is there before the load has finished and must survive a plug-in that turns out
    // to be missing.
    EXPECT_TRUE (isSlotId (slot.id)) << slot.id;
    ASSERT_TRUE (settle (slot));
    EXPECT_EQ (slot.writeState()["id"].toString(), slot.id);
}

TEST_F (HostedSlotState, AChildWithoutAPluginEmptiesTheSlot)
{
    slot.load (describe ("a"));
    ASSERT_TRUE (settle (slot));
    juce::ValueTree child ("HostedSlot");
    // A bypass without a plug-in, so that the check further down can tell a cleared flag from a
    // copied one.
    child.setProperty ("bypassed", true, nullptr);

    slot.restoreState (child);
    ASSERT_TRUE (settle (slot));
    EXPECT_EQ (slot.status, Status::Empty);
    EXPECT_FALSE (slot.isOccupied());
    EXPECT_EQ (slot.getCurrentEngine(), nullptr);
    EXPECT_EQ (format->getNumLive(), 0);
    EXPECT_EQ (slot.id, "");
    EXPECT_FALSE (slot.bypassed) << "emptying the slot clears its bypass too";
    EXPECT_FALSE (slot.stateDirty);
    EXPECT_EQ (slot.writeState().toXmlString(), juce::ValueTree ("HostedSlot").setProperty ("bypassed", false, nullptr).toXmlString());
}

//==============================================================================
// For ThreadSanitizer: the audio thread plays on while the message thread replaces, bypasses,
// removes the plug-in and changes its latency.
TEST_F (HostedSlotThreads, TheAudioThreadPlaysThroughEveryChangeOfThePlugin)
{
    slot.prepare (sampleRate, blockSize, stereo);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // The thread uses the slot and both atomics by reference, so it must be joined before the test
    // returns. From here to the join the checks are EXPECT and never ASSERT: an early return would
    // destroy a joinable std::thread, which ends the whole program.
    std::thread audio ([&] {
        auto buffer = signal (2, blockSize);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            slot.process (buffer, midi, nullptr, false);
            ++blocks;
            std::this_thread::yield();
        }
    });
    const auto playFor = [&] (int numBlocks) {
        // Waits while running the message loop, so swaps and latency news go on during playback. A
        // block already under way counts as the first, so asking for 4 ensures at least 3 that
        // began after the call.
        const auto until = blocks.load() + numBlocks;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return blocks.load() >= until; }, 20000));
    };

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        slot.load (describe (round % 2 == 0 ? "a" : "b"));
        EXPECT_TRUE (settle (slot, 20000));
        playFor (4);
        slot.setBypassed (true);
        playFor (2);
        slot.setBypassed (false);
        playFor (2);
        // Each round asks for a different latency, 16, 32, 48 and 64, so the wait below can't be
        // met by the value of an earlier round.
        if (auto* plugin = runningPlugin (slot))
            plugin->setLatencySamples (16 * (round + 1));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return slot.latencySamples.load() == 16 * (round + 1); }, 20000));
        playFor (2);
    }
    // The audio thread is still running, so the fade-out that the swap waits for can take place.
    slot.unload();
    EXPECT_TRUE (settle (slot, 20000));
    playFor (2);

    stop.store (true);
    audio.join();
    EXPECT_EQ (slot.getCurrentEngine(), nullptr);
    EXPECT_EQ (format->getNumLive(), 0);
}

TEST_F (HostedSlotThreads, TheHostPreparesFromItsOwnThreadWhilePluginsLoad)
{
    std::atomic<bool> stop { false };
    std::thread host ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            // Switches both rate and block size on each pass, from a thread that isn't the message
            // thread, so prepares fall at any point of a creation or swap. The layout stays
            // stereo, which both plug-ins accept.
            slot.prepare (i % 2 == 0 ? 48000.0 : 44100.0, i % 2 == 0 ? 256 : 512, stereo);
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE (round);
        // Whatever settings a creation started with, the plug-in that was asked for must be the
        // one saved, and at the end one instance of the six may be alive.
        slot.load (describe (round % 2 == 0 ? "a" : "b"));
        EXPECT_TRUE (settle (slot, 20000));
        EXPECT_EQ (slot.writeState().getChildWithName ("PLUGIN")["name"].toString(), round % 2 == 0 ? "A" : "B");
    }

    stop.store (true);
    host.join();
    EXPECT_EQ (slot.status, Status::Ready);
    EXPECT_EQ (format->getNumLive(), 1);
}

//==============================================================================
namespace
{
    // Takes the first type found in the bundle. If there is none, it returns a description with an
    // empty name, which loadBundle reports.
    juce::PluginDescription describeBundle (const char* bundle)
    {
        juce::VST3PluginFormat vst3;
        juce::OwnedArray<juce::PluginDescription> found;
        vst3.findAllTypesForFile (found, bundle);
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    int parameterIndex (const HostedSlot& slot, const juce::String& name)
    {
        // Needs a loaded plug-in, since the engine isn't checked. Names are compared after a cut
        // at 64 characters, and -1 means that no parameter has this name.
        const auto& parameters = slot.getCurrentEngine()->instance->getParameters();
        for (int i = 0; i < parameters.size(); ++i)
            if (parameters[i]->getName (64) == name)
                return i;
        return -1;
    }

    float peak (const juce::AudioBuffer<float>& buffer)
    {
        auto level = 0.0f;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            level = juce::jmax (level, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
        return level;
    }

    // Loading a VST3 takes a while under the sanitizers.
    constexpr int loadTimeout = 60000;

    class HostedSlotPlugins : public SlotTest
    {
    protected:
        // Adds the real VST3 format beside the in-process one. The manager owns it.
        HostedSlotPlugins() { formats.addFormat (new juce::VST3PluginFormat()); }

        bool loadBundle (const char* bundle)
        {
            const auto description = describeBundle (bundle);
            // EXPECT, because the ASSERT macros can't be used in a function that returns a value.
            EXPECT_TRUE (description.name.isNotEmpty()) << bundle;
            slot.prepare (sampleRate, blockSize, stereo);
            slot.load (description);
            // True means that loading has ended, not that it worked; the tests check the status
            // for that.
            return settle (slot, loadTimeout);
        }

        // A block of the test signal through the slot; the output's peak.
        float playBlock (juce::MidiBuffer midi = {})
        {
            // The same 256 samples every time. They cover 12.8 radians, more than two periods of
            // the sine, so the input's peak is close to 0.5 and a change in the result comes from
            // the plug-in or the fade.
            auto buffer = signal (2, blockSize);
            slot.process (buffer, midi, nullptr, false);
            return peak (buffer);
        }
    };
} // namespace

TEST_F (HostedSlotPlugins, TestGainPlaysAndReportsItsLatency)
{
    ASSERT_TRUE (loadBundle (MXO_TEST_PLUGIN_GAIN));
    ASSERT_EQ (slot.status, Status::Ready) << slot.message;
    // Three blocks finish the fade-in before the level is measured.
    for (int b = 0; b < 3; ++b)
        playBlock();
    EXPECT_NEAR (playBlock(), 0.5f, 0.002f) << "at 0 dB the level stays";

    const auto gain = parameterIndex (slot, "Gain");
    ASSERT_GE (gain, 0);
    // The host passes values from 0 to 1. With a range of 48 dB starting at -24 dB, -6 dB is 18 /
    // 48 = 0.375. The exact factor is about 0.501, so the peak is near 0.2506, inside the
    // allowance. The next block's level is ignored, as the change may take hold within it.
    slot.setParameter (gain, (-6.0f + 24.0f) / 48.0f);
    playBlock();
    EXPECT_NEAR (playBlock(), 0.25f, 0.002f) << "-6 dB halves the level";

    const auto latency = parameterIndex (slot, "Latency");
    ASSERT_GE (latency, 0);
    // 64 samples out of 4096 is 0.015625. The block after it lets the plug-in see the value; the
    // new latency then reaches the slot through the message loop.
    slot.setParameter (latency, 64.0f / 4096.0f);
    playBlock();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return slot.latencySamples.load() == 64; }, 10000)) << slot.latencySamples.load();
}

TEST_F (HostedSlotPlugins, TestPluginsThatDoNotFitSayWhy)
{
    struct Case
    {
        const char* bundle;
        const char* message;
    };
    // All cases use the fixture's one slot. Each load leaves it without a plug-in, so the next
    // failure also ends as Failed and not as Ready with an older plug-in.
    for (const auto& c : { Case { MXO_TEST_PLUGIN_MONO, "Test Mono: It doesn't run on a stereo track" },
                           Case { MXO_TEST_PLUGIN_METER, "Test Meter: It has no audio output" },
                           Case { MXO_TEST_PLUGIN_QUAD, "Test Quad: It doesn't run on a stereo track" } })
    {
        SCOPED_TRACE (c.bundle);
        ASSERT_TRUE (loadBundle (c.bundle));
        EXPECT_EQ (slot.status, Status::Failed);
        EXPECT_EQ (slot.message, c.message);
    }
}

TEST_F (HostedSlotPlugins, TestSynthLoadsWithoutInputAndPlaysANote)
{
    ASSERT_TRUE (loadBundle (MXO_TEST_PLUGIN_SYNTH));
    ASSERT_EQ (slot.status, Status::Ready) << slot.message;
    EXPECT_EQ (slot.getCurrentEngine()->instance->getMainBusNumInputChannels(), 0);

    // The note starts in the first block and is held. The first two blocks cover the fade-in, so
    // from the third on the dry input is out of the mix.
    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
    playBlock (noteOn);
    playBlock();
    // Two bounds on two successive blocks: above 0.2 shows that the note sounds, and below 0.2501
    // rules out the input, whose peak would be near 0.5.
    EXPECT_GT (playBlock(), 0.2f) << "the synth's note, not the input's 0.5 sine";
    EXPECT_LT (playBlock(), 0.2501f);
}

} // namespace mxo::test
