// Runs every registered benchmark, then prints each one's time as a multiple of its family's
// reference. A benchmark named "Family/Reference" is the reference of every other "Family/...";
// ratios survive a noisy machine where absolute times do not. With repetitions
// (--benchmark_repetitions=N) each benchmark counts with its fastest run, the one least
// disturbed by the rest of the machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
            {
                const auto name = run.benchmark_name();
                const auto time = run.GetAdjustedRealTime();
                const auto known = std::find_if (times.begin(), times.end(), [&] (const auto& t) { return t.first == name; });
                if (known == times.end())
                    times.emplace_back (name, time);
                else
                    known->second = std::min (known->second, time);
            }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();

        std::map<std::string, double> references;
        for (const auto& [name, time] : times)
            if (const auto slash = name.find ('/'); slash != std::string::npos && name.compare (slash + 1, 9, "Reference") == 0)
                references[name.substr (0, slash)] = time;

        std::printf ("\nRatios to the reference of each family (time / reference time; below 1 is faster):\n");
        for (const auto& [name, time] : times)
        {
            const auto slash = name.find ('/');
            if (slash == std::string::npos || name.compare (slash + 1, 9, "Reference") == 0)
                continue;
            if (const auto ref = references.find (name.substr (0, slash)); ref != references.end() && ref->second > 0)
                std::printf ("  %-50s %8.3f\n", name.c_str(), time / ref->second);
        }
    }

private:
    std::vector<std::pair<std::string, double>> times;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
