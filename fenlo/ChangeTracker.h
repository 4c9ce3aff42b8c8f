#pragma once

#include <juce_core/juce_core.h>
#include <mxo_dsp/ChainSettings.h>

#include <array>
#include <optional>

namespace mxo
{

/** Who owns each section of the chain, and the baselines that tell the parameters' changes apart:
    a change the Vorta applied hands the sections it changes to the owners it names, a change of
    sound nobody asked for hands the changed sections to the user. Holds no lock: its owner guards
    it. */
class ChangeTracker
{
public:
    using Owners = std::array<Owner, chainSection::count>;

    enum class Change
    {
        None,           // nothing new, or an apply the parameters do not hold yet
        ApplyConfirmed, // the parameters now hold the pending apply
        HandEdit        // the sound changed by hand: the changed sections are the user's now
    };

    struct Detected
    {
        Change change = Change::None;
        juce::String requestId; // the confirmed apply's
    };

    ChangeTracker() noexcept;

    const Owners& getOwners() const noexcept { return owners; }
    void setOwners (const Owners& newOwners) noexcept { owners = newOwners; }
    void setOwner (int section, Owner owner) noexcept;

    const juce::String& getLastChange() const noexcept { return lastChange; }
    void setLastChange (const juce::String& text) { lastChange = text; }

    /** The parameters' values (every owner Ai) with the owners laid over them. */
    ChainSettings withOwners (ChainSettings parameters) const noexcept;

    /** The settings a change is judged against, owners included. */
    const ChainSettings& getBaseline() const noexcept { return baseline; }

    /** The parameters as they are become the baseline: restored values are no hand edit. */
    void rebase (const ChainSettings& parameters) noexcept { baseline = withOwners (parameters); }

    /** Before an apply's values are written: each section whose sound `incoming` changes from the
        parameters' goes to the owner `incoming` names for it. The bypass has no owner. */
    void takeOwnersOf (const ChainSettings& incoming, const ChainSettings& parameters) noexcept;

    /** After an apply's values are written: the parameters as they now read are the pending
        apply, answered under requestId once detect() finds them; a non-empty label becomes the
        last change. */
    void expectApply (const ChainSettings& parameters, const juce::String& requestId, const juce::String& label);

    bool isApplyPending() const noexcept { return pending.has_value(); }

    /** Judges the parameters as they now read: while an apply is pending only its arrival counts
        (which then becomes the baseline); otherwise every section that sounds different from the
        baseline goes to the user, the result becomes the baseline and the last change says so. */
    Detected detect (const ChainSettings& parameters);

    /** The note settings last seen. */
    const MidiSettings& getNoteBaseline() const noexcept { return noteBaseline; }
    void rebaseNotes (const MidiSettings& notes) noexcept { noteBaseline = notes; }

    /** True when the notes differ from those last seen; they become the ones last seen. */
    bool notesChanged (const MidiSettings& notes) noexcept;

private:
    Owners owners;
    ChainSettings baseline;
    MidiSettings noteBaseline;
    std::optional<ChainSettings> pending;
    juce::String pendingRequestId;
    juce::String lastChange;
};

} // namespace mxo
