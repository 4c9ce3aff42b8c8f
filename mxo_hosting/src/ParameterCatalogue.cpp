#include <mxo_hosting/ParameterCatalogue.h>

namespace mxo::parameterCatalogue
{
namespace
{
    constexpr int maxTextLength = 128;

    // A hosted plug-in's own id when it has one; otherwise its index, which is stable for the
    // life of the instance.
    juce::String idOf (const juce::AudioProcessorParameter& parameter, int index)
    {
        if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
            if (auto id = hosted->getParameterID(); id.isNotEmpty())
                return id;
        return juce::String (index);
    }

    ParameterInfo describeOne (const juce::AudioProcessorParameter& parameter, int index)
    {
        ParameterInfo info;
        info.index = parameter.getParameterIndex();
        info.id = idOf (parameter, index);
        info.name = parameter.getName (maxTextLength);
        info.unit = parameter.getLabel();
        info.steps = parameter.getNumSteps();
        info.discrete = parameter.isDiscrete();
        info.boolean = parameter.isBoolean();
        info.automatable = parameter.isAutomatable();
        info.value = parameter.getValue();
        info.text = parameter.getCurrentValueAsText();

        // A few named steps are listed whole; anything finer is sampled, so the planner can read
        // the display curve without a text per step.
        const auto steps = info.steps;
        if ((info.boolean || info.discrete) && steps >= 2 && steps <= maxChoices)
        {
            for (int k = 0; k < steps; ++k)
                info.choices.add (parameter.getText ((float) k / (float) (steps - 1), maxTextLength));
        }
        else
        {
            for (int k = 0; k < numProbes; ++k)
                info.probe.add (parameter.getText ((float) k / (float) (numProbes - 1), maxTextLength));
        }
        return info;
    }
} // namespace

std::vector<ParameterInfo> describe (juce::AudioProcessor& processor, int first, int count)
{
    const auto& parameters = processor.getParameters();
    std::vector<ParameterInfo> infos;
    for (int i = juce::jmax (0, first); i < parameters.size() && i - first < count; ++i)
        if (const auto* parameter = parameters[i])
            infos.push_back (describeOne (*parameter, i));
    return infos;
}

} // namespace mxo::parameterCatalogue
