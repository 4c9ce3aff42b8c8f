// Round trips over the three transports in one process: a Fenlo-side endpoint sends a message to
// a Vorta server that echoes every message back, and the time until the echo has been decoded
// and delivered on the message thread is one sample. A "state"-sized message of 1 KiB and one of
// 200 KiB, each over the socket (the reference: the transport that always works), shared memory
// and in-process. Each benchmark reports the median and the 99th percentile of its samples as
// counters (p50_us, p99_us); the ratio table compares the means with the socket's.
#include <mxo_core/support/Identity.h>
#include <mxo_core/transport/InProcessEndpoint.h>
#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/transport/SharedMemoryEndpoint.h>
#include <mxo_core/transport/SocketEndpoint.h>
#include <mxo_core/transport/VortaServer.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace juce
{
// The framework's own step of its message loop, without the sleep that runDispatchLoopUntil
// adds when the queue is empty: the waits below spin on it so that a sample is not rounded up
// to a millisecond.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

template <typename Condition>
bool spinUntil (Condition&& condition, double seconds = 5.0)
{
    const auto end = Clock::now() + std::chrono::duration<double> (seconds);
    while (! condition())
    {
        if (Clock::now() > end)
            return false;
        juce::dispatchNextMessageOnSystemQueue (true);
    }
    return true;
}

juce::var messageOfLength (int bytes)
{
    const auto empty = juce::JSON::toString (mxo::protocol::withType ("state", { { "text", juce::String() } }), true).length();
    return mxo::protocol::withType ("state", { { "text", juce::String::repeatedString ("x", bytes - empty) } });
}

// A private application-support folder, a started Vorta server that echoes, and one Fenlo-side
// endpoint of the transport under test.
class Rig
{
public:
    explicit Rig (mxo::TransportKind kind)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("mxo-transport-bench-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
        ::setenv ("MXO_APP_SUPPORT_DIR", folder.getFullPathName().toRawUTF8(), 1);

        server = std::make_unique<mxo::VortaServer> (*mxo::strictIdentity (mxo::newIdentity()), "Bench");
        server->onNewEndpoint = [] (mxo::Endpoint& e) {
            e.trustPeer(); // an echo without a hello
            e.onMessage = [&e] (const juce::var& m) { e.send (m); };
        };
        if (server->start().isNotEmpty())
            return;

        const auto& announcement = server->getAnnouncement();
        if (kind == mxo::TransportKind::inProcess)
        {
            endpoint = mxo::InProcessEndpoint::connectTo (announcement);
        }
        else if (kind == mxo::TransportKind::sharedMemory)
        {
            auto shared = mxo::SharedMemoryEndpoint::openForFenlo (announcement, mxo::newIdentity());
            if (shared != nullptr && spinUntil ([&shared] { return shared->isAttached(); }))
                endpoint = std::move (shared);
        }
        else
        {
            auto socket = std::make_unique<mxo::SocketEndpoint>();
            if (socket->connect (announcement.socketPort))
                endpoint = std::move (socket);
        }

        if (endpoint != nullptr)
            endpoint->onMessage = [this] (const juce::var&) { ++echoes; };
    }

    ~Rig()
    {
        endpoint.reset();
        server.reset();
        folder.deleteRecursively();
        ::unsetenv ("MXO_APP_SUPPORT_DIR");
    }

    bool ready() const { return endpoint != nullptr; }

    // One round trip in seconds, or a negative value when the echo did not come.
    double roundTrip (const juce::var& message)
    {
        const auto before = echoes;
        const auto start = Clock::now();
        if (! endpoint->send (message) || ! spinUntil ([&] { return echoes > before; }))
            return -1.0;
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

private:
    juce::File folder;
    std::unique_ptr<mxo::VortaServer> server;
    std::unique_ptr<mxo::Endpoint> endpoint;
    int echoes = 0;
};

void roundTrips (benchmark::State& state, mxo::TransportKind kind, int messageBytes)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<double> samples;
    {
        Rig rig (kind);
        if (! rig.ready())
        {
            state.SkipWithError ("the transport did not open");
            return;
        }

        const auto message = messageOfLength (messageBytes);
        for (int i = 0; i < 20; ++i) // warm-up: first allocations, caches, the poller's rhythm
            rig.roundTrip (message);

        for (auto _ : state)
        {
            const auto seconds = rig.roundTrip (message);
            if (seconds < 0)
            {
                state.SkipWithError ("an echo did not come back");
                break;
            }
            state.SetIterationTime (seconds);
            samples.push_back (seconds);
        }
    }

    if (samples.empty())
        return;
    std::sort (samples.begin(), samples.end());
    const auto at = [&samples] (double q) { return samples[std::min (samples.size() - 1, (size_t) (q * (double) samples.size()))] * 1e6; };
    state.counters["p50_us"] = at (0.5);
    state.counters["p99_us"] = at (0.99);
    state.SetBytesProcessed ((int64_t) samples.size() * messageBytes * 2);
}

constexpr int stateBytes = 1024;
constexpr int largeBytes = 200 * 1024;
} // namespace

BENCHMARK_CAPTURE (roundTrips, socket1k, mxo::TransportKind::socket, stateBytes)
    ->Name ("RoundTrip1KiB/Reference")->UseManualTime()->Iterations (3000)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (roundTrips, shm1k, mxo::TransportKind::sharedMemory, stateBytes)
    ->Name ("RoundTrip1KiB/SharedMemory")->UseManualTime()->Iterations (3000)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (roundTrips, inProcess1k, mxo::TransportKind::inProcess, stateBytes)
    ->Name ("RoundTrip1KiB/InProcess")->UseManualTime()->Iterations (3000)->Unit (benchmark::kMicrosecond);

BENCHMARK_CAPTURE (roundTrips, socket200k, mxo::TransportKind::socket, largeBytes)
    ->Name ("RoundTrip200KiB/Reference")->UseManualTime()->Iterations (300)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (roundTrips, shm200k, mxo::TransportKind::sharedMemory, largeBytes)
    ->Name ("RoundTrip200KiB/SharedMemory")->UseManualTime()->Iterations (300)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (roundTrips, inProcess200k, mxo::TransportKind::inProcess, largeBytes)
    ->Name ("RoundTrip200KiB/InProcess")->UseManualTime()->Iterations (300)->Unit (benchmark::kMicrosecond);
