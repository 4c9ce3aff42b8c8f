/*
 * Checks the codec that turns plug-in state into bytes and back, without a processor. write and
 * read are run as a pair on one Contents, with the root name deciding whether the bytes are
 * accepted. readOwners and withinRanges are given damaged or incomplete saves: both keep what they
 * can use, the first leaving other entries as they were and the second filling in defaults.
 */
#include "FenloStateCodec.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace mxo
{

TEST (FenloStateCodec, WhatIsWrittenReadsBackUnderItsOwnRootOnly)
{
    juce::ValueTree parameters (FenloStateCodec::parametersType);
    parameters.appendChild (juce::ValueTree ("PARAM", { { "id", "trim" }, { "value", 4.5 } }), nullptr);

    ChangeTracker::Owners owners {};
    owners.fill (Owner::Ai);
    owners[chainSection::bypass] = Owner::User;

    FenloStateCodec::Contents contents;
    contents.parameters = parameters;
    contents.fenlo = FenloStateCodec::Contents::Fenlo { R"({"fenloId":"x"})", FenloStateCodec::ownersText (owners), "Warmer" };
    contents.slotRack = juce::ValueTree ("SlotRack");
    // Five slots with the second alone bypassed, so a lost or reordered child shows up at index 1.
    for (const auto bypassed : { false, true, false, false, false })
        contents.slotRack.appendChild (juce::ValueTree ("HostedSlot", { { "bypassed", bypassed } }), nullptr);

    const FenloStateCodec codec ("MixoraFenlo");
    juce::MemoryBlock bytes;
    codec.write (contents, bytes);

    FenloStateCodec::Contents read;
    ASSERT_TRUE (codec.read (bytes.getData(), (int) bytes.getSize(), read).wasOk());
    EXPECT_TRUE (read.parameters.isEquivalentTo (parameters));
    ASSERT_TRUE (read.fenlo.has_value());
    EXPECT_EQ (read.fenlo->host, contents.fenlo->host);
    EXPECT_EQ (read.fenlo->owners, "ai,ai,ai,ai,ai,ai,ai,ai,ai,ai,ai,ai,ai,ai,ai,user");
    EXPECT_EQ (read.fenlo->lastChange, "Warmer");
    ASSERT_EQ (read.slotRack.getNumChildren(), 5);
    // Compared as text, where 1 stands for true, because the property's type need not survive the
    // saved form.
    EXPECT_EQ (read.slotRack.getChild (1).getProperty ("bypassed").toString(), "1");
    EXPECT_FALSE (read.slotRack.getParent().isValid()); // free to go to another thread

    // read still holds the first result here. A refused read has to clear it, or the old contents
    // could pass for loaded ones.
    const auto refused = FenloStateCodec ("BrevantFenloInstrument").read (bytes.getData(), (int) bytes.getSize(), read);
    EXPECT_EQ (refused.getErrorMessage(), "its root is \"MixoraFenlo\", not BrevantFenloInstrument");
    EXPECT_FALSE (read.fenlo.has_value());
    EXPECT_FALSE (read.parameters.isValid());
}

TEST (FenloStateCodec, OwnersAreLaidOverTokenByToken)
{
    const auto all = [] (Owner owner) {
        ChangeTracker::Owners owners {};
        owners.fill (owner);
        return owners;
    };
    // A text is complete with 16 valid tokens, one per owner. Tokens are case-sensitive, so "User"
    // leaves the second owner alone; 17 tokens fill all 16 owners yet still return false.
    const struct
    {
        juce::String text;
        bool complete;
        Owner first, second, last;
    } cases[] = {
        { FenloStateCodec::ownersText (all (Owner::User)), true, Owner::User, Owner::User, Owner::User },
        { "user,ai", false, Owner::User, Owner::Ai, Owner::Ai },
        { "user,User", false, Owner::User, Owner::Ai, Owner::Ai },
        { "", false, Owner::Ai, Owner::Ai, Owner::Ai },
        { juce::String::repeatedString ("user,", 16) + "ai", false, Owner::User, Owner::User, Owner::User },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Starting from Ai makes an entry that was not overwritten visible.
        auto owners = all (Owner::Ai);
        EXPECT_EQ (FenloStateCodec::readOwners (c.text, owners), c.complete);
        EXPECT_EQ (owners.front(), c.first);
        EXPECT_EQ (owners[1], c.second);
        EXPECT_EQ (owners.back(), c.last);
    }
}

TEST (FenloStateCodec, SavedValuesComeBackOnePerParameterInTheSavedOrderWithinRange)
{
    std::vector<std::unique_ptr<juce::AudioParameterFloat>> owned;
    juce::Array<juce::AudioProcessorParameter*> parameters;
    for (auto* id : { "a", "b", "c" })
    {
        owned.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id, 0.0f, 10.0f, 2.0f));
        parameters.add (owned.back().get());
    }

    juce::ValueTree saved (FenloStateCodec::parametersType);
    // The first c is clamped from 99 to 10 and the later c of 3 is dropped as a duplicate; unknown
    // matches no parameter and goes; a is not a number and gets its default of 2; b was not saved
    // and is appended with its default.
    for (const auto& [id, value] : std::vector<std::pair<juce::String, juce::var>> {
             { "c", 99.0 }, { "unknown", 1.0 }, { "a", "nan" }, { "c", 3.0 } })
        saved.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);

    const auto tree = FenloStateCodec::withinRanges (saved, parameters);
    ASSERT_EQ (tree.getNumChildren(), 3);
    const std::pair<const char*, double> expected[] = { { "c", 10.0 }, { "a", 2.0 }, { "b", 2.0 } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (tree.getChild (i).getProperty ("id").toString(), expected[i].first);
        EXPECT_DOUBLE_EQ ((double) tree.getChild (i).getProperty ("value"), expected[i].second);
    }
    // A tree that is already complete and in range must pass through unchanged.
    EXPECT_TRUE (FenloStateCodec::withinRanges (tree, parameters).isEquivalentTo (tree));
}

} // namespace mxo
