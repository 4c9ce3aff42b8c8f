// Brevant Fenlo MIDI's saved state: what a project keeps of it, what a restore takes back, and
// what it refuses.
#include "FenloMidiProcessor.h"

#include <mxo_core/support/Identity.h>

#include "FakeVorta.h"
#include "MessageLoop.h"
#include "StateChunkBytes.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using mxo::test::runMessageLoopFor;
using mxo::test::runMessageLoopUntil;

// These ids set the order in which valuesOf reads, and
// TheChunkIsJucesXmlWithTheParametersAndTheIdentityOnOneLine compares them with the ids found in a
// chunk. A parameter added to the saved state has to be added here too, or that test fails.
const char* const noteIds[] = { "transpose", "velocityScale", "velocityOffset", "velocityCompression",
                                "velocityHumanise", "quantise", "quantiseStrength", "bypass" };

// Takes the value in the parameter's own units, such as -7 for transpose, and converts it because
// setValueNotifyingHost expects 0 to 1. The assertion for an unknown id leaves only this helper;
// the calling test runs on.
void setNatural (FenloMidiProcessor& p, const juce::String& id, float natural)
{
    auto* parameter = p.getParameterState().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (natural));
}

std::vector<float> valuesOf (FenloMidiProcessor& p)
{
    std::vector<float> values;
    // The raw values are in natural units. The pointer is read without a check, so each entry of
    // noteIds has to name an existing parameter.
    for (const auto* id : noteIds)
        values.push_back (p.getParameterState().getRawParameterValue (id)->load());
    return values;
}

juce::MemoryBlock stateOf (FenloMidiProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** The XML text of a state's bytes, without its declaration. */
juce::String bodyOf (const juce::MemoryBlock& chunk)
{
    const auto* bytes = static_cast<const char*> (chunk.getData());
    // The text's length is stored little-endian at bytes 4 to 7, after a four-byte magic number,
    // and the text starts at byte 8. The caller must pass a complete chunk, as nothing here checks
    // its size.
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    // Everything up to the first "?>" goes, so callers put the declaration back in front when they
    // build a changed chunk.
    return juce::String::fromUTF8 (bytes + 8, length).fromFirstOccurrenceOf ("?>", false, false);
}

const juce::String declaration { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" };

/** A state's bytes for an XML text, as JUCE writes them. */
juce::MemoryBlock chunkOf (const juce::String& xml)
{
    return mxo::test::chunkAround (xml.toStdString());
}

struct Identity
{
    juce::String fenloId, boundVortaId, label, role;
    // The defaulted comparison covers all four strings, so a field added here is compared in the
    // tests without further work.
    bool operator== (const Identity&) const = default;
};

Identity identityOf (FenloMidiProcessor& p)
{
    auto& host = p.getHost();
    return { host.getFenloId(), host.getBoundVortaId(), host.getLabel(), host.getRole() };
}

/** An instance whose every note parameter, bypass and identity differs from a new one's. */
void changeEverything (FenloMidiProcessor& p)
{
    // The Fenlo id is not set in this helper: each instance brings its own, and the other three
    // identity fields are set below.
    setNatural (p, "transpose", -7.0f);
    setNatural (p, "velocityScale", 1.37f);
    setNatural (p, "velocityOffset", 12.0f);
    setNatural (p, "velocityCompression", 0.25f);
    setNatural (p, "velocityHumanise", 0.6f);
    setNatural (p, "quantise", 2.0f);
    setNatural (p, "quantiseStrength", 0.4f);
    setNatural (p, "bypass", 1.0f);
    p.getHost().setBoundVortaId (mxo::newIdentity());
    p.getHost().setLabel ("Arp lead");
    p.getHost().setRole ("keys");
}

class FenloMidiStateTest : public mxo::test::AppSupportTest
{
};
} // namespace

TEST_F (FenloMidiStateTest, ARestoredInstanceIsTheSavedOneAndSavesTheSameBytes)
{
    FenloMidiProcessor saved;
    changeEverything (saved);
    const auto chunk = stateOf (saved);

    FenloMidiProcessor restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize()); // hosts restore twice
    EXPECT_EQ (valuesOf (restored), valuesOf (saved));
    EXPECT_EQ (identityOf (restored), identityOf (saved));
    // After a restore the values last reported already equal the current ones, so the restored
    // settings do not count as a change still to be sent.
    EXPECT_EQ (restored.getLastReported(), restored.getNotePointers().read());

    // Saving again has to give identical bytes, which also pins the order of the parameters and
    // the spelling of their values, not only what they mean.
    const auto again = stateOf (restored);
    EXPECT_EQ (again, chunk) << again.toString() << "\n" << chunk.toString();
}

TEST_F (FenloMidiStateTest, TheChunkIsJucesXmlWithTheParametersAndTheIdentityOnOneLine)
{
    FenloMidiProcessor p;
    // The quotes in the label make the identity pass through two escapings, JSON's and then XML's.
    p.getHost().setLabel ("Bass \"line\"");
    const auto chunk = stateOf (p);
    // Eight header bytes and the final zero make nine. Without this check the unsigned subtraction
    // below could wrap round on a shorter chunk.
    ASSERT_GT (chunk.getSize(), 9u);

    const auto* bytes = static_cast<const char*> (chunk.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    ASSERT_EQ (length, chunk.getSize() - 9); // the text, then one zero byte
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);
    const auto text = juce::String::fromUTF8 (bytes + 8, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << text;

    const auto root = juce::ValueTree::fromXml (text);
    EXPECT_EQ (root.getType().toString(), "MixoraFenloMidi");
    // A property read from XML arrives as text, hence the comparison with a string.
    EXPECT_EQ (root.getProperty ("version").toString(), "1");
    ASSERT_EQ (root.getNumChildren(), 2);
    const auto parameters = root.getChild (0);
    EXPECT_EQ (parameters.getType().toString(), "PARAMETERS");
    juce::StringArray ids;
    for (const auto& param : parameters)
        ids.add (param["id"].toString());
    // Both lists are sorted, so the check is on which parameters are saved and not on their order
    // in the tree.
    ids.sort (false);
    juce::StringArray expected (noteIds, (int) std::size (noteIds));
    expected.sort (false);
    EXPECT_EQ (ids, expected);

    const auto fenlo = root.getChild (1);
    EXPECT_EQ (fenlo.getType().toString(), "Fenlo");
    const auto host = fenlo["host"].toString();
    EXPECT_FALSE (host.containsAnyOf ("\r\n"));
    // The identity is one JSON object in a single attribute, compared as exact text: key order,
    // spacing and the backslash before each quote all count. A missing binding or role is stored
    // as an empty string, not left out.
    EXPECT_EQ (host, "{\"fenloId\": \"" + p.getHost().getFenloId() + "\", \"boundVortaId\": \"\", \"label\": \"Bass \\\"line\\\"\", \"role\": \"\"}");
}

TEST_F (FenloMidiStateTest, AnythingButItsOwnStateChangesNothing)
{
    FenloMidiProcessor p;
    changeEverything (p);
    const auto before = stateOf (p);
    const auto values = valuesOf (p);
    const auto identity = identityOf (p);

    // Renames the root in its opening and closing tags and leaves the rest alone, so the root's
    // name is the only reason left to refuse these chunks.
    const auto otherVariant = [&] (const char* root) { return chunkOf (declaration + bodyOf (before).replace ("MixoraFenloMidi", root)); };
    // The cases run from no data at all, through a bare eight bytes and damaged headers, to
    // well-formed XML under a foreign root. Clearing bytes 4 and 5 gives a length of 0 only while
    // the text is shorter than 65536 bytes, because the upper two bytes are then already 0.
    const juce::MemoryBlock cases[] = {
        {},
        juce::MemoryBlock ("12345678", 8),
        mxo::test::withByte (before, 0, 'X'),                            // wrong magic
        mxo::test::withByte (mxo::test::withByte (before, 4, 0), 5, 0),  // a stored length of 0 (small states)
        chunkOf ("not xml at all"),
        otherVariant ("MixoraFenlo"),
        otherVariant ("BrevantFenloInstrument"),
        chunkOf ("<VST3PluginState/>"),
    };

    // Two targets are needed. The renamed chunks carry p's own values, so taking them by mistake
    // would not show on p but would on this new instance; a fall back to the defaults would show
    // on p.
    FenloMidiProcessor fresh;
    const auto freshValues = valuesOf (fresh);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        for (auto* target : { &p, &fresh })
            target->setStateInformation (cases[i].getData(), (int) cases[i].getSize());
        EXPECT_EQ (valuesOf (p), values) << i;
        EXPECT_EQ (identityOf (p), identity) << i;
        EXPECT_EQ (valuesOf (fresh), freshValues) << i;
        EXPECT_EQ (fresh.getLastReported(), fresh.getNotePointers().read()) << i;
    }
    EXPECT_EQ (stateOf (p), before);
}

TEST_F (FenloMidiStateTest, AStateWithoutItsIdentityOrWithABadOneRestoresWhatItHas)
{
    FenloMidiProcessor saved;
    changeEverything (saved);
    const auto text = bodyOf (stateOf (saved));

    {
        FenloMidiProcessor p;
        const auto identity = identityOf (p);
        // The cut also removes the root's closing tag, so it is added again to keep the XML well
        // formed. The space in "<Fenlo " ends the tag's name.
        const auto withoutHost = chunkOf (declaration + text.upToFirstOccurrenceOf ("<Fenlo ", false, false) + "</MixoraFenloMidi>");
        p.setStateInformation (withoutHost.getData(), (int) withoutHost.getSize());
        EXPECT_EQ (valuesOf (p), valuesOf (saved));
        EXPECT_EQ (identityOf (p), identity);
    }
    {
        FenloMidiProcessor p;
        const auto id = p.getHost().getFenloId();
        const auto badId = chunkOf (declaration + text.replace (saved.getHost().getFenloId(), "not-a-uuid"));
        p.setStateInformation (badId.getData(), (int) badId.getSize());
        auto expected = identityOf (saved);
        // Only the unusable id is refused: the instance keeps the one it had, while binding, label
        // and role come from the state.
        expected.fenloId = id;
        EXPECT_EQ (identityOf (p), expected);
    }
    {
        FenloMidiProcessor p;
        const auto identity = identityOf (p);
        // Quotes inside the attribute are stored as &quot;, so the search text has to use that
        // form. The bracket breaks the JSON but not the XML around it, which is why the parameters
        // still restore.
        const auto notJson = chunkOf (declaration + text.replace ("{&quot;fenloId", "[&quot;fenloId"));
        p.setStateInformation (notJson.getData(), (int) notJson.getSize());
        EXPECT_EQ (valuesOf (p), valuesOf (saved));
        EXPECT_EQ (identityOf (p), identity);
    }
    {
        // A stored length beyond the data: read as far as the data goes.
        FenloMidiProcessor p;
        auto longer = stateOf (saved);
        // The length is read into native order, raised by 1000 and turned back to little-endian,
        // so a stored 900 becomes 1900 with no bytes added behind it.
        const auto bigger = juce::ByteOrder::swapIfBigEndian (
            juce::ByteOrder::littleEndianInt (static_cast<const char*> (longer.getData()) + 4) + 1000);
        longer.copyFrom (&bigger, 4, 4);
        p.setStateInformation (longer.getData(), (int) longer.getSize());
        EXPECT_EQ (valuesOf (p), valuesOf (saved));
        EXPECT_EQ (identityOf (p), identityOf (saved));
    }
}

TEST_F (FenloMidiStateTest, ARestoreFromTheHostsThreadTakesTheIdentityOnTheMessageThread)
{
    FenloMidiProcessor saved;
    changeEverything (saved);
    const auto chunk = stateOf (saved);

    FenloMidiProcessor p;
    // Joining at once means the call has returned before the values are read, and keeps the
    // captured chunk alive for the thread.
    std::thread ([&] { p.setStateInformation (chunk.getData(), (int) chunk.getSize()); }).join();
    EXPECT_EQ (valuesOf (p), valuesOf (saved)) << "the parameters at once";
    // The identity needs turns of the message loop, so it is waited for, while the parameters
    // above are checked before the loop has run.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return identityOf (p) == identityOf (saved); }));

    // An instance gone before its restore's job runs: the job does nothing.
    auto gone = std::make_unique<FenloMidiProcessor>();
    std::thread ([&] { gone->setStateInformation (chunk.getData(), (int) chunk.getSize()); }).join();
    gone.reset();
    // Gives a job still queued the time to run after its instance is gone. Nothing is asserted
    // here; a job that touched the dead instance could only show as a crash.
    runMessageLoopFor (50);
}

TEST_F (FenloMidiStateTest, RestoredValuesAreNotReportedAsTheUsers)
{
    juce::String text;
    {
        FenloMidiProcessor saved;
        setNatural (saved, "transpose", 4.0f);
        // Only the text outlives this block. The saving instance is gone before the FakeVorta
        // starts, so it cannot add a "state" message to the counts below.
        text = bodyOf (stateOf (saved));
    }
    // The parameters alone: a restored identity would reconnect, and a new connection reports.
    const auto parametersOnly = chunkOf (declaration + text.upToFirstOccurrenceOf ("<Fenlo ", false, false) + "</MixoraFenloMidi>");

    mxo::test::FakeVorta vorta;
    FenloMidiProcessor p;
    // The report that comes with the connection has to arrive first, so that the count stands at
    // one before the restore.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.ofType ("state").size() == 1; }));
    p.setStateInformation (parametersOnly.getData(), (int) parametersOnly.getSize());
    EXPECT_EQ (p.getNotePointers().read().transposeSemitones, 4);
    // One tick by hand and 300 ms of message loop give a wrong report the chance to appear; the
    // count has to stay at one.
    p.tick();
    runMessageLoopFor (300);
    EXPECT_EQ (vorta.ofType ("state").size(), 1);

    // Moving from the restored 4 to 5 has to produce the second message, which shows that the
    // silence before was not reporting having stopped.
    setNatural (p, "transpose", 5.0f); // reporting goes on
    EXPECT_TRUE (runMessageLoopUntil ([&] { return vorta.ofType ("state").size() == 2; }));
}
