// Loading the knowledge library from the compiled resources, as the Vorta does while the host
// constructs it on the message thread, against JUCE's parser reading the same documents.
#include <mxo_core/planner/KnowledgeLibrary.h>

#include <LibraryDocuments.h>

#include <benchmark/benchmark.h>

namespace
{
std::vector<std::pair<juce::String, juce::String>> documents()
{
    return mxo::libraryDocuments();
}

void LibraryLoad_Reference (benchmark::State& state)
{
    for (auto _ : state)
        for (const auto& [name, text] : documents())
        {
            juce::var parsed;
            benchmark::DoNotOptimize (juce::JSON::parse (text, parsed).wasOk());
        }
}

void LibraryLoad_Load (benchmark::State& state)
{
    for (auto _ : state)
    {
        mxo::KnowledgeLibrary library;
        if (mxo::KnowledgeLibrary::load (documents(), library).failed())
        {
            state.SkipWithError ("the library does not load");
            break;
        }
        benchmark::DoNotOptimize (library);
    }
}
} // namespace

BENCHMARK (LibraryLoad_Reference)->Name ("LibraryLoad/Reference")->Unit (benchmark::kMicrosecond);
BENCHMARK (LibraryLoad_Load)->Name ("LibraryLoad/FromTheResources")->Unit (benchmark::kMicrosecond);
