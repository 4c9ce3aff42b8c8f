// The plan reader on a "propose_plan" input from the planning service, and the compiler on what it
// accepts.
#include "FuzzSupport.h"

#include <mxo_core/planner/MixPlan.h>
#include <mxo_core/planner/PlanCompiler.h>

using namespace mxo;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto input = json::parse (json::textFromBytes (data, size));
    if (! input)
        return 0;

    MixPlan plan;
    plan.intent = "untouched";
    const auto before = plan;
    const auto error = MixPlan::parse (*input, plan);
    if (error.isNotEmpty())
    {
        fuzz::require (plan == before, "a refused plan leaves the caller's plan as it was");
        // Quoted texts may hold line breaks of their own, so only the first line is sure to begin so.
        fuzz::require (error.startsWith ("propose_plan: "), "the faults name the plan");
        return 0;
    }

    MixPlan again;
    auto written = plan.toVar();
    fuzz::require (MixPlan::parse (written, again).isEmpty() && again == plan, "a read plan survives its writer");
    fuzz::require (MixPlan::parse (*json::parse (juce::JSON::toString (written, true)), again).isEmpty(),
                   "a written plan reads back from its text");

    // Every target (and one track nobody names) has default settings.
    std::map<juce::String, ChainSettings> current { { "", {} } };
    for (const auto& target : plan.targets)
        current[target] = {};
    for (const double amount : { 0.5, 1.0, 1.5 })
    {
        const auto result = PlanCompiler::compile (plan, current, amount);
        for (size_t i = 0; i < result.changes.size(); ++i)
        {
            const auto& change = result.changes[i];
            fuzz::require (current.count (change.trackId) == 1 && change.before == current.at (change.trackId),
                           "a change starts from the track's settings");
            fuzz::require (change.after == change.after.sanitised(), "compiled settings are within their ranges");
            fuzz::require (i == 0 || result.changes[i - 1].trackId < change.trackId, "changes in ascending track order");
        }
    }
    return 0;
}
