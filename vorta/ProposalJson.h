#pragma once

#include "FenloRegistry.h"

#include <mxo_core/planner/PlannerSession.h>

namespace vortaUi
{

/** The page's card of one proposal: the plan, its targets and effective moves at the amount, the
    preview state, the proposed curves and what became of it. Only reads. Message thread. */
juce::var proposalJson (const mxo::Proposal& proposal, mxo::PlannerSession& session, const FenloRegistry& registry);

} // namespace vortaUi
