#pragma once

#include <mxo_core/planner/MixPlan.h>

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

namespace mxo
{

/** The card an accepted mix plan becomes: the plan with the user's choices about it (amount,
    moves left out, preview) and what became of it. A plain value. */
struct Proposal
{
    enum class Status : int
    {
        proposed = 0,
        applied = 1,
        cancelled = 2,
        superseded = 3,
        undone = 4
    };

    juce::String id; // "p" + a number of the session's id counter
    MixPlan plan;    // its targets are the tracks the proposal changes
    Status status = Status::proposed;
    int amountPercent = 100;
    bool auditioning = false;
    bool appliedFromPreview = false;
    juce::String changeId;          // the change-history record it was applied as; empty until applied
    juce::String auditionRequestId; // of the running (or last) audition; empty until the first
    std::map<juce::String, juce::String> targetNames; // Fenlo id to track name, as it was when proposed
    std::optional<int> credits;     // charged by the service in the request that made it
    juce::String previewWarning;    // shown while auditioning
};

/** "proposed", "applied", "cancelled", "superseded", "undone"; "proposed" for any other value. */
inline juce::String toString (Proposal::Status status)
{
    switch (status)
    {
        case Proposal::Status::applied: return "applied";
        case Proposal::Status::cancelled: return "cancelled";
        case Proposal::Status::superseded: return "superseded";
        case Proposal::Status::undone: return "undone";
        case Proposal::Status::proposed:
        default: return "proposed";
    }
}

/** The status of one of the five texts, compared exactly; nothing for any other text. */
inline std::optional<Proposal::Status> proposalStatusFromString (const juce::String& text)
{
    for (const auto status : { Proposal::Status::proposed, Proposal::Status::applied, Proposal::Status::cancelled,
                               Proposal::Status::superseded, Proposal::Status::undone })
        if (text == toString (status))
            return status;
    return std::nullopt;
}

} // namespace mxo
