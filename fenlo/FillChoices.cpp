#include "FillChoices.h"

void fillChoices (juce::ComboBox& box, juce::AudioProcessorValueTreeState& state, const juce::ParameterID& id)
{
    const auto* choice = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (id.getParamID()));
    if (choice == nullptr)
        return;

    // Item ids start at 1: a combo box keeps 0 for "nothing selected".
    for (int i = 0; i < choice->choices.size(); ++i)
        box.addItem (choice->choices[i], i + 1);
}
