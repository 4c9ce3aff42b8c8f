#include <mxo_core/planner/SessionModel.h>

namespace mxo
{

juce::String TrackState::displayName() const
{
    if (label.isNotEmpty())
        return label;
    if (trackName.isNotEmpty())
        return trackName;
    return "Untitled track";
}

} // namespace mxo
