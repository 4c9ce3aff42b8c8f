// Writes the seed corpora of the fuzz targets: valid messages of the current protocol version,
// valid config.json texts and shared-memory rings holding valid messages, built with the system's
// own builders, one file each; plus, named "rejected-...", inputs that once broke a reader's
// promise and must be rejected.
//
//   mxo_fuzz_seed_writer <corpus root>     (the committed corpora live in fuzz/corpus)
#include <mxo_core/planner/MixPlan.h>
#include <mxo_core/protocol/Messages.h>
#include <mxo_core/protocol/PluginReports.h>
#include <mxo_core/transport/SharedMemoryRing.h>

#include <mxo_dsp/ChainSettingsJson.h>

#include <cstdio>

using namespace mxo;
using namespace mxo::protocol;

namespace
{
constexpr const char* fenloId = "3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6b";
constexpr const char* vortaId = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

ChainSettings busyChain()
{
    ChainSettings s;
    const BandType types[] = { BandType::HighPass, BandType::LowShelf, BandType::Bell, BandType::Bell,
                               BandType::Bell, BandType::HighShelf, BandType::LowPass, BandType::Off };
    for (int i = 0; i < ChainSettings::numBands; ++i)
    {
        auto& band = s.bands[(size_t) i];
        band.type = types[i];
        band.freqHz = 40.0f * std::pow (2.0f, (float) i);
        band.gainDb = (float) (i - 4) * 1.5f;
        band.q = 0.5f + 0.25f * (float) i;
        band.slopeDbOct = i == 0 ? 24 : (i == 6 ? 18 : 12);
        band.dynamic = i == 3;
        band.thresholdDb = -24.0f;
        band.owner = i % 2 == 0 ? Owner::Ai : Owner::User;
    }
    s.compressor = { .enabled = true, .thresholdDb = -20.0f, .ratio = 4.0f, .attackMs = 5.0f, .releaseMs = 80.0f,
                     .kneeDb = 3.0f, .makeupDb = 2.0f, .mixPct = 80.0f, .owner = Owner::User };
    s.transient = { .enabled = true, .attackPct = 25.0f, .sustainPct = -10.0f, .owner = Owner::Ai };
    s.saturation = { .enabled = true, .character = SaturationCharacter::Tube, .driveDb = 9.0f, .tonePct = 20.0f, .mixPct = 50.0f,
                     .owner = Owner::Ai };
    s.width = { .enabled = true, .widthPct = 130.0f, .monoBelowHz = 120.0f, .owner = Owner::User };
    s.reverb = { .enabled = true, .decayS = 2.4f, .predelayMs = 30.0f, .sizePct = 70.0f, .dampingPct = 40.0f, .lowCutHz = 200.0f,
                 .highCutHz = 8000.0f, .mixPct = 25.0f, .owner = Owner::Ai };
    s.inputTrimDb = -3.0f;
    s.trimDb = 1.5f;
    return s.sanitised();
}

MidiSettings notes()
{
    return { 7, 1.25f, -8, 0.4f, 90, 0.1f, 16, 0.75f };
}

AnalysisSnapshot measuredSnapshot()
{
    AnalysisSnapshot s;
    s.hasAudio = true;
    s.secondsAnalysed = 42.5;
    s.averagingSeconds = 3.0;
    for (int i = 0; i < 61; ++i)
    {
        s.sixthOctaveCentresHz.push_back (20.0f * std::pow (2.0f, (float) i / 6.0f));
        s.sixthOctaveLevelsDb.push_back (-3.0f - 0.4f * (float) i);
    }
    for (int i = 0; i < 31; ++i)
    {
        s.thirdOctaveCentresHz.push_back (20.0f * std::pow (2.0f, (float) i / 3.0f));
        s.thirdOctaveLevelsDb.push_back (-2.5f - 0.7f * (float) i);
    }
    s.peaks = { { 62.0f, 6.5f, 3.1f }, { 2500.0f, 4.2f, -12.4f } };
    s.loudness = { -14.2f, -12.8f, -1.3f, -17.9f, 16.6f, 0.87f, 0.31f };
    return s;
}

std::vector<HostedPluginState> hostedPlugins()
{
    HostedPluginState eq;
    eq.id = "slot-0";
    eq.name = "Pro EQ";
    eq.maker = "Acme Audio";
    eq.format = "VST3";
    eq.latency = 64;
    eq.status = "ready";
    eq.parameterCount = 120;
    eq.presets.addArray ({ "Vocal Air", "Kick Punch" });

    HostedPluginState synth;
    synth.id = "slot-1";
    synth.position = 1;
    synth.name = "Warm Pad";
    synth.maker = "Synthfolk";
    synth.format = "AudioUnit";
    synth.instrument = true;
    synth.bypassed = true;
    synth.status = "missing";
    synth.message = "The plug-in is not installed on this computer.";
    return { eq, synth };
}

std::vector<ParameterInfo> parameterDescriptions()
{
    ParameterInfo gain;
    gain.index = 0;
    gain.id = "gain";
    gain.name = "Gain";
    gain.unit = "dB";
    gain.steps = 0x7fffffff;
    gain.value = 0.5f;
    gain.text = "0.0 dB";
    gain.probe.addArray ({ "-24.0 dB", "-12.0 dB", "0.0 dB", "12.0 dB", "24.0 dB" });

    ParameterInfo mode;
    mode.index = 1;
    mode.id = "mode";
    mode.name = "Mode";
    mode.steps = 3;
    mode.discrete = true;
    mode.value = 1.0f;
    mode.text = "Tight";
    mode.choices.addArray ({ "Soft", "Medium", "Tight" });

    ParameterInfo bypass;
    bypass.index = 2;
    bypass.id = "bypass";
    bypass.name = "Bypass";
    bypass.steps = 2;
    bypass.discrete = true;
    bypass.boolean = true;
    bypass.automatable = false;
    bypass.text = "Off";
    return { gain, mode, bypass };
}

bool write (const juce::File& folder, const char* name, const juce::String& text)
{
    const auto file = folder.getChildFile (name);
    if (! folder.createDirectory() || ! file.replaceWithText (text, false, false, nullptr))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

bool writeBytes (const juce::File& folder, const char* name, const juce::MemoryBlock& bytes)
{
    const auto file = folder.getChildFile (name);
    if (! folder.createDirectory() || ! file.replaceWithData (bytes.getData(), bytes.getSize()))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

bool writeMessage (const juce::File& folder, const char* name, const juce::var& message)
{
    return write (folder, name, juce::JSON::toString (message, true));
}

bool writeMessages (const juce::File& root)
{
    const auto folder = root.getChildFile ("message_decode");
    const Hello hello { fenloId, vortaId, pluginKind::instrument, "Lead Vocal", "lead", "vocal", "0.9.0", 4242,
                        TransportKind::sharedMemory, "00112233445566778899aabbccddeeff", "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0" };
    std::vector<float> levels;
    for (int i = 0; i < spectrumLevelCount; ++i)
        levels.push_back (-60.0f + 0.37f * (float) i);

    PluginValues values { "slot-0", { { 0, 0.25f, "-12.0 dB" }, { 1, 0.5f, "Medium" } }, { 0, 3 } };
    PluginApply pluginApply { "req-7", { { "slot-0", { { 0, 0.75f }, { 4, 0.1f } }, "Vocal Air", "" } }, false, "Brighter" };

    return writeMessage (folder, "hello.json", makeHello (hello))
           && writeMessage (folder, "welcome.json", makeWelcome ({ vortaId, "Studio Host" }))
           && writeMessage (folder, "duplicateId.json", withType ("duplicateId"))
           && writeMessage (folder, "requestAnalysis.json", withType ("requestAnalysis"))
           && writeMessage (folder, "bye.json", withType ("bye"))
           && writeMessage (folder, "track.json", makeTrack ({ "Lead Vocal", "lead", "vocal" }))
           && writeMessage (folder, "state.json", makeState ({ ChangeOrigin::Vorta, "req-1", false, { busyChain(), notes() } }))
           && writeMessage (folder, "analysis.json", makeAnalysis (measuredSnapshot()))
           && writeMessage (folder, "spectrum.json", makeSpectrum (levels))
           && writeMessage (folder, "subscribeSpectrum.json", makeSubscribeSpectrum (true))
           && writeMessage (folder, "apply.json", makeApply ({ "req-2", true, "Tame the lows", { busyChain(), {} } }))
           && writeMessage (folder, "applyPlugins.json", makePluginApply (pluginApply))
           && writeMessage (folder, "endAudition.json", makeEndAudition ("req-2"))
           && writeMessage (folder, "plugins.json", makePlugins (hostedPlugins()))
           && writeMessage (folder, "pluginParameters.json", makePluginParameters ("slot-0", parameterDescriptions()))
           && writeMessage (folder, "pluginValues.json", makePluginValues (values));
}

bool writeSettings (const juce::File& root)
{
    const auto folder = root.getChildFile ("apply_reader");
    PluginApply restore { "req-9", { { "slot-0", {}, "", "req-7" }, { "slot-1", { { 2, 1.0f } }, "", "" } }, true, "" };

    return writeMessage (folder, "apply-chain.json", makeApply ({ "req-1", false, "Clearer vocal", { busyChain(), {} } }))
           && writeMessage (folder, "apply-midi.json", makeApply ({ "req-2", false, "", { {}, notes() } }))
           && writeMessage (folder, "apply-both.json", makeApply ({ "req-3", true, "Audition", { ChainSettings {}, MidiSettings {} } }))
           && writeMessage (folder, "state-vorta.json", makeState ({ ChangeOrigin::Vorta, "req-1", false, { busyChain(), {} } }))
           && writeMessage (folder, "state-user.json", makeState ({ ChangeOrigin::User, "", true, { ChainSettings {}, notes() } }))
           && writeMessage (folder, "applyPlugins.json", makePluginApply (restore));
}

bool writeChains (const juce::File& root)
{
    const auto folder = root.getChildFile ("chain_settings");
    auto bypassed = busyChain();
    bypassed.bypassed = true;

    return writeMessage (folder, "state-default.json", makeState ({ ChangeOrigin::User, "", false, { ChainSettings {}, {} } }))
           && writeMessage (folder, "apply-busy.json", makeApply ({ "req-1", false, "", { busyChain(), {} } }))
           && writeMessage (folder, "state-bypassed.json", makeState ({ ChangeOrigin::Vorta, "req-4", true, { bypassed, {} } }));
}

bool writeAnalyses (const juce::File& root)
{
    const auto folder = root.getChildFile ("analysis_snapshot");
    return writeMessage (folder, "analysis-silent.json", makeAnalysis (AnalysisSnapshot {}))
           && writeMessage (folder, "analysis-measured.json", makeAnalysis (measuredSnapshot()));
}

bool writeReports (const juce::File& root)
{
    const auto folder = root.getChildFile ("plugin_reports");
    return writeMessage (folder, "plugins.json", makePlugins (hostedPlugins()))
           && writeMessage (folder, "plugins-empty.json", makePlugins ({}))
           && writeMessage (folder, "pluginParameters.json", makePluginParameters ("slot-0", parameterDescriptions()))
           && writeMessage (folder, "pluginValues.json",
                            makePluginValues ({ "slot-1", { { 2, 1.0f, "On" }, { 7, 0.3f, "30 %" } }, { 2, 7, 11 } }));
}

bool writeConfigs (const juce::File& root)
{
    const auto folder = root.getChildFile ("app_config");
    return write (folder, "complete.json",
                  R"({"proxyUrl": "https://planner.example.com/", "proxyToken": "token-1234", "siteUrl": "https://example.com", )"
                  R"("uiDevServerUrl": "http://localhost:5173", "ipcPreference": ["socket", "shared-memory", "in-process"]})")
           && write (folder, "loopback.json",
                     R"({"proxyUrl": "http://127.0.0.1:8787", "siteUrl": "http://[::1]:8080/", "ipcPreference": ["socket"]})")
           && write (folder, "empty-object.json", "{}")
           && write (folder, "token-only.json", R"({"proxyToken": "  abc  ", "extra": [1, 2, 3]})")
           // A scheme without a host was once read as an address, trailing slash and all.
           && write (folder, "rejected-no-host.json", R"({"proxyUrl": "https://", "siteUrl": "https://example.com"})");
}
// A ring whose positions start at `start`, holding the messages as the sender writes them: the
// write and read positions, then the bytes waiting from the read position on.
juce::MemoryBlock ringHolding (std::uint32_t start, std::initializer_list<juce::var> messages)
{
    constexpr auto capacity = SharedMemoryRing::capacity;
    alignas (16) std::uint32_t control[4] {};
    std::vector<unsigned char> area (capacity);
    SharedMemoryRing ring (control, area.data());
    ring.initialise();
    control[1] = control[2] = start;
    for (const auto& m : messages)
        if (const auto bytes = encode (m))
            ring.write (bytes->getData(), bytes->getSize());

    juce::MemoryBlock seed;
    seed.append (&control[1], 4);
    seed.append (&control[2], 4);
    for (std::uint32_t p = control[2]; p != control[1]; ++p)
        seed.append (&area[p & (capacity - 1)], 1);
    return seed;
}

bool writeRings (const juce::File& root)
{
    const auto folder = root.getChildFile ("shared_memory_ring");
    const auto hello = makeHello ({ fenloId, vortaId, pluginKind::audio, "Kick", "", "kick", "0.9.0", 321, TransportKind::sharedMemory, {} });
    return writeBytes (folder, "hello-and-state.bin",
                       ringHolding (0, { hello, makeState ({ ChangeOrigin::User, "", false, { busyChain(), {} } }) }))
           && writeBytes (folder, "across-the-end-of-the-ring.bin",
                          ringHolding (SharedMemoryRing::capacity - 2, { makeWelcome ({ vortaId, "Studio Host" }), withType ("requestAnalysis") }))
           && writeBytes (folder, "across-2-to-the-32.bin", ringHolding (0xFFFFFFF0u, { makeAnalysis (measuredSnapshot()) }));
}
} // namespace

// One plan per move kind, each move with every field a move of its kind carries, and one plan of
// all of them over two tracks.
bool writePlans (const juce::File& root)
{
    const auto folder = root.getChildFile ("mix_plan");
    const std::map<MoveType, std::map<juce::String, double>> settings {
        { MoveType::EqHighPass, { { "freq_hz", 80.0 }, { "slope_db_oct", 24.0 } } },
        { MoveType::EqLowPass, { { "freq_hz", 16000.0 }, { "slope_db_oct", 12.0 } } },
        { MoveType::EqBell, { { "freq_hz", 350.0 }, { "gain_db", -3.5 }, { "q", 1.4 } } },
        { MoveType::EqLowShelf, { { "freq_hz", 120.0 }, { "gain_db", 2.0 }, { "q", 0.7 } } },
        { MoveType::EqHighShelf, { { "freq_hz", 9000.0 }, { "gain_db", 1.5 } } },
        { MoveType::EqDynamicBell, { { "freq_hz", 5000.0 }, { "gain_db", -4.0 }, { "q", 3.0 }, { "threshold_db", -28.0 } } },
        { MoveType::GainTrim, { { "gain_db", -1.5 } } },
        { MoveType::GainInput, { { "gain_db", 3.0 } } },
        { MoveType::DynCompressor, { { "threshold_db", -20.0 }, { "ratio", 3.0 }, { "attack_ms", 8.0 }, { "release_ms", 150.0 },
                                     { "knee_db", 6.0 }, { "makeup_db", 2.0 }, { "mix_pct", 80.0 } } },
        { MoveType::DynTransient, { { "attack_pct", 30.0 }, { "sustain_pct", -15.0 } } },
        { MoveType::ColorSaturation, { { "drive_db", 6.0 }, { "tone_pct", 10.0 }, { "mix_pct", 50.0 } } },
        { MoveType::StereoWidth, { { "width_pct", 130.0 }, { "mono_below_hz", 120.0 } } },
        { MoveType::SpaceReverb, { { "decay_s", 1.8 }, { "predelay_ms", 20.0 }, { "size_pct", 60.0 }, { "damping_pct", 40.0 },
                                   { "low_cut_hz", 200.0 }, { "high_cut_hz", 8000.0 }, { "mix_pct", 15.0 } } },
    };

    MixPlan all;
    all.intent = "Seat the vocal";
    all.explain = "Every kind of move once.";
    all.confidence = 0.75;
    all.targets.add (fenloId);
    all.targets.add (vortaId);

    for (int i = 0; i < numMoveTypes; ++i)
    {
        Move move;
        move.type = static_cast<MoveType> (i);
        move.trackId = i % 2 == 0 ? fenloId : vortaId;
        move.why = "Because the analysis says so";
        move.source = "practice:vocal-presence";
        if (auto found = settings.find (move.type); found != settings.end())
            move.settings = found->second;
        if (move.type == MoveType::ColorSaturation)
            move.character = SaturationCharacter::Tube;
        if (move.type == MoveType::ModuleOff)
            move.module = ModuleKind::Reverb;
        if (move.type == MoveType::PluginSet || move.type == MoveType::PluginPreset)
            move.pluginId = "7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
        if (move.type == MoveType::PluginSet)
            move.pluginSettings = { { "cutoff", 2500.0, "" }, { "mode", std::nullopt, "Vintage" } };
        if (move.type == MoveType::PluginPreset)
            move.preset = "Warm Vocal";

        MixPlan one = all;
        one.targets = { move.trackId };
        one.moves = { move };
        all.moves.push_back (move);
        const auto name = "plan-" + toString (move.type) + ".json";
        if (! write (folder, name.toRawUTF8(), juce::JSON::toString (one.toVar(), true)))
            return false;
    }
    return write (folder, "plan-every-kind.json", juce::JSON::toString (all.toVar(), true));
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }

    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const bool written = writeMessages (root) && writeSettings (root) && writeChains (root) && writeAnalyses (root)
                         && writeReports (root) && writeConfigs (root) && writeRings (root) && writePlans (root);
    return written ? 0 : 1;
}
