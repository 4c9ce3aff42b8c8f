// The built VST3 bundles driven through their module interface, as a host that is not built on
// JUCE drives them: what they tell a validator, how fast an instance goes, and that nothing of
// theirs is left running once the last instance and the module are gone.
#include "Vst3Module.h"

#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace mxo::test
{
namespace
{
    struct Bundle
    {
        const char* name;
        const char* path;
    };

    const Bundle bundles[] {
        { "Fenlo", MXO_FENLO_BUNDLE },
        { "FenloInstrument", MXO_FENLO_INSTRUMENT_BUNDLE },
        { "FenloMidi", MXO_FENLO_MIDI_BUNDLE },
        { "Vorta", MXO_VORTA_BUNDLE },
    };

    std::string bundleName (const ::testing::TestParamInfo<Bundle>& info) { return info.param.name; }

    // The threads that appeared since `before` and are still there, by name.
    juce::StringArray newThreads (const std::map<int, juce::String>& before)
    {
        juce::StringArray names;
        for (const auto& [id, name] : threadsOfThisProcess())
            if (before.count (id) == 0)
                names.add (name);
        return names;
    }
} // namespace

class BundleModule : public ::testing::TestWithParam<Bundle>
{
protected:
    void SetUp() override
    {
        ::setenv ("XDG_STATE_HOME", appSupport.folder().getChildFile ("state").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override { ::unsetenv ("XDG_STATE_HOME"); }

    std::unique_ptr<Vst3Module> load()
    {
        juce::String error;
        auto module = Vst3Module::load (juce::File (GetParam().path), error);
        EXPECT_NE (module, nullptr) << error;
        return module;
    }

    std::unique_ptr<Vst3Module::Instance> instanceOf (Vst3Module& module)
    {
        juce::String error;
        auto instance = module.createInstance (error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    ScopedAppSupportDir appSupport;
};

// The catalogue of a hosting Fenlo starts the scanner from its bundle's Contents/Helpers, beside
// the folder of the bundle's binary; the Vorta and the MIDI Fenlo host nothing.
TEST_P (BundleModule, OnlyTheHostingBundlesCarryThePluginScanner)
{
    const auto scanner = juce::File (GetParam().path).getChildFile ("Contents/Helpers/Brevant Plugin Scanner");
    const auto name = juce::String (GetParam().name);
    const bool hosts = name == "Fenlo" || name == "FenloInstrument";
    EXPECT_EQ (scanner.existsAsFile(), hosts);
    if (hosts)
    {
        EXPECT_EQ (::access (scanner.getFullPathName().toRawUTF8(), X_OK), 0);
    }
}

// Steinberg's validator asks every program of every program list for its name.
TEST_P (BundleModule, ItsOneProgramHasAName)
{
    auto module = load();
    ASSERT_NE (module, nullptr);
    auto instance = instanceOf (*module);
    ASSERT_NE (instance, nullptr);

    ASSERT_EQ (instance->programCount(), 1);
    EXPECT_EQ (instance->programName (0), juce::File (GetParam().path).getFileNameWithoutExtension());
}

// A project closed and opened again in the same process: every instance goes, the module is
// exited and unloaded, and later loaded again. Nothing of the bundle may run once it is unloaded.
TEST_P (BundleModule, LeavesNoThreadBehindWhenUnloaded)
{
    const auto before = threadsOfThisProcess();

    for (int round = 0; round < 2; ++round)
    {
        auto module = load();
        ASSERT_NE (module, nullptr);
        {
            auto first = instanceOf (*module);
            auto second = instanceOf (*module);
            ASSERT_TRUE (first != nullptr && second != nullptr);
            for (auto* instance : { first.get(), second.get() })
            {
                ASSERT_TRUE (instance->activate (48000.0, 256));
                for (int block = 0; block < 20; ++block)
                    ASSERT_TRUE (instance->processBlock());
            }

            // Hosts restore twice, and into an instance that has run for a while.
            const auto state = first->saveState();
            ASSERT_GT (state.getSize(), 0u);
            ASSERT_TRUE (second->restoreState (state));
            ASSERT_TRUE (second->restoreState (state));
            for (int block = 0; block < 20; ++block)
                ASSERT_TRUE (second->processBlock());
            // Timers and connectors run for a while: a span of running, not a wait for anything.
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
        }

        // The library may stay mapped (the C++ runtime's unique symbols keep it), so what ran
        // of it must have stopped by itself.
        module->unload();

        // Threads that were told to stop may take a moment to end; none may stay.
        waitUntil ([&] { return newThreads (before).isEmpty(); }, 10000);
        EXPECT_EQ (newThreads (before).joinIntoString (", "), "") << "round " << round;
    }

    // The process lives on: what still ran of the bundle would crash it now. Nothing marks that
    // it never will, so this is a fixed span.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
}

// JUCE's wrapper on Linux destroys the processor while it holds the message manager's lock, so
// the plug-in's message thread cannot take a call from the destroying thread meanwhile.
TEST_P (BundleModule, AnInstanceGoesAtOnce)
{
    auto module = load();
    ASSERT_NE (module, nullptr);
    auto instance = instanceOf (*module);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->activate (48000.0, 256));
    ASSERT_TRUE (instance->processBlock());
    // Its timers and connector get going before it goes: a span of running, not a wait for anything.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    const auto start = std::chrono::steady_clock::now();
    instance->release();
    const auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    RecordProperty ("releaseMilliseconds", juce::String (took, 1).toStdString());
    EXPECT_LT (took, 1000.0); // a bounded wait of 5 s that can never succeed was the fault
}

INSTANTIATE_TEST_SUITE_P (Bundles, BundleModule, ::testing::ValuesIn (bundles), bundleName);

// A Vorta, a Fenlo and a Fenlo MIDI connected over one transport, then closed and unloaded as a
// host closes a project: the transports' threads (socket readers and server, the shared-memory poller) go too.
class ConnectedBundles : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        ::setenv ("XDG_STATE_HOME", appSupport.folder().getChildFile ("state").getFullPathName().toRawUTF8(), 1);
        appSupport.folder().getChildFile ("config.json").replaceWithText (juce::String ("{\"ipcPreference\": [\"") + GetParam() + "\"]}");
    }

    void TearDown() override { ::unsetenv ("XDG_STATE_HOME"); }

    juce::String vortaLog() const
    {
        return appSupport.folder().getChildFile ("state/Brevant/Vorta.log").loadFileAsString();
    }

    ScopedAppSupportDir appSupport;
};

TEST_P (ConnectedBundles, LeaveNoThreadBehindWhenUnloaded)
{
    const auto before = threadsOfThisProcess();
    juce::String error;
    auto vortaModule = Vst3Module::load (juce::File (MXO_VORTA_BUNDLE), error);
    auto fenloModule = Vst3Module::load (juce::File (MXO_FENLO_BUNDLE), error);
    auto midiModule = Vst3Module::load (juce::File (MXO_FENLO_MIDI_BUNDLE), error);
    ASSERT_TRUE (vortaModule != nullptr && fenloModule != nullptr && midiModule != nullptr) << error;
    {
        auto vorta = vortaModule->createInstance (error);
        auto fenlo = fenloModule->createInstance (error);
        auto midi = midiModule->createInstance (error);
        ASSERT_TRUE (vorta != nullptr && fenlo != nullptr && midi != nullptr) << error;
        ASSERT_TRUE (vorta->activate (48000.0, 256)); // prepared for playback: the active Vorta
        ASSERT_TRUE (fenlo->activate (48000.0, 256));
        ASSERT_TRUE (midi->activate (48000.0, 256));

        // Both Fenlos, the MIDI one too, over the transport the configuration prefers.
        const auto connected = "connected over " + juce::String (GetParam());
        const auto connections = [&] {
            int count = 0;
            for (const auto& line : juce::StringArray::fromLines (vortaLog()))
                count += line.contains (connected) ? 1 : 0;
            return count;
        };
        for (int wait = 0; wait < 500 && connections() < 2; ++wait)
        {
            ASSERT_TRUE (vorta->processBlock() && fenlo->processBlock() && midi->processBlock());
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        EXPECT_EQ (connections(), 2) << vortaLog();

        midi->release();
        fenlo->release();
        vorta->release();
    }
    midiModule->unload();
    fenloModule->unload();
    vortaModule->unload();

    waitUntil ([&] { return newThreads (before).isEmpty(); }, 10000);
    EXPECT_EQ (newThreads (before).joinIntoString (", "), "");
    // The process lives on, a fixed span: nothing marks that no code of the bundles runs any more.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
}

INSTANTIATE_TEST_SUITE_P (Transports, ConnectedBundles, ::testing::Values ("in-process", "shared-memory", "socket"),
                          [] (const auto& transport) { return juce::String (transport.param).removeCharacters ("-").toStdString(); });

} // namespace mxo::test
