// Starting a request of the planner: the session snapshot of 64 tracks, each with five hosted
// plug-ins of 200 parameters, and the turn body that carries it, built on the host's message
// thread; against JUCE's JSON writer writing the same snapshot.
#include <mxo_core/planner/Conversation.h>
#include <mxo_core/planner/MappedSession.h>
#include <mxo_core/planner/TrackTools.h>

#include <LibraryDocuments.h>

#include <benchmark/benchmark.h>

namespace
{
// Together these make 64 * 5 * 200 = 64,000 parameters, so parameters dominate the size of the
// session the benchmarks work on.
constexpr int numTracks = 64;
constexpr int pluginsPerTrack = 5;
constexpr int parametersPerPlugin = 200;

// A session held in memory: the queries answer from `tracks`, and the send methods return false
// without sending, so a benchmark run reaches no plug-in.
class Registry : public mxo::SessionModel
{
public:
    std::vector<mxo::TrackState> getTracks() const override { return tracks; }

    // A linear search that returns a copy of the first track with this id, or nullopt when none
    // has it.
    std::optional<mxo::TrackState> getTrack (const juce::String& fenloId) const override
    {
        for (const auto& t : tracks)
            if (t.fenloId == fenloId)
                return t;
        return std::nullopt;
    }

    bool sendSettings (const std::map<juce::String, mxo::ChainSettings>&, bool, const juce::String&, const juce::String&) override
    {
        return false;
    }

    bool sendPluginChanges (const std::map<juce::String, std::vector<mxo::PluginChange>>&, bool, const juce::String&,
                            const juce::String&) override
    {
        return false;
    }

    void endAudition (const juce::StringArray&, const juce::String&) override {}

    std::vector<mxo::TrackState> tracks;
};

const char* const roleNames[] = { "Kick", "Snare", "Bass", "Lead Vocal", "Piano", "Pad", "Guitar", "Strings" };
const char* const pluginNames[] = { "Pro-Q 3", "Pro-C 2", "Decapitator", "ValhallaRoom", "Soothe2" };

// Every value follows from the loop indices rather than a random source, so each run measures the
// same session.
Registry sessionOf64Tracks()
{
    Registry registry;
    for (int t = 0; t < numTracks; ++t)
    {
        mxo::TrackState track;
        track.fenloId = "fenlo-" + juce::String (t);
        // Eight names times eight numbers keep all 64 track names distinct: track 10 takes name 10
        // % 8 = 2 and number 10 / 8 + 1 = 2, giving "Bass 2".
        track.trackName = juce::String (roleNames[t % 8]) + " " + juce::String (t / 8 + 1);
        track.connected = true;
        auto& analysis = track.analysis;
        analysis.hasAudio = true;
        analysis.secondsAnalysed = 12.0;
        analysis.loudness.shortTermLufs = -18.0f - (float) (t % 7);
        analysis.loudness.samplePeakDbfs = -3.5f;
        analysis.loudness.crestDb = 11.2f;
        for (int band = 0; band < 31; ++band)
        {
            // Each step is a third of an octave up from 20 Hz, so band 3 is 40 Hz and band 30, the
            // last, is 20 * 2^10 = 20480 Hz.
            analysis.thirdOctaveCentresHz.push_back (20.0f * std::pow (2.0f, (float) band / 3.0f));
            // Levels run from -30 to -42 dB. The stride of 7 makes neighbouring bands differ: on
            // track 0, bands 0, 1 and 2 get -30, -37 and -31.
            analysis.thirdOctaveLevelsDb.push_back (-30.0f - (float) ((band * 7 + t) % 13));
        }
        for (int p = 0; p < pluginsPerTrack; ++p)
        {
            mxo::HostedPluginState plugin;
            plugin.id = "p" + juce::String (p);
            plugin.position = p;
            plugin.name = pluginNames[p];
            plugin.status = "ready";
            plugin.parameterCount = parametersPerPlugin;
            for (int i = 0; i < parametersPerPlugin; ++i)
            {
                mxo::ParameterInfo parameter;
                parameter.index = i;
                parameter.id = juce::String (i);
                // Eight parameters in a row share a name, from "Band 1 Gain" for 0 to 7 up to
                // "Band 25 Gain" for 192 to 199; only index and id tell them apart.
                parameter.name = "Band " + juce::String (i / 8 + 1) + " Gain";
                parameter.unit = "dB";
                parameter.value = 0.5f;
                parameter.text = "0.0 dB";
                plugin.parameters.push_back (parameter);
            }
            track.plugins.push_back (plugin);
        }
        registry.tracks.push_back (track);
    }
    return registry;
}

// Members are initialised in the order they are declared, so registry and library must stay above
// mapped and resolver, which are built from them. The constructor body runs last: it loads the
// library and fills the scope.
struct Fixture
{
    Fixture()
    {
        // A failed load is only recorded here; SnapshotBody_Build checks the flag and skips itself
        // with an error.
        if (mxo::KnowledgeLibrary::load (mxo::libraryDocuments(), library).failed())
            loaded = false;
        for (const auto& t : registry.tracks)
            scope.trackIds.add (t.fenloId); // every track in scope: the largest snapshot a request carries
        scope.text = "Make the whole mix warmer";
    }

    Registry registry = sessionOf64Tracks();
    mxo::KnowledgeLibrary library;
    bool loaded = true;
    mxo::MappedSession mapped { registry, library };
    mxo::TrackResolver resolver { library.roles };
    mxo::RequestScope scope;
};

// Built on the first call and then shared by both benchmarks. Each calls it before its timed loop,
// so building the session is not measured.
Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// The snapshot is built once, outside the loop, so the time is that of the JSON writer alone.
void SnapshotBody_Reference (benchmark::State& state)
{
    auto& f = fixture();
    const auto snapshot = mxo::tools::sessionSnapshot (f.mapped, f.resolver, f.library, f.scope);
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::JSON::toString (snapshot, true));
}

void SnapshotBody_Build (benchmark::State& state)
{
    auto& f = fixture();
    if (! f.loaded)
    {
        state.SkipWithError ("the library does not load");
        return;
    }
    for (auto _ : state)
    {
        const auto snapshot = mxo::tools::sessionSnapshot (f.mapped, f.resolver, f.library, f.scope);
        // A new conversation each time, so no iteration starts with the messages of the one
        // before.
        mxo::Conversation conversation;
        conversation.addUserRequest (f.scope.text, {}, snapshot, {});
        // Reference-counted: the juce::var made from it below takes ownership and frees it when
        // the statement ends.
        auto* body = new juce::DynamicObject();
        body->setProperty ("conversation_id", conversation.id);
        // An empty var is written as null, so the key is still present in the body.
        body->setProperty ("prompt_version", juce::var());
        body->setProperty ("messages", conversation.messages);
        benchmark::DoNotOptimize (juce::JSON::toString (juce::var (body), true));
    }
}
} // namespace

BENCHMARK (SnapshotBody_Reference)->Name ("SnapshotBody/Reference")->Unit (benchmark::kMillisecond);
BENCHMARK (SnapshotBody_Build)->Name ("SnapshotBody/SnapshotAndTurnBodyOf64Tracks")->Unit (benchmark::kMillisecond);
