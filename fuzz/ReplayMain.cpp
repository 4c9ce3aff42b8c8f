// Stands in for libFuzzer where clang is not used (the sanitized test build): runs a fuzz target
// over its seed corpus, then over generated variations of the seeds, with a fixed random seed so
// that a failing run can be repeated. The sanitizers turn any fault into a failed run.
//
//   mxo_fuzz_<target> [-runs=N] [-seed=S] <corpus folder or file>...
//
// The variations are byte-level edits (flips, insertions, deletions, copies, splices) and JSON
// edits (a value after ':' or ',' replaced by one of the awkward values below), a few per input.
// When a run fails, the input is left in "replay-failure" in the working folder: replaying that
// file alone repeats the failure.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

// Present in sanitized builds: called before the sanitizer ends the process on a report.
extern "C" void __sanitizer_set_death_callback (void (*callback)()) __attribute__ ((weak));

namespace
{
using Input = std::vector<std::uint8_t>;

const char* const awkwardValues[] = {
    "null", "true", "false", "0", "-0", "-1", "1", "0.3", "1e308", "1e309", "-1e309", "1e-400",
    "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967301", "9223372036854775807",
    "9223372036854775808", "-9223372036854775808", "1e999999999", "12345678901234567890.5",
    "\"\"", "\"x\"", "\"-2147483648\"", "\"1e99999999999\"", "\"true\"", "\"vorta\"", "\"\\u0000\"",
    "\"\\uD800\"", "\"\\\\\"", "[]", "{}", "[1,2]", "{\"a\":1}", "[[[[[[[[", "\"\xC3\"", "- 5", "-x",
};

const char awkwardBytes[] = { 0, '\xFF', '\x80', '\xC3', '\xE2', '\xF0', '"', '\'', '\\', '{', '}',
                              '[', ']', ',', ':', '-', '.', 'e', '0', '9', ' ', '\n' };

class Mutator
{
public:
    explicit Mutator (std::uint64_t seed) : random (seed) {}

    Input vary (const std::vector<Input>& seeds)
    {
        auto input = seeds[below (seeds.size())];
        const auto edits = 1 + below (4);
        for (size_t i = 0; i < edits; ++i)
            edit (input, seeds);
        return input;
    }

private:
    size_t below (size_t n) { return n == 0 ? 0 : (size_t) (random() % n); }

    void insert (Input& input, size_t at, const std::string& text)
    {
        input.insert (input.begin() + (long) at, text.begin(), text.end());
    }

    void edit (Input& input, const std::vector<Input>& seeds)
    {
        const auto at = below (input.size() + 1);
        const auto inside = input.empty() ? 0 : below (input.size());

        switch (below (8))
        {
            case 0:
                if (! input.empty())
                    input[inside] ^= (std::uint8_t) (1u << below (8));
                break;
            case 1:
                if (! input.empty())
                    input[inside] = (std::uint8_t) awkwardBytes[below (sizeof (awkwardBytes))];
                break;
            case 2:
                insert (input, at, awkwardValues[below (std::size (awkwardValues))]);
                break;
            case 3:
                if (! input.empty())
                    input.erase (input.begin() + (long) inside,
                                 input.begin() + (long) std::min (input.size(), inside + 1 + below (16)));
                break;
            case 4:
                if (! input.empty())
                {
                    const Input copy (input.begin() + (long) inside,
                                      input.begin() + (long) std::min (input.size(), inside + 1 + below (64)));
                    input.insert (input.begin() + (long) below (input.size() + 1), copy.begin(), copy.end());
                }
                break;
            case 5:
            {
                const auto& other = seeds[below (seeds.size())];
                input.resize (std::min (input.size(), at));
                const auto from = below (other.size() + 1);
                input.insert (input.end(), other.begin() + (long) from, other.end());
                break;
            }
            default:
                replaceValue (input);
                break;
        }
    }

    // Replaces the JSON value after a ':' or ',' (up to the next ',', '}' or ']') by an awkward one,
    // so that the readers see well-formed messages with unexpected members.
    void replaceValue (Input& input)
    {
        std::vector<size_t> starts;
        for (size_t i = 0; i < input.size(); ++i)
            if (input[i] == ':' || input[i] == ',')
                starts.push_back (i + 1);
        if (starts.empty())
            return;

        const auto start = starts[below (starts.size())];
        auto end = start;
        while (end < input.size() && input[end] != ',' && input[end] != '}' && input[end] != ']')
            ++end;

        input.erase (input.begin() + (long) start, input.begin() + (long) end);
        insert (input, start, awkwardValues[below (std::size (awkwardValues))]);
    }

    std::mt19937_64 random;
};

const std::uint8_t* currentData = nullptr;
size_t currentSize = 0;

// Runs inside a signal handler or the sanitizer's death path: POSIX calls only.
void keepFailingInput()
{
    if (currentData == nullptr)
        return;
    if (const auto fd = ::open ("replay-failure", O_WRONLY | O_CREAT | O_TRUNC, 0644); fd >= 0)
    {
        [[maybe_unused]] const auto written = ::write (fd, currentData, currentSize);
        ::close (fd);
    }
    currentData = nullptr;
}

void onFatalSignal (int signal)
{
    keepFailingInput();
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}

Input readFile (const std::filesystem::path& path)
{
    std::ifstream stream (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };
}

void run (const Input& input)
{
    // An exact-size copy, so that the sanitizer sees any read past the end.
    auto* copy = new std::uint8_t[input.size() + (input.empty() ? 1 : 0)];
    std::memcpy (copy, input.data(), input.size());
    currentData = copy;
    currentSize = input.size();
    LLVMFuzzerTestOneInput (copy, input.size());
    currentData = nullptr;
    delete[] copy;
}
} // namespace

int main (int argc, char** argv)
{
    long runs = 0;
    std::uint64_t seed = 0x4D584F46;
    std::vector<Input> seeds;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind ("-runs=", 0) == 0)
            runs = std::atol (arg.c_str() + 6);
        else if (arg.rfind ("-seed=", 0) == 0)
            seed = std::strtoull (arg.c_str() + 6, nullptr, 10);
        else if (std::filesystem::is_directory (arg))
        {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator (arg))
                if (entry.is_regular_file())
                    files.push_back (entry.path());
            std::sort (files.begin(), files.end());
            for (const auto& file : files)
                seeds.push_back (readFile (file));
        }
        else if (std::filesystem::is_regular_file (arg))
            seeds.push_back (readFile (arg));
        else
        {
            std::fprintf (stderr, "%s: no corpus at %s\n", argv[0], arg.c_str());
            return 2;
        }
    }

    if (seeds.empty())
    {
        std::fprintf (stderr, "usage: %s [-runs=N] [-seed=S] <corpus folder or file>...\n", argv[0]);
        return 2;
    }

    std::signal (SIGABRT, onFatalSignal);
    std::signal (SIGSEGV, onFatalSignal);
    if (__sanitizer_set_death_callback != nullptr)
        __sanitizer_set_death_callback (keepFailingInput);

    for (const auto& input : seeds)
        run (input);

    Mutator mutator (seed);
    for (long i = 0; i < runs; ++i)
        run (mutator.vary (seeds));

    std::printf ("%s: %zu seeds and %ld generated inputs, no fault\n", argv[0], seeds.size(), runs);
    return 0;
}
