/*
 * Checks how the tracker tells a hand edit from values that an apply announced beforehand, by
 * comparing settings with a baseline. rebase sets that baseline, expectApply names the values to
 * wait for, and detect answers None, HandEdit or ApplyConfirmed. An owner is kept for each section
 * beside the baseline; hand edits and takeOwnersOf change it, the latter called before
 * expectApply. Notes are compared against a baseline of their own.
 */
#include "ChangeTracker.h"

#include <gtest/gtest.h>

namespace mxo
{
namespace
{
    using Change = ChangeTracker::Change;
    namespace cs = chainSection;

    ChainSettings louder (ChainSettings s)
    {
        s.trimDb += 3.0f;
        return s;
    }
} // namespace

TEST (ChangeTracker, AHandEditHandsTheChangedSectionsToTheUserOnce)
{
    ChangeTracker tracker;
    tracker.setLastChange ("Warmer");
    ChainSettings parameters;
    tracker.rebase (parameters);

    parameters.compressor.ratio = 8.0f; // the compressor is off: no change of sound
    EXPECT_EQ (tracker.detect (parameters).change, Change::None);

    parameters.compressor.enabled = true;
    parameters.bypassed = true;
    EXPECT_EQ (tracker.detect (parameters).change, Change::HandEdit);
    EXPECT_EQ (tracker.getOwners()[cs::compressor], Owner::User);
    EXPECT_EQ (tracker.getOwners()[cs::bypass], Owner::User);
    EXPECT_EQ (tracker.getOwners()[cs::reverb], Owner::Ai);
    EXPECT_EQ (tracker.getLastChange(), "Adjusted by hand");
    EXPECT_EQ (tracker.getBaseline().compressor.owner, Owner::User);
    EXPECT_EQ (tracker.detect (parameters).change, Change::None); // now the baseline
}

TEST (ChangeTracker, AnApplyTakesOwnersOfWhatItChangesAndAwaitsItsValuesBeforeTakingHandEdits)
{
    ChangeTracker tracker;
    // Reverb goes to the user first, so that the Ai owner in the incoming settings has something
    // it must not replace.
    tracker.setOwner (cs::reverb, Owner::User);
    tracker.setOwner (cs::saturation, Owner::User);
    tracker.setLastChange ("Warmer");
    const ChainSettings parameters;
    tracker.rebase (parameters);

    auto incoming = louder (parameters);
    incoming.trimOwner = Owner::User;
    incoming.reverb.owner = Owner::Ai; // same sound: the user keeps it
    incoming.bypassed = true;          // the bypass has no owner to take
    // Owners are taken by comparing incoming with the current parameters: the trim is 3 dB louder,
    // so its owner moves to User, while the unchanged reverb ignores the owner it came with.
    tracker.takeOwnersOf (incoming, parameters);
    EXPECT_EQ (tracker.getOwners()[cs::outputTrim], Owner::User);
    EXPECT_EQ (tracker.getOwners()[cs::reverb], Owner::User);
    EXPECT_EQ (tracker.getOwners()[cs::bypass], Owner::Ai);

    tracker.expectApply (incoming, "r1", {}); // no label: the text stays
    EXPECT_EQ (tracker.getLastChange(), "Warmer");
    ASSERT_TRUE (tracker.isApplyPending());

    // Before the parameters read the apply, other values are no hand edit.
    auto elsewhere = parameters;
    elsewhere.saturation.enabled = true;
    EXPECT_EQ (tracker.detect (elsewhere).change, Change::None);
    EXPECT_EQ (tracker.getOwners()[cs::saturation], Owner::User);
    EXPECT_TRUE (tracker.isApplyPending());

    const auto confirmed = tracker.detect (incoming);
    EXPECT_EQ (confirmed.change, Change::ApplyConfirmed);
    EXPECT_EQ (confirmed.requestId, "r1");
    EXPECT_FALSE (tracker.isApplyPending());
    EXPECT_EQ (tracker.getBaseline(), tracker.withOwners (incoming));
    EXPECT_EQ (tracker.detect (incoming).change, Change::None);

    // louder adds another 3 dB to the confirmed settings, so this second apply differs from the
    // baseline and has something to confirm.
    tracker.takeOwnersOf (louder (incoming), incoming);
    tracker.expectApply (louder (incoming), "r2", "Louder");
    EXPECT_EQ (tracker.getLastChange(), "Louder");
    EXPECT_EQ (tracker.detect (louder (incoming)).requestId, "r2");
}

TEST (ChangeTracker, NotesChangeOnceAgainstTheLastSeen)
{
    ChangeTracker tracker;
    MidiSettings notes;
    tracker.rebaseNotes (notes);
    EXPECT_FALSE (tracker.notesChanged (notes));
    notes.transposeSemitones = 5;
    EXPECT_TRUE (tracker.notesChanged (notes));
    // The call that reports a change also stores the notes as the new baseline, so asking again
    // with the same notes gives false.
    EXPECT_FALSE (tracker.notesChanged (notes));
    EXPECT_EQ (tracker.getNoteBaseline(), notes);
}

} // namespace mxo
