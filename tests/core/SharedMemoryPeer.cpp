// A second process for the shared-memory tests, on the Fenlo side: finds the Vorta named on the
// command line among the live announcements, creates its channel, answers every message with an
// "echo" carrying the same "text", and exits 0 when the Vorta closes the channel (destroying the
// channel deletes its file).
#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/transport/SharedMemoryEndpoint.h>

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::String vortaId (argv[1]), fenloId (argv[2]);

    std::unique_ptr<mxo::SharedMemoryEndpoint> endpoint;
    for (const auto& announcement : mxo::vortaDirectory::listLive())
        if (announcement.vortaId == vortaId)
            endpoint = mxo::SharedMemoryEndpoint::openForFenlo (announcement, fenloId);
    if (endpoint == nullptr)
        return 1;

    bool done = false;
    endpoint->onMessage = [&endpoint] (const juce::var& m) {
        endpoint->send (mxo::protocol::withType ("echo", { { "text", m["text"] } }));
    };
    endpoint->onDisconnected = [&done] { done = true; };

    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (! done && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done ? 0 : 3;
}
