#pragma once

#include <mxo_core/planner/ChatStore.h>
#include <mxo_core/planner/PlannerSession.h>

namespace mxo::chatSaving
{

/** The summary file's object: version, id, projectId, title, createdMs, updatedMs, messageCount. */
juce::var summaryToVar (const ChatSummary& summary);

/** Writes the session's open chat and then its summary into the store's folder (made when it is
    missing), each whole as one line of JSON. An empty chat, or one of another project, writes
    nothing. Returns the error text, empty when nothing went wrong. */
juce::String save (const PlannerSession& session, const ChatStore& store);

} // namespace mxo::chatSaving
