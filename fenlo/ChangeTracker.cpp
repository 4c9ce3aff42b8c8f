#include "ChangeTracker.h"

#include <utility>

namespace mxo
{

ChangeTracker::ChangeTracker() noexcept
{
    owners.fill (Owner::Ai);
}

void ChangeTracker::setOwner (int section, Owner owner) noexcept
{
    if (section >= 0 && section < chainSection::count)
        owners[(size_t) section] = owner;
}

ChainSettings ChangeTracker::withOwners (ChainSettings parameters) const noexcept
{
    for (int section = 0; section < chainSection::count; ++section)
        if (auto* owner = ownerOf (parameters, section))
            *owner = owners[(size_t) section];
    return parameters;
}

void ChangeTracker::takeOwnersOf (const ChainSettings& incoming, const ChainSettings& parameters) noexcept
{
    for (int section = 0; section < chainSection::count; ++section)
        if (const auto* owner = ownerOf (incoming, section); owner != nullptr && ! chainSection::soundsSame (incoming, parameters, section))
            owners[(size_t) section] = *owner;
}

void ChangeTracker::expectApply (const ChainSettings& parameters, const juce::String& requestId, const juce::String& label)
{
    pending = withOwners (parameters);
    pendingRequestId = requestId;
    if (label.isNotEmpty())
        lastChange = label;
}

ChangeTracker::Detected ChangeTracker::detect (const ChainSettings& parameters)
{
    const auto current = withOwners (parameters);

    if (pending)
    {
        if (! current.soundsSameAs (*pending))
            return {};
        baseline = current;
        pending.reset();
        return { Change::ApplyConfirmed, std::exchange (pendingRequestId, {}) };
    }

    if (current.soundsSameAs (baseline))
        return {};

    for (int section = 0; section < chainSection::count; ++section)
        if (! chainSection::soundsSame (current, baseline, section))
            owners[(size_t) section] = Owner::User;

    baseline = withOwners (parameters);
    lastChange = "Adjusted by hand";
    return { Change::HandEdit, {} };
}

bool ChangeTracker::notesChanged (const MidiSettings& notes) noexcept
{
    if (notes == noteBaseline)
        return false;
    noteBaseline = notes;
    return true;
}

} // namespace mxo
