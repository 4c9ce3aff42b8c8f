#include <mxo_core/planner/TrackResolver.h>

#include "ScopedLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace mxo;

namespace
{
// The library's real role list, read as the loader reads it: aliases lower-cased and trimmed.
const std::vector<InstrumentRole>& libraryRoles()
{
    static const auto roles = []
    {
        std::vector<InstrumentRole> result;
        const auto json = juce::JSON::parse (juce::File (MXO_LIBRARY_DIR).getChildFile ("roles.json"));
        if (const auto* list = json["roles"].getArray())
        {
            for (const auto& r : *list)
            {
                InstrumentRole role { r["id"].toString(), r["display"].toString(), r["family"].toString(), {} };
                if (const auto* aliases = r["aliases"].getArray())
                    for (const auto& alias : *aliases)
                        role.aliases.add (alias.toString().toLowerCase().trim());
                result.push_back (role);
            }
        }
        return result;
    }();
    return roles;
}

TrackDescriptor track (const juce::String& id, const juce::String& label, const juce::String& name = {},
                       const juce::String& role = {})
{
    return { id, name, label, role, protocol::PluginKind::audio };
}

// "a,b ?[c,d]": the certain ids, then each group to ask about.
std::string describe (const TrackResolver::Resolution& resolution)
{
    auto text = resolution.trackIds.joinIntoString (",");
    for (const auto& group : resolution.ambiguous)
        text << (text.isEmpty() ? "" : " ") << "?[" << group.joinIntoString (",") << "]";
    return text.toStdString();
}


// Names in other scripts and accented ones, which must read the same under every locale.
void expectOtherScriptsResolve()
{
    const struct
    {
        juce::String text, expected;
    } normalised[] = {
        { juce::CharPointer_UTF8 ("\xd0\x92\xd0\x9e\xd0\x9a\xd0\x90\xd0\x9b-2"),
          juce::CharPointer_UTF8 ("\xd0\xb2\xd0\xbe\xd0\xba\xd0\xb0\xd0\xbb 2") }, // ВОКАЛ-2
        { juce::CharPointer_UTF8 ("\xc3\x89" "cho Caf\xc3\xa9!"), juce::CharPointer_UTF8 ("\xc3\xa9" "cho caf\xc3\xa9") },
        { juce::CharPointer_UTF8 ("\xe3\x83\x9c\xe3\x83\xbc\xe3\x82\xab\xe3\x83\xab (1)"),
          juce::CharPointer_UTF8 ("\xe3\x83\x9c\xe3\x83\xbc\xe3\x82\xab\xe3\x83\xab 1") }, // ボーカル (1)
        { juce::CharPointer_UTF8 ("\xce\xa6\xce\xa9\xce\x9d\xce\x97"), juce::CharPointer_UTF8 ("\xcf\x86\xcf\x89\xce\xbd\xce\xb7") }, // ΦΩΝΗ
        { juce::CharPointer_UTF8 ("\xc4\xb0STANBUL"), "istanbul" }, // İ lowers to an ASCII i
        { "KICK In", "kick in" },
    };
    for (const auto& c : normalised)
        EXPECT_EQ (TrackResolver::normalise (c.text), c.expected) << c.text;

    const TrackResolver resolver (libraryRoles());
    const std::vector<TrackDescriptor> tracks {
        track ("ru", juce::CharPointer_UTF8 ("\xd0\x92\xd0\xbe\xd0\xba\xd0\xb0\xd0\xbb")),           // Вокал
        track ("ja", {}, juce::CharPointer_UTF8 ("\xe3\x82\xae\xe3\x82\xbf\xe3\x83\xbc")),         // ギター
        track ("fr", juce::CharPointer_UTF8 ("Guitare \xc3\x89lectrique")),                          // Guitare Électrique
        track ("ch", juce::CharPointer_UTF8 ("Ch\xc5\x93ur"), "Choir"),                               // Chœur
    };

    const struct
    {
        juce::String text;
        std::string expected;
    } requests[] = {
        { juce::CharPointer_UTF8 ("\xd1\x81\xd0\xb4\xd0\xb5\xd0\xbb\xd0\xb0\xd0\xb9 \xd0\xb2\xd0\xbe\xd0\xba\xd0\xb0\xd0\xbb "
                                  "\xd1\x8f\xd1\x80\xd1\x87\xd0\xb5"), "ru" }, // сделай вокал ярче
        { juce::CharPointer_UTF8 ("\xd0\x92\xd0\x9e\xd0\x9a\xd0\x90\xd0\x9b louder"), "ru" },
        { juce::CharPointer_UTF8 ("widen the \xe3\x82\xae\xe3\x82\xbf\xe3\x83\xbc"), "ja" },
        { juce::CharPointer_UTF8 ("plus de guitare \xc3\xa9lectrique"), "fr" },
        { "plus de guitare lectrique", "" }, // the accented letter is part of the word
        { "widen the hats", "" },            // "ch" of the hi-hat is no word of "Chœur"
    };
    for (const auto& c : requests)
        EXPECT_EQ (describe (resolver.resolve (c.text, tracks)), c.expected) << c.text;

    EXPECT_EQ (resolver.effectiveRole (tracks[3]), "choir");
}
} // namespace

TEST (TrackResolver, NormaliseKeepsLowerCaseWordsAndDigits)
{
    const struct
    {
        juce::String text, expected;
    } cases[] = {
        { "Lead-Vox (2)", "lead vox 2" },
        { "hi-hat", "hi hat" },
        { "bass d.i.", "bass d i" },
        { "  Gtr\t\t1 \n", "gtr 1" },
        { "808_SUB", "808 sub" },
        { "--", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TrackResolver::normalise (c.text), c.expected) << c.text;
}

TEST (TrackResolver, ContainsPhraseMatchesWholeWordsOnly)
{
    const struct
    {
        const char* text;
        const char* phrase;
        bool expected;
    } cases[] = {
        { "boost the kick", "kick", true },
        { "boost the kicks", "kick", false },
        { "boost the kickdrum", "kick", false },
        { "the kick drum please", "kick drum", true },
        { "kick drum", "kick drum", true },
        { "kick the drum", "kick drum", false },
        { "kick", "", false },
        { "", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TrackResolver::containsPhrase (c.text, c.phrase), c.expected) << c.text << " / " << c.phrase;
}

TEST (TrackResolver, EffectiveRoleTakesAKnownRoleThenTheLabelThenTheName)
{
    const TrackResolver resolver (libraryRoles());
    const struct
    {
        TrackDescriptor track;
        const char* expected;
    } cases[] = {
        { track ("t", "Bass", {}, "lead_vocal"), "lead_vocal" },
        { track ("t", "Snr", {}, "Kick"), "snare" },         // not a role id in that case: the aliases decide
        { track ("t", {}, "Kick In", "Kick"), "kick" },
        { track ("t", "Bass"), "bass_di" },                  // "bass" of bass_di and synth_bass: the first wins
        { track ("t", "Lead Vox"), "lead_vocal" },           // "lead vox" is longer than "lead" and "vox"
        { track ("t", {}, "Kick Drum 2"), "kick" },
        { track ("t", "Vox", "Kick Drum"), "lead_vocal" },   // the label wins over a longer alias in the name
        { track ("t", "Take 3", "Snare Top"), "snare" },
        { track ("t", "Take 3", "Audio 1"), "" },
        { track ("t", {}, {}), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (resolver.effectiveRole (c.track), c.expected) << c.track.label << " / " << c.track.name;
}

TEST (TrackResolver, ResolvesNamedTracksAndRolePhrases)
{
    const TrackResolver resolver (libraryRoles());
    const std::vector<TrackDescriptor> voxes { track ("v1", "Vox 1"), track ("v2", "Vox 2") };
    const std::vector<TrackDescriptor> leads { track ("s1", {}, "Audio 1", "synth_lead"), track ("s2", {}, "Audio 2", "synth_lead"),
                                               track ("lv", {}, "Audio 3", "lead_vocal") };
    const std::vector<TrackDescriptor> twoLeads { track ("s1", {}, "Audio 1", "synth_lead"), track ("lv", {}, "Audio 3", "lead_vocal") };
    const std::vector<TrackDescriptor> guitars { track ("g1", "Gtr 1"), track ("g2", "Gtr 2") };
    const std::vector<TrackDescriptor> articles { track ("a", {}, "A"), track ("lv", "Lead Vox") };
    const std::vector<TrackDescriptor> band { track ("ga", "Rhythm Gtr"), track ("gb", "Lead Guitar"), track ("b1", "Bass DI"),
                                              track ("b2", "Synth Bass") };
    const std::vector<TrackDescriptor> nested { track ("k", "Kick"), track ("kd", "Kick Drum") };
    const std::vector<TrackDescriptor> kicks { track ("x", {}, "Audio 1", "kick"), track ("y", {}, "Audio 2", "kick") };

    const struct
    {
        const char* text;
        const std::vector<TrackDescriptor>& tracks;
        const char* expected;
    } cases[] = {
        { "brighten the vocal", voxes, "?[v1,v2]" },
        { "brighten the vocals", voxes, "v1,v2" },
        { "brighten both vocals", voxes, "v1,v2" },
        { "brighten the lead vocal", leads, "lv" },    // "lead" and "vocal" are part of "lead vocal"
        { "turn down the lead", twoLeads, "?[s1,lv]" }, // "lead" is an alias of both roles
        { "pan gtr 1 away from the guitar", guitars, "g1,g2" },
        { "make gtr 2 gtr 2 louder", guitars, "g2,g1" }, // a directly repeated name leaves one behind
        { "give a lift to the vocal", articles, "lv" }, // a single character names no track
        { "", voxes, "" },
        { "make it nicer", voxes, "" },
        { "all of it", voxes, "" },
        { "all the guitars and the bass", band, "b1,b2,ga,gb" },
        { "brighten the guitars and the bass", band, "ga,gb ?[b1,b2]" },
        { "tighten the kick drum", nested, "k,kd" },     // a name inside another named name names its track too
        { "tighten the kick and the kik", kicks, "?[x,y] ?[x,y]" }, // one question per role phrase
    };
    for (const auto& c : cases)
        EXPECT_EQ (describe (resolver.resolve (c.text, c.tracks)), c.expected) << c.text;
}

TEST (TrackResolver, ResolveAnswerPicksAmongTheOptions)
{
    const TrackResolver resolver (libraryRoles());
    const std::vector<TrackDescriptor> tracks { track ("v1", "Vox 1"), track ("g1", "Gtr 1"), track ("v2", "Vox 2"),
                                                track ("b", "Bass DI"), track ("x", {}, "A"), track ("y", {}, "B") };
    const juce::StringArray voxes { "v1", "v2" };
    const juce::StringArray mixed { "v1", "g1" };
    const juce::StringArray letters { "y", "x" };

    const struct
    {
        const char* answer;
        const juce::StringArray& options;
        const char* expected;
    } cases[] = {
        { "both of them", voxes, "v1,v2" },
        { "all", letters, "y,x" },           // the options as they were offered
        { "every one", voxes, "v1,v2" },
        { "each one", voxes, "" },
        { "vox 2", voxes, "v2" },
        { "the second one, Vox 2 please", voxes, "v2" },
        { "vox 1 and vox 2", voxes, "v1,v2" },
        { "bass di", voxes, "" },           // a track that was not offered
        { "the bass", voxes, "" },
        { "b", letters, "y" },               // a single character names an option here
        { "take a", letters, "x" },
        { "the guitar", mixed, "g1" },       // by role when no name fits
        { "the vocals", mixed, "v1" },
        { "", voxes, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (resolver.resolveAnswer (c.answer, c.options, tracks).joinIntoString (","), c.expected) << c.answer;
}

TEST (TrackResolver, WithoutRolesOnlyTrackNamesResolve)
{
    const std::vector<InstrumentRole> none;
    const TrackResolver resolver (none);
    const std::vector<TrackDescriptor> tracks { track ("k", "Kick", {}, "kick"), track ("v", "Lead Vox") };

    EXPECT_EQ (resolver.effectiveRole (tracks[0]), "");
    EXPECT_EQ (describe (resolver.resolve ("tighten the kick and the vocal", tracks)), "k");
    EXPECT_EQ (resolver.resolveAnswer ("the vocal", { "k", "v" }, tracks).joinIntoString (","), "");
}

TEST (TrackResolver, NamesInOtherScriptsResolveUnderAnyLocale)
{
    {
        SCOPED_TRACE ("default locale");
        expectOtherScriptsResolve();
    }

    mxo::test::ScopedLocale locale;
    ASSERT_TRUE (locale.set (mxo::test::decimalCommaLocale)) << "the locale de_DE.UTF-8 is missing: run scripts/install-deps.sh to generate it";
    SCOPED_TRACE ("de_DE.UTF-8");
    expectOtherScriptsResolve();
}
