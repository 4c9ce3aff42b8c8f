#include "FenloProcessor.h"

#include <mxo_dsp/ChainSettingsJson.h>

#include "FakeVorta.h"
#include "MessageBuilders.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"
#include "TestPluginDescription.h"

#include <atomic>
#include <thread>

namespace
{
using mxo::test::applyOf;
using mxo::test::runMessageLoopFor;
using mxo::test::runMessageLoopUntil;

void setNatural (FenloProcessor& p, const juce::String& id, float natural)
{
    auto* parameter = p.getParameterState().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (natural));
}

float natural (FenloProcessor& p, const juce::String& id)
{
    auto* parameter = p.getParameterState().getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

double rmsDb (const juce::AudioBuffer<float>& b, int from)
{
    double sum = 0.0;
    for (int i = from; i < b.getNumSamples(); ++i)
        sum += (double) b.getSample (0, i) * b.getSample (0, i);
    return 10.0 * std::log10 (sum / (b.getNumSamples() - from));
}

/** A Fenlo connected to a fake Vorta over the real socket transport. */
class FenloMessagingTest : public mxo::test::AppSupportTest
{
protected:
    void SetUp() override
    {
        vorta = std::make_unique<mxo::test::FakeVorta>();
        p = std::make_unique<FenloProcessor>();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return p->getHost().isConnected(); }));
        // The connect handler's full state, then the analysis.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta->ofType ("analysis").size() == 1; }));
        const auto states = vorta->ofType ("state");
        ASSERT_EQ (states.size(), 1);
        EXPECT_EQ (states[0]["origin"].toString(), "user");
        EXPECT_EQ (states[0]["requestId"].toString(), "");
        EXPECT_EQ (vorta->typesReceived().joinIntoString (","), "hello,state,analysis");
    }

    void TearDown() override
    {
        p.reset();
        vorta.reset();
    }

    /** Returns once the timer has run at least nineteen more times and the Vorta has all it
        sent meanwhile: of the next two analyses, the first may have been on its way already, the
        second goes out twenty ticks after it. */
    void runTwentyTicks()
    {
        const auto analyses = vorta->ofType ("analysis").size();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return vorta->ofType ("analysis").size() >= analyses + 2; }, 20000));
    }

    /** The states reported after the connect handler's, once the timer has run on for a while. */
    juce::Array<juce::var> statesAfterTwentyTicks()
    {
        runTwentyTicks();
        auto states = vorta->ofType ("state");
        states.remove (0); // the connect handler's
        return states;
    }

    juce::AudioBuffer<float> render (int samples)
    {
        juce::AudioBuffer<float> buffer (2, samples);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, 0.25f * std::sin (0.0712f * (float) i));
        juce::MidiBuffer midi;
        for (int start = 0; start < samples; start += 512)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, juce::jmin (512, samples - start));
            p->processBlock (block, midi);
        }
        return buffer;
    }

    std::unique_ptr<mxo::test::FakeVorta> vorta;
    std::unique_ptr<FenloProcessor> p;
};

TEST_F (FenloMessagingTest, HandEditsThatDoNotChangeTheSoundSendNothingAndOthersHandTheSectionToTheUser)
{
    setNatural (*p, "comp_ratio", 8.0f); // the compressor is off
    EXPECT_TRUE (statesAfterTwentyTicks().isEmpty());
    EXPECT_EQ (p->getOwners()[mxo::chainSection::compressor], mxo::Owner::Ai);

    setNatural (*p, "comp_on", 1.0f);
    setNatural (*p, "b3_type", 1.0f); // two edits within one tick: one state
    ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta->ofType ("state").size() == 2; }));
    const auto states = statesAfterTwentyTicks();
    ASSERT_EQ (states.size(), 1);
    EXPECT_EQ (states[0]["origin"].toString(), "user");
    EXPECT_EQ (p->getOwners()[mxo::chainSection::compressor], mxo::Owner::User);
    EXPECT_EQ (p->getOwners()[mxo::chainSection::reverb], mxo::Owner::Ai);
    EXPECT_EQ (p->getLastChange(), "Adjusted by hand");
    mxo::ChainSettings reported;
    ASSERT_TRUE (mxo::fromVar (states[0]["chain"], reported).wasOk());
    EXPECT_EQ (reported.compressor.owner, mxo::Owner::User);
    EXPECT_TRUE (reported.compressor.enabled);
}

TEST_F (FenloMessagingTest, AnApplyIsWrittenAndAnsweredInsideTheHandlerWithTheOwnersItCarries)
{
    setNatural (*p, "verb_on", 1.0f); // the user's reverb
    ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta->ofType ("state").size() == 2; }));

    auto chain = p->currentSettings();
    chain.trimDb = 6.0f;
    chain.trimOwner = mxo::Owner::Ai;
    chain.compressor.owner = mxo::Owner::User; // disabled on both sides: its owner stays
    chain.reverb.owner = mxo::Owner::Ai;       // unchanged sound: its owner stays
    auto apply = applyOf (chain, "r1");
    apply.label = "Louder";

    p->handleApply (apply);
    EXPECT_FALSE (p->isApplyPending()); // confirmed inside the handler
    EXPECT_NEAR (natural (*p, "trim"), 6.0f, 1e-4f);
    EXPECT_EQ (p->getOwners()[mxo::chainSection::compressor], mxo::Owner::Ai);
    EXPECT_EQ (p->getOwners()[mxo::chainSection::reverb], mxo::Owner::User);
    EXPECT_EQ (p->getLastChange(), "Louder");

    ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta->ofType ("state").size() == 3; }));
    const auto answer = vorta->ofType ("state")[2];
    EXPECT_EQ (answer["origin"].toString(), "vorta");
    EXPECT_EQ (answer["requestId"].toString(), "r1");
    EXPECT_TRUE (statesAfterTwentyTicks().size() == 2); // no hand edit follows

    // The same settings again: nothing written, still answered; an empty label keeps the text.
    p->handleApply (applyOf (chain, "r2"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta->ofType ("state").size() == 4; }));
    EXPECT_EQ (vorta->ofType ("state")[3]["requestId"].toString(), "r2");
    EXPECT_EQ (p->getLastChange(), "Louder");
}

TEST_F (FenloMessagingTest, AnAuditionSteersTheAudioOnlyAndEndsOnAMatchingOrEmptyRequest)
{
    if constexpr (FenloProcessor::isInstrument)
        GTEST_SKIP() << "without a hosted instrument the instrument variant is silent";
    p->prepareToPlay (48000.0, 512);
    const auto baseline = rmsDb (render (48000), 24000);

    auto chain = p->currentSettings();
    chain.trimDb = 6.0f;
    p->handleApply (applyOf (chain, "a1", true));
    chain.trimDb = -6.0f;
    p->handleApply (applyOf (chain, "a2", true)); // replaces the first
    EXPECT_TRUE (p->isAuditioning());
    EXPECT_NEAR (natural (*p, "trim"), 0.0f, 1e-6f);
    EXPECT_NEAR (rmsDb (render (48000), 24000) - baseline, -6.0, 0.05);

    // While the message thread holds the lock, the audio keeps the audition.
    {
        const auto busy = p->holdAuditionLock();
        EXPECT_NEAR (rmsDb (render (4096), 0) - baseline, -6.0, 0.05);
    }

    p->handleEndAudition ("a1");
    EXPECT_TRUE (p->isAuditioning());
    p->handleEndAudition ("");
    EXPECT_FALSE (p->isAuditioning());
    EXPECT_NEAR (rmsDb (render (48000), 24000) - baseline, 0.0, 0.05);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta->ofType ("state").size() == 4; }));
    const auto states = vorta->ofType ("state");
    EXPECT_TRUE ((bool) states[1]["auditioning"]);
    EXPECT_EQ (states[2]["requestId"].toString(), "a2");
    EXPECT_FALSE ((bool) states[3]["auditioning"]);
    mxo::ChainSettings reported;
    ASSERT_TRUE (mxo::fromVar (states[2]["chain"], reported).wasOk());
    EXPECT_EQ (reported.trimDb, 0.0f); // the parameters, not the audition
}

TEST_F (FenloMessagingTest, NoteSettingsAreWrittenOnlyByTheInstrument)
{
    mxo::protocol::Apply apply;
    apply.requestId = "n1";
    mxo::MidiSettings notes;
    notes.quantiseDivision = 12;
    notes.velocityScale = std::numeric_limits<float>::quiet_NaN();
    notes.transposeSemitones = 40;
    apply.settings.midi = notes;
    p->handleApply (apply);
    runTwentyTicks();

    if constexpr (FenloProcessor::isInstrument)
    {
        EXPECT_EQ (natural (*p, "quantise"), 0.0f);
        EXPECT_EQ (natural (*p, "velocityScale"), 1.0f);
        EXPECT_EQ (natural (*p, "transpose"), 24.0f);
        const auto states = vorta->ofType ("state");
        ASSERT_EQ (states.size(), 2);
        EXPECT_EQ (states[1]["origin"].toString(), "vorta");
        EXPECT_EQ (states[1]["requestId"].toString(), "n1");
        EXPECT_EQ ((int) states[1]["midi"]["transposeSemitones"], 24);
    }
    else
    {
        EXPECT_EQ (vorta->ofType ("state").size(), 1); // ignored with a warning
    }
}

TEST_F (FenloMessagingTest, ALostConnectionEndsTheAuditionAndTheSpectrumStream)
{
    p->getHost().onSubscribeSpectrum (true);
    p->handleApply (applyOf (p->currentSettings(), "a1", true));
    ASSERT_TRUE (p->isSpectrumSubscribed());
    ASSERT_TRUE (p->isAuditioning());

    vorta.reset();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! p->getHost().isConnected(); }));
    EXPECT_FALSE (p->isAuditioning());
    EXPECT_FALSE (p->isSpectrumSubscribed());
}

/** The Fenlo of FenloMessagingTest processing on an audio thread of its own all along, as in a
    host: the hand-offs between that thread, the message thread and the host's other threads are
    what ThreadSanitizer checks when this suite runs in its build. */
class FenloAudioThread : public FenloMessagingTest
{
protected:
    void SetUp() override
    {
        FenloMessagingTest::SetUp();
        if (HasFatalFailure())
            return;
        p->setRateAndBufferSizeDetails (48000.0, 256);
        p->prepareToPlay (48000.0, 256);
        audio = std::thread ([this] {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            for (int block = 0; ! stopAudio.load(); ++block)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (c, i, 0.25f * std::sin (0.0712f * (float) (block * 256 + i)));
                midi.clear();
                if (block % 50 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                p->processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (! std::isfinite (buffer.getSample (c, i)))
                            nonFinite.fetch_add (1);
                blocks.fetch_add (1);
                std::this_thread::yield();
            }
        });
    }

    void TearDown() override
    {
        stopAudio.store (true);
        if (audio.joinable())
            audio.join();
        if (p != nullptr)
            p->releaseResources();
        FenloMessagingTest::TearDown();
    }

    // Waits, dispatching messages, until the audio thread has processed a few more blocks, so
    // that every step below overlaps with processing.
    bool whileProcessing()
    {
        const auto from = blocks.load();
        return runMessageLoopUntil ([&] { return blocks.load() >= from + 4; });
    }

    bool answered (const juce::String& requestId)
    {
        return runMessageLoopUntil ([&] {
            for (const auto& state : vorta->ofType ("state"))
                if (state["requestId"].toString() == requestId)
                    return true;
            return false;
        });
    }

    // Runs onHost `times` times on a thread of the host's own while the message thread runs
    // onMessageThread again and again, dispatching messages between the calls, until it is done.
    static void concurrently (int times, const std::function<void()>& onHost, const std::function<void()>& onMessageThread)
    {
        std::atomic<bool> done { false };
        std::thread host ([&] {
            for (int i = 0; i < times; ++i)
                onHost();
            done.store (true);
        });
        do
        {
            onMessageThread();
            runMessageLoopFor (1);
        } while (! done.load());
        host.join();
    }

    std::thread audio;
    std::atomic<bool> stopAudio { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> nonFinite { 0 };
};

TEST_F (FenloAudioThread, AuditionsAppliesAndStatesOnEveryThreadWhileTheAudioRuns)
{
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return p->getHost().isConnected() && ! vorta->endpoints.empty(); }));
        const juce::String n (round);
        auto chain = p->currentSettings();
        chain.trimDb = -3.0f + (float) round;
        chain.compressor.enabled = round % 2 == 1;
        mxo::MidiSettings notes;
        notes.transposeSemitones = round;

        ASSERT_TRUE (vorta->sendToAll (mxo::protocol::makeApply ({ "a" + n, true, "Audition", { chain, notes } })));
        ASSERT_TRUE (answered ("a" + n));
        ASSERT_TRUE (whileProcessing());
        EXPECT_TRUE (p->isAuditioning());

        ASSERT_TRUE (vorta->sendToAll (mxo::protocol::makeEndAudition ("a" + n)));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! p->isAuditioning(); }));
        ASSERT_TRUE (whileProcessing());

        chain.trimDb += 0.5f;
        ASSERT_TRUE (vorta->sendToAll (mxo::protocol::makeApply ({ "r" + n, false, "Round " + n, { chain, notes } })));
        ASSERT_TRUE (answered ("r" + n));
        ASSERT_TRUE (whileProcessing());
        EXPECT_NEAR (natural (*p, "trim"), chain.trimDb, 1e-4f);

        // The host saves on a thread of its own while the message thread restores, then
        // restores on its own thread (the identity follows on the message thread) while the
        // message thread saves.
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        const auto save = [&] {
            juce::MemoryBlock block;
            p->getStateInformation (block);
        };
        const auto restore = [&] { p->setStateInformation (saved.getData(), (int) saved.getSize()); };
        concurrently (64, save, restore);
        concurrently (8, restore, save);
        ASSERT_TRUE (mxo::test::drainMessageQueue());
        ASSERT_TRUE (whileProcessing());
        EXPECT_NEAR (natural (*p, "trim"), chain.trimDb, 1e-4f);
        EXPECT_EQ (p->getLastChange(), "Round " + n);

        // Once settled, a save on the host's thread holds what one on the message thread does.
        juce::MemoryBlock here, there;
        p->getStateInformation (here);
        std::thread ([&] { p->getStateInformation (there); }).join();
        EXPECT_EQ (here, there);
    }

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return p->getHost().isConnected(); }));
}

TEST_F (FenloMessagingTest, AnalysisGoesOutEveryTwentyTicksAndTheSpectrumOnlyWhenItMoved)
{
    p->getHost().onSubscribeSpectrum (true);
    // After the connect handler's analysis, one on every 20th tick of the 20 Hz timer.
    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta->ofType ("analysis").size() == 3; }, 10000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 1900u); // two periods of 20 ticks of 50 ms
    EXPECT_TRUE (vorta->ofType ("spectrum").isEmpty()); // never prepared: the display never moved
}

TEST_F (FenloMessagingTest, TheSameSpectrumOrAnalysisGoesOutAsBeforeAndANewOneAsItIs)
{
    const auto text = [] (const juce::var& m) { return juce::JSON::toString (m, true); };
    const auto count = [&] (const char* type) { return vorta->ofType (type).size(); };

    // Each prepare replaces the display with the same floor, which goes out again unchanged.
    p->getHost().onSubscribeSpectrum (true);
    p->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return count ("spectrum") == 1; }));
    p->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return count ("spectrum") == 2; }));
    const auto floor = text (vorta->ofType ("spectrum")[0]);
    EXPECT_EQ (text (vorta->ofType ("spectrum")[1]), floor);

    // Audio moves the display and, once analysed, makes a snapshot of its own.
    if constexpr (FenloProcessor::isInstrument)
        return; // without a hosted instrument the instrument variant is silent
    const auto first = vorta->ofType ("analysis").getFirst();
    render (48000);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return text (vorta->ofType ("spectrum").getLast()) != floor; }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p->getTrackAnalyser().getSnapshot().hasAudio; }));
    const auto analyses = count ("analysis");
    vorta->sendToAll (mxo::protocol::withType ("requestAnalysis"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return count ("analysis") > analyses; }));
    EXPECT_TRUE (static_cast<bool> (vorta->ofType ("analysis").getLast()["analysis"]["hasAudio"]));
    EXPECT_FALSE (static_cast<bool> (first["analysis"]["hasAudio"]));
}
} // namespace

namespace
{
mxo::PluginChange pluginChange (const juce::String& id, std::vector<mxo::PluginChange::Parameter> parameters, const juce::String& preset = {})
{
    return { id, std::move (parameters), preset, {} };
}

juce::var pluginApply (const juce::String& requestId, std::vector<mxo::PluginChange> changes, bool audition)
{
    mxo::protocol::PluginApply apply;
    apply.requestId = requestId;
    apply.changes = std::move (changes);
    apply.audition = audition;
    return mxo::protocol::makePluginApply (apply);
}
} // namespace

TEST_F (FenloMessagingTest, TheVortasHostedPluginChangesAreAuditionedAppliedAndAHandEditIsTheUsers)
{
    auto& slot = *p->getSlotRack().slots[0];
    slot.presetRoots = {};
    slot.load (mxo::test::describeTestPlugin (MXO_TEST_PLUGIN_GAIN));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.getCurrentEngine() != nullptr; }, 30000)) << slot.message;
    auto& gain = *slot.getCurrentEngine()->instance->getParameters()[0];
    auto& mix = *slot.getCurrentEngine()->instance->getParameters()[1];
    const auto gainBefore = gain.getValue(), mixBefore = mix.getValue();

    // An audition moves the plug-in; the next one, naming no plug-in, puts it back.
    ASSERT_TRUE (vorta->sendToAll (pluginApply ("aud_1", { pluginChange (slot.id, { { 0, 0.2f }, { 1, 0.3f } }) }, true)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return std::abs (gain.getValue() - 0.2f) < 1e-6f; }));
    EXPECT_TRUE (slot.auditionState.has_value());
    ASSERT_TRUE (vorta->sendToAll (pluginApply ("aud_2", {}, true)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! slot.auditionState.has_value(); }));
    EXPECT_FLOAT_EQ (gain.getValue(), gainBefore);
    EXPECT_FLOAT_EQ (mix.getValue(), mixBefore);

    // "endAudition" ends a hosted audition too.
    ASSERT_TRUE (vorta->sendToAll (pluginApply ("aud_3", { pluginChange (slot.id, { { 0, 0.9f } }) }, true)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.auditionState.has_value(); }));
    ASSERT_TRUE (vorta->sendToAll (mxo::protocol::withType ("endAudition", { { "requestId", "aud_3" } })));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! slot.auditionState.has_value(); }));
    EXPECT_FLOAT_EQ (gain.getValue(), gainBefore);

    // An apply stays, and a change for a plug-in this Fenlo does not host is left alone.
    ASSERT_TRUE (vorta->sendToAll (pluginApply ("apply_1", { pluginChange ("0badc0de", { { 0, 0.1f } }), pluginChange (slot.id, { { 0, 0.7f } }) }, false)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return std::abs (gain.getValue() - 0.7f) < 1e-6f; }));
    EXPECT_FALSE (slot.auditionState.has_value());
    EXPECT_TRUE (slot.userParams.empty());

    // A hand edit in the plug-in, past its quiet time after loading, becomes the user's and tells
    // the host the Fenlo's state changed.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! mxo::HostedSlot::isBefore (juce::Time::getMillisecondCounter(), slot.quietUntilMs); }));
    const auto revision = natural (*p, "state_rev");
    mix.setValueNotifyingHost (0.5f);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.userParams.count (1) == 1; }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return natural (*p, "state_rev") != revision; }));
}
