#include <mxo_core/planner/MappedSession.h>

#include "FakeRegistry.h"

#include <gtest/gtest.h>

using namespace mxo;

namespace
{
// The registry's side, refusing sends until a test lets it answer.
struct RecordingSession : test::FakeRegistry
{
    RecordingSession() { answer = false; }
};

ParameterInfo parameter (const char* id, const char* name, const char* unit = "")
{
    ParameterInfo p;
    p.id = id;
    p.name = name;
    p.unit = unit;
    p.usefulRange = std::make_pair (1.0, 2.0); // whatever the record carried before
    return p;
}

KnowledgeLibrary libraryWithMaps()
{
    const juce::String roles = R"({"roles":[{"id":"kick"}]})", goals = R"({"goals":[{"id":"warm"}]})";
    const juce::String first = R"({"id":"maker.eq","plugin":{"names":["Neat EQ"],"makers":["Maker"]},"summary":"An equaliser.","notes":["Bands by id."],
        "parameters":[{"id":"300{i}","role":"eq.band_frequency","bands":[1,2],"useful_range":[20,20000],"unit":"Hz","note":"Centre."},
                      {"name":"Output","role":"level.output","unit":"dB"},
                      {"name":"Oversampling","role":"quality","off_limits":true}]})";
    const juce::String second = R"({"id":"other.eq","plugin":{"names":["neat eq"]},"summary":"Second.","parameters":[{"name":"Extra","role":"mix"}]})";

    KnowledgeLibrary library;
    EXPECT_TRUE (KnowledgeLibrary::load ({ { "roles.json", roles }, { "goals.json", goals }, { "a.map.json", first }, { "b.map.json", second } },
                                         library)
                     .wasOk());
    return library;
}

TrackState trackWithPlugins()
{
    HostedPluginState eq;
    eq.id = "p1";
    eq.name = " NEAT EQ ";
    eq.maker = "maker";
    eq.parameters = { parameter ("3001", "Frequency"), parameter ("x", "output", "dB (peak)"), parameter ("o", "Oversampling"),
                      parameter ("z", "Extra") };
    HostedPluginState unknown;
    unknown.id = "p2";
    unknown.name = "Something";
    unknown.parameters = { parameter ("1", "Output") };

    TrackState track;
    track.fenloId = "t1";
    track.plugins = { eq, unknown };
    return track;
}
} // namespace

TEST (MappedSession, AnnotatesHostedPluginsFromTheFirstMatchingMap)
{
    RecordingSession registry;
    registry.tracks = { trackWithPlugins() };
    const auto library = libraryWithMaps();
    MappedSession session (registry, library);

    const auto tracks = session.getTracks();
    ASSERT_EQ (tracks.size(), 1u);
    const auto& eq = tracks[0].plugins[0];
    EXPECT_EQ (eq.mapId, "maker.eq");
    EXPECT_EQ (eq.mapSummary, "An equaliser.");
    EXPECT_EQ (eq.mapNotes, juce::StringArray ("Bands by id."));

    const auto& frequency = eq.parameters[0];
    EXPECT_EQ (frequency.role, "eq.band_frequency");
    EXPECT_EQ (frequency.band, 2);
    EXPECT_EQ (frequency.usefulRange, std::make_pair (20.0, 20000.0));
    EXPECT_EQ (frequency.note, "Centre.");
    EXPECT_EQ (frequency.unit, "Hz"); // it reported none
    const auto& output = eq.parameters[1];
    EXPECT_EQ (output.role, "level.output");
    EXPECT_EQ (output.unit, "dB (peak)"); // its own stays
    EXPECT_FALSE (output.usefulRange.has_value()); // the map gives none: the old one goes
    EXPECT_TRUE (eq.parameters[2].offLimits);
    EXPECT_EQ (eq.parameters[3], registry.tracks[0].plugins[0].parameters[3]); // only the second map describes it

    EXPECT_EQ (tracks[0].plugins[1], registry.tracks[0].plugins[1]); // no map: as the registry has it
    EXPECT_TRUE (registry.tracks[0].plugins[0].mapId.isEmpty());     // the registry's records stay as they are

    ASSERT_TRUE (session.getTrack ("t1").has_value());
    EXPECT_EQ (session.getTrack ("t1")->plugins[0], eq);
    EXPECT_FALSE (session.getTrack ("t9").has_value());
}

TEST (MappedSession, WithoutMapsTheRecordsComeBackAsTheyAreAndSendingPassesThrough)
{
    RecordingSession registry;
    registry.tracks = { trackWithPlugins() };
    KnowledgeLibrary empty;
    MappedSession session (registry, empty);

    ASSERT_EQ (session.getTracks().size(), 1u);
    EXPECT_EQ (session.getTracks()[0].plugins, registry.tracks[0].plugins);

    EXPECT_FALSE (session.sendSettings ({ { "t1", {} } }, true, "aud_p1_2", "Preview"));
    registry.answer = true;
    EXPECT_TRUE (session.sendPluginChanges ({ { "t1", {} }, { "t2", {} } }, false, "apply_p1", "Apply"));
    session.endAudition ({ "t1", "t2" }, "aud_p1_2");
    EXPECT_EQ (registry.calls, juce::StringArray ({ "settings 1 1 aud_p1_2 Preview", "plugins 2 0 apply_p1 Apply", "end t1,t2 aud_p1_2" }));
}
