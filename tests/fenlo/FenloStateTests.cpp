/*
 * Saves a processor's state with getStateInformation, restores it with setStateInformation and
 * compares the result with what went in, in many places byte for byte. Saved chunks come from a
 * live processor, from small XML documents built here, or from stored fixtures. A restore either
 * takes what it can and keeps current values for the rest, or refuses the whole chunk with one
 * logged warning and changes nothing. Parameters are set during the call itself, while the
 * identity and hosted plug-ins may need the message loop to run first, so those tests wait on it.
 * The same tests serve the effect and the instrument, with FenloProcessor::isInstrument choosing
 * the expected root tag.
 */
#include "FenloProcessor.h"

#include <mxo_core/support/Identity.h>

#include "CapturedLog.h"
#include "MessageLoop.h"
#include "TestPluginDescription.h"
#include "SampleStates.h"
#include "StateChunkBytes.h"
#include "StateFixtures.h"
#include "TempAppSupport.h"

#include <string>
#include <thread>

namespace
{
using mxo::test::runMessageLoopUntil;

// Each call asks the processor for a new chunk, so the results before and after a restore can be
// compared as whole blocks. Equal blocks show that no saved field moved, including ones a test
// doesn't name.
juce::MemoryBlock saved (FenloProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Takes the value in the parameter's own units and normalises it, because setValueNotifyingHost
// expects 0 to 1. The id must exist, as the pointer is used without a check.
void setNatural (FenloProcessor& p, const juce::String& id, float natural)
{
    auto* parameter = p.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (natural));
}

// The value passes through the 0 to 1 range and back, which can cost a little precision.
// Continuous parameters are therefore compared with a tolerance and stepped ones exactly.
float natural (FenloProcessor& p, const juce::String& id)
{
    auto* parameter = p.getParameterState().getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

using mxo::test::chunkAround;
using mxo::test::chunkOf;
using mxo::test::withByte;

// The root tag tells the two variants' states apart: ownTag is the one this build accepts and
// otherTag the one it must refuse.
const juce::String ownTag = FenloProcessor::isInstrument ? "BrevantFenloInstrument" : "MixoraFenlo";
const juce::String otherTag = FenloProcessor::isInstrument ? "MixoraFenlo" : "BrevantFenloInstrument";

/** A state of this variant with the given "Fenlo" attributes (no parameters, no slots). */
juce::MemoryBlock stateWith (const juce::String& owners, const juce::String& hostJson = {})
{
    // Using ownTag gets the state past the root check, so a test sees only how the attributes are
    // read.
    return mxo::test::fenloStateWith (ownTag, owners, hostJson);
}

class FenloStateTest : public mxo::test::AppSupportTest
{
};

// Pins the layout of the saved XML: the order of the three children, the attribute names and the
// values of an untouched instance. Changing any of them affects projects that are already saved.
TEST_F (FenloStateTest, AFreshInstanceSavesSixteenAiOwnersAndFiveEmptySlots)
{
    FenloProcessor p;
    const auto block = saved (p);
    // Decoding gives null when the block isn't a valid chunk, so the pointer is asserted before
    // its first use.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), FenloProcessor::isInstrument ? "BrevantFenloInstrument" : "MixoraFenlo");
    EXPECT_EQ (xml->getIntAttribute ("version"), 1);
    ASSERT_EQ (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "PARAMETERS");
    const auto* fenlo = xml->getChildElement (1);
    EXPECT_EQ (fenlo->getTagName(), "Fenlo");
    // Sixteen copies of "ai " are trimmed, split at the spaces and joined with commas, giving
    // "ai,ai,...,ai" with sixteen tokens and no trailing comma.
    EXPECT_EQ (fenlo->getStringAttribute ("owners"), juce::StringArray::fromTokens (juce::String::repeatedString ("ai ", 16).trim(), false).joinIntoString (","));
    const auto host = juce::JSON::parse (fenlo->getStringAttribute ("host"));
    EXPECT_EQ (host["fenloId"].toString(), p.getHost().getFenloId());
    EXPECT_FALSE (fenlo->getStringAttribute ("host").containsChar ('\n'));
    const auto* rack = xml->getChildElement (2);
    EXPECT_EQ (rack->getTagName(), "SlotRack");
    ASSERT_EQ (rack->getNumChildElements(), 5);
    // An empty slot carries its bypass flag and nothing else, so it has no id attribute until a
    // plug-in is loaded.
    EXPECT_EQ (rack->getChildElement (0)->getNumAttributes(), 1);
    EXPECT_EQ (rack->getChildElement (0)->getStringAttribute ("bypassed"), "0");
}

// Covers both halves of a restore: the values arrive, and their arrival isn't mistaken for the
// user turning knobs.
TEST_F (FenloStateTest, ARestoredInstanceSavesTheSameBytesAndTakesNothingForAHandEdit)
{
    FenloProcessor first;
    // Parameters, owners, the last change and the identity are all given values here, so a field
    // lost on the way would show up in the second instance.
    setNatural (first, "trim", 4.5f);
    setNatural (first, "comp_on", 1.0f);
    first.setOwner (mxo::chainSection::bypass, mxo::Owner::User);
    first.setOwner (2, mxo::Owner::User);
    first.setLastChange ("Brighter vocals");
    first.getHost().setLabel ("Lead");
    first.getHost().setRole ("vocals");
    first.getHost().setBoundVortaId (mxo::newIdentity());
    const auto block = saved (first);
    const auto savedOwners = first.getOwners();

    FenloProcessor second;
    second.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (second.getHost().getFenloId(), first.getHost().getFenloId());
    EXPECT_EQ (second.getHost().getBoundVortaId(), first.getHost().getBoundVortaId());
    EXPECT_EQ (second.getHost().getLabel(), "Lead");
    EXPECT_EQ (second.getHost().getRole(), "vocals");
    EXPECT_NEAR (natural (second, "trim"), 4.5f, 1e-4f);
    EXPECT_EQ (second.getOwners(), savedOwners);
    EXPECT_EQ (second.getLastChange(), "Brighter vocals");
    // Equal bytes need more than equal values: attribute order and the way numbers are written
    // must also survive a restore.
    EXPECT_EQ (saved (second), block);

    // The timer runs: no hand edit is seen. A fixed span, as an unconnected instance's ticks
    // leave nothing outside to wait for.
    mxo::test::runMessageLoopFor (150);
    // If the restored values counted as a hand edit, the text or the owners could differ by now.
    // Checking only straight after the restore would miss what a later timer tick does.
    EXPECT_EQ (second.getLastChange(), "Brighter vocals");
    EXPECT_EQ (second.getOwners(), savedOwners);
}

// Owners and the host JSON are judged piece by piece: one bad token or one bad field doesn't
// discard its neighbours.
TEST_F (FenloStateTest, OwnersAreReadTokenByTokenAndOnlyAStrictIdentityIsTaken)
{
    FenloProcessor p;
    const auto id = p.getHost().getFenloId();
    // Section 5 is set to User first, so that a kept value can be told from a reset to Ai.
    p.setOwner (5, mxo::Owner::User);
    // Three tokens are given for sixteen sections, and the JSON pairs an unusable id with a usable
    // label.
    const auto block = stateWith ("user,User,user", R"({"fenloId":"not-an-id","label":"x"})");
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (p.getOwners()[0], mxo::Owner::User);
    EXPECT_EQ (p.getOwners()[1], mxo::Owner::Ai); // "User" is not "user"
    EXPECT_EQ (p.getOwners()[2], mxo::Owner::User);
    EXPECT_EQ (p.getOwners()[5], mxo::Owner::User); // beyond the tokens: kept
    EXPECT_EQ (p.getHost().getFenloId(), id);
    EXPECT_EQ (p.getHost().getLabel(), "x");

    // Sixteen "ai" tokens are followed by a seventeenth, "user", that has no section to go to. The
    // sixteen real ones also turn sections 0, 2 and 5 back from User to Ai.
    const auto seventeen = stateWith (juce::String::repeatedString ("ai,", 16) + "user");
    p.setStateInformation (seventeen.getData(), (int) seventeen.getSize());
    for (const auto owner : p.getOwners())
        EXPECT_EQ (owner, mxo::Owner::Ai);
}

// A number beyond the range is limited, one that isn't finite is ignored, and a parameter absent
// from the state stays where it was.
TEST_F (FenloStateTest, SavedValuesAreRestoredWithinTheirRangesAndMissingOnesKeepTheCurrentValue)
{
    FenloProcessor p;
    setNatural (p, "trim", 2.0f);
    const juce::String tag = FenloProcessor::isInstrument ? "BrevantFenloInstrument" : "MixoraFenlo";
    // The document is written as text so that "nan" and the huge exponent reach the reader exactly
    // as spelled.
    const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + " version=\"1\"><PARAMETERS>"
                      "<PARAM id=\"b2_type\" value=\"9000\"/><PARAM id=\"comp_ratio\" value=\"nan\"/>"
                      "<PARAM id=\"b3_freq\" value=\"1e999999999\"/><PARAM id=\"unknown\" value=\"1\"/>"
                      "</PARAMETERS></" + tag + ">";
    const auto block = chunkOf (*juce::parseXML (text));
    p.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (natural (p, "b2_type"), 5.0f);           // limited to the last type
    EXPECT_EQ (natural (p, "b3_freq"), 500.0f);         // an absurd exponent reads as infinity: kept
    EXPECT_NEAR (natural (p, "comp_ratio"), 3.0f, 1e-4f); // not a number: kept
    EXPECT_NEAR (natural (p, "trim"), 2.0f, 1e-4f);     // not saved: kept

    // The next save and restore keep exactly these values.
    const auto settings = p.currentSettings();
    // A second round trip shows that the limited and kept values are stable: saving them and
    // reading them back moves nothing.
    const auto again = saved (p);
    p.setStateInformation (again.getData(), (int) again.getSize());
    EXPECT_EQ (p.currentSettings(), settings);
    EXPECT_EQ (saved (p), again);
}

TEST_F (FenloStateTest, StatesOfTheOtherVariantOrNoStateAtAllChangeNothing)
{
    FenloProcessor p;
    setNatural (p, "trim", 3.0f);
    const auto before = saved (p);

    // This tree has a proper PARAMETERS child, so the foreign root tag is the reason to refuse it.
    juce::ValueTree other (FenloProcessor::isInstrument ? "MixoraFenlo" : "BrevantFenloInstrument");
    other.appendChild (juce::ValueTree ("PARAMETERS"), nullptr);
    const auto foreign = chunkOf (other);
    p.setStateInformation (foreign.getData(), (int) foreign.getSize());
    // sizeof counts the terminating zero as well, so 23 bytes are passed for the 22 visible
    // characters.
    const char junk[] = "definitely not a state";
    p.setStateInformation (junk, (int) sizeof (junk));
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (saved (p), before);
}

// A host may restore from a thread of its own. Parameters must be right when the call returns, but
// the identity is handed over to the message thread.
TEST_F (FenloStateTest, ARestoreFromAnotherThreadSetsParametersAtOnceAndTheIdentityOnTheMessageThread)
{
    FenloProcessor source;
    setNatural (source, "trim", -5.0f);
    const auto block = saved (source);

    FenloProcessor p;
    std::thread restorer ([&] { p.setStateInformation (block.getData(), (int) block.getSize()); });
    // Joining doesn't run the message loop, so anything the restore queued for this thread is
    // still waiting when the next lines check it. That makes the "not yet" check dependable.
    restorer.join();
    EXPECT_NEAR (natural (p, "trim"), -5.0f, 1e-4f);
    EXPECT_NE (p.getHost().getFenloId(), source.getHost().getFenloId()); // not yet
    EXPECT_TRUE (runMessageLoopUntil ([&] { return p.getHost().getFenloId() == source.getHost().getFenloId(); }));
}

// Each kind of damage has its own wording in the log, so the fault can be found from the warning
// alone, and the processor keeps its whole state.
TEST_F (FenloStateTest, ADamagedOrForeignStateIsRefusedWithOneWarningNamingTheFault)
{
    FenloProcessor source;
    setNatural (source, "trim", -5.0f);
    source.setOwner (3, mxo::Owner::User);
    source.setLastChange ("Warmer");
    const auto good = saved (source);

    const auto otherVariantState = mxo::test::withRoot (good, otherTag);

    const auto rootIs = [] (const juce::String& tag) { return "its root is \"" + tag + "\", not " + ownTag; };
    // Bytes 0 to 3 of a chunk hold the magic and bytes 4 to 7 the text length, so changing byte 0
    // spoils the first and zeroing 4 to 7 the second. Half a chunk keeps its header but promises
    // more text than follows. The last rows are intact chunks whose text or root is wrong.
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::String fault;
    } cases[] = {
        { "empty", {}, "the data is empty" },
        { "8 bytes", juce::MemoryBlock (good.getData(), 8), "the data is too short for a state chunk" },
        { "wrong magic", withByte (good, 0, 'X'), "the data is not a state chunk (wrong magic)" },
        { "zero length", withByte (withByte (withByte (withByte (good, 4, 0), 5, 0), 6, 0), 7, 0), "the stored length is zero" },
        { "truncated XML", juce::MemoryBlock (good.getData(), good.getSize() / 2), "the data ends before its stored length (truncated)" },
        { "no XML", chunkAround ("plain words"), "the text is not XML" },
        { "no UTF-8", chunkAround ("<a b=\"\xff\"/>"), "the text is not valid UTF-8" },
        { "another root", chunkAround ("<Preset gain=\"1\"/>"), rootIs ("Preset") },
        { "the other variant", otherVariantState, rootIs (otherTag) },
        { "a Vorta", chunkAround ("<MixoraVorta version=\"1\"/>"), rootIs ("MixoraVorta") },
    };

    // One processor goes through all the cases, so a change left by an earlier refusal would also
    // fail the later comparisons.
    FenloProcessor p;
    const auto before = saved (p);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new capture for each case keeps the count of one from including an earlier case's
        // warning.
        mxo::test::CapturedLog log;
        p.setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());
        EXPECT_EQ (log.count ("WARN ", "Saved state refused: " + c.fault), 1);
        EXPECT_EQ (saved (p), before);
    }
}

// Unlike a wrong root, a fault inside the attributes costs only the faulty part: the warning names
// it and the remaining values are taken.
TEST_F (FenloStateTest, AnIdentityThatIsNotJsonAndIncompleteOwnersAreNamedAndTheRestIsRestored)
{
    FenloProcessor p;
    const auto id = p.getHost().getFenloId();
    p.getHost().setLabel ("Bass");
    // Fifteen "ai," and a final "user" make exactly sixteen tokens, so the rows that use it test
    // the host text alone.
    const auto sixteen = juce::String::repeatedString ("ai,", 15) + "user";
    const auto longText = juce::String::repeatedString ("x", 60);
    // The first host text breaks off after the colon and is short enough to be quoted whole. The
    // second has 60 characters, of which the warning shows 40 and then "...". The third has valid
    // JSON but only three owners.
    const struct
    {
        juce::String owners, host;
        juce::String warning;
    } cases[] = {
        { sixteen, "{\"fenloId\": ", "Saved identity refused: the host text is not JSON: \"{\"fenloId\": \"" },
        { sixteen, longText, "Saved identity refused: the host text is not JSON: \"" + longText.substring (0, 40) + "...\"" },
        { "user,User,user", R"({"label":"Bass"})", "Saved section owners read in part: \"user,User,user\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.warning);
        mxo::test::CapturedLog log;
        const auto block = stateWith (c.owners, c.host);
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (log.count ("WARN ", c.warning), 1);
        // The first token is "ai" in the full list and "user" in the short one, which shows that
        // the owners were read in either case.
        EXPECT_EQ (p.getOwners()[0], c.owners == sixteen ? mxo::Owner::Ai : mxo::Owner::User); // the rest is taken
        EXPECT_EQ (p.getHost().getFenloId(), id);
        // In the first two cases the label is the one set before the loop; in the third the state
        // brings the same text.
        EXPECT_EQ (p.getHost().getLabel(), "Bass");
    }
}

TEST_F (FenloStateTest, StatesSavedByEarlierBuildsSaveAgainByteForByte)
{
    const auto fixtures = mxo::test::stateFixtures (FenloProcessor::isInstrument ? "fenlo-instrument-" : "fenlo-effect-");
    // Without this count a missing fixture folder would leave the loop empty and the test would
    // pass without checking anything.
    ASSERT_EQ (fixtures.size(), 2u);
    for (const auto& [name, bytes] : fixtures)
    {
        // Each fixture gets a new processor, so a value missing from one can't be filled in by the
        // one before.
        FenloProcessor p;
        p.setStateInformation (bytes.getData(), (int) bytes.getSize());
        EXPECT_EQ (saved (p), bytes) << name;
    }
}

} // namespace

TEST_F (FenloStateTest, AHostedPluginComesBackWithItsStateAndIdAndAMissingOneIsSavedAgainUnchanged)
{
    juce::MemoryBlock block;
    juce::String id;
    {
        // The first processor is gone before the second is made, so the plug-in, its gain and its
        // id can come back only through the block.
        FenloProcessor p;
        auto& slot = *p.getSlotRack().slots[0];
        slot.load (mxo::test::describeTestPlugin (MXO_TEST_PLUGIN_GAIN));
        // Loading finishes while the message loop runs, so the engine must be waited for before
        // its instance is used.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.getCurrentEngine() != nullptr; }, 30000)) << slot.message;
        auto* gain = mxo::test::parameterNamed (*slot.getCurrentEngine()->instance, "Gain");
        ASSERT_NE (gain, nullptr);
        gain->setValueNotifyingHost (0.75f);
        slot.setBypassed (true);
        // The id is copied out because the slot ends with the processor at the close of this
        // scope.
        id = slot.id;
        block = saved (p);
    }
    ASSERT_EQ (id.length(), 8);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    const auto* first = xml->getChildByName ("SlotRack")->getChildElement (0);
    EXPECT_EQ (first->getStringAttribute ("bypassed"), "1");
    EXPECT_EQ (first->getStringAttribute ("id"), id);
    EXPECT_NE (first->getChildByName ("PLUGIN"), nullptr);

    {
        FenloProcessor p;
        p.setStateInformation (block.getData(), (int) block.getSize());
        auto& slot = *p.getSlotRack().slots[0];
        ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.getCurrentEngine() != nullptr; }, 30000)) << slot.message;
        EXPECT_EQ (slot.status, mxo::HostedSlot::Status::Ready);
        EXPECT_EQ (slot.id, id);
        EXPECT_TRUE (slot.bypassed);
        EXPECT_FLOAT_EQ (mxo::test::parameterNamed (*slot.getCurrentEngine()->instance, "Gain")->getValue(), 0.75f);
        // JUCE stamps a created instance's description with the time it was created.
        const auto withoutCreationTime = [] (const juce::MemoryBlock& state) {
            // The time stamp differs between two creations of the same plug-in, so it is removed
            // from both sides before they are compared.
            auto tree = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
            tree->getChildByName ("SlotRack")->getChildElement (0)->getChildByName ("PLUGIN")->removeAttribute ("infoUpdateTime");
            return tree->toString();
        };
        EXPECT_EQ (withoutCreationTime (saved (p)), withoutCreationTime (block));
    }

    // The same project on a computer without the plug-in: it shows as missing and is saved back
    // unchanged, so opening the project there loses nothing.
    auto moved = xml->toString();
    // Only the plug-in's path is changed, to one that doesn't exist; its saved state and id stay
    // in the text.
    moved = moved.replace (juce::File (MXO_TEST_PLUGIN_GAIN).getFullPathName(), "/nowhere/Test Gain.vst3");
    juce::MemoryBlock elsewhere;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (moved), elsewhere);
    {
        FenloProcessor p;
        p.setStateInformation (elsewhere.getData(), (int) elsewhere.getSize());
        auto& slot = *p.getSlotRack().slots[0];
        ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.status == mxo::HostedSlot::Status::Missing; }, 30000));
        EXPECT_EQ (slot.message, "It isn't installed on this computer");
        // No time stamp needs removing here: without an instance there is no new description, so
        // the saved one must return byte for byte.
        EXPECT_EQ (saved (p), elsewhere);
    }
}
