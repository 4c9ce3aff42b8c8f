// A second process for the socket tests: connects to the port given on the command line, answers
// every message with an "echo" carrying the same "text", and exits 0 when the other side closes.
#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/transport/SocketEndpoint.h>

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    const juce::ScopedJuceInitialiser_GUI juce;
    mxo::SocketEndpoint endpoint;
    if (! endpoint.connect (juce::String (argv[1]).getIntValue(), 2000))
        return 1;

    bool done = false;
    endpoint.onMessage = [&endpoint] (const juce::var& m) {
        endpoint.send (mxo::protocol::withType ("echo", { { "text", m["text"] } }));
    };
    endpoint.onDisconnected = [&done] { done = true; };

    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (! done && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done ? 0 : 3;
}
