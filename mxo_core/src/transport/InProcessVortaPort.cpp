#include <mxo_core/transport/InProcessVortaPort.h>

#include <mxo_core/support/CallSync.h>
#include <mxo_core/transport/InProcessEndpoint.h>

#include <cstring>
#include <mutex>
#include <vector>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define MXO_LEAK_CHECKED 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__)
 #define MXO_LEAK_CHECKED 1
#endif
#if defined(MXO_LEAK_CHECKED)
 #include <sanitizer/lsan_interface.h>
#endif

namespace mxo
{
namespace
{
    // A port with what only this image reads: the handler of the server it serves, behind a
    // lock, because a Fenlo of another bundle image connects from its own message thread; and a
    // generation that tells a port's servers apart.
    struct Slot : InProcessVortaPort
    {
        std::mutex mutex;
        InProcessVortaPort::Handler* handler = nullptr;
        std::uint64_t generation = 0;
    };

    // Every port this image made. The pool is never destroyed, so the ports stay reachable (and
    // readable) to the end of the process, even after the image's static objects are gone.
    struct Pool
    {
        std::mutex mutex;
        std::vector<Slot*> spare;
    };

    Pool& pool()
    {
        static auto* p = [] {
            auto* made = new Pool();
#if defined(MXO_LEAK_CHECKED)
            // Kept on purpose past the image: once a host unloads it, nothing points here.
            __lsan_ignore_object (made);
#endif
            return made;
        }();
        return *p;
    }
} // namespace

InProcessVortaPort* InProcessVortaPort::acquire (const juce::String& vortaId, Handler* handler)
{
    Slot* slot = nullptr;
    {
        auto& p = pool();
        const std::lock_guard guard (p.mutex);
        if (! p.spare.empty())
        {
            slot = p.spare.back();
            p.spare.pop_back();
        }
    }
    if (slot == nullptr)
        slot = new Slot();

    const std::lock_guard guard (slot->mutex);
    slot->handler = handler;
    ++slot->generation;
    std::memset (slot->vortaId, 0, idBytes);
    vortaId.toLowerCase().copyToUTF8 (slot->vortaId, idBytes - 1);
    slot->version = currentVersion;
    slot->padding = 0;
    slot->context = static_cast<InProcessVortaPort*> (slot);
    slot->connect = &connectThunk;
    slot->magic = validMagic;
    return slot;
}

void InProcessVortaPort::retire (InProcessVortaPort* port) noexcept
{
    if (port == nullptr)
        return;

    auto* slot = static_cast<Slot*> (port);
    {
        const std::lock_guard guard (slot->mutex);
        slot->handler = nullptr;
        ++slot->generation;
        slot->magic = 0;
        slot->context = nullptr;
        slot->connect = nullptr;
        std::memset (slot->vortaId, 0, idBytes);
    }

    auto& p = pool();
    const std::lock_guard guard (p.mutex);
    p.spare.push_back (slot);
}

juce::String InProcessVortaPort::addressText (const InProcessVortaPort* port)
{
    return juce::String::toHexString ((juce::int64) reinterpret_cast<std::uintptr_t> (port));
}

int InProcessVortaPort::connectThunk (void* context, const MxoInProcessSink* fenloSink, MxoInProcessSink* vortaSinkOut)
{
    if (context == nullptr || fenloSink == nullptr || vortaSinkOut == nullptr || fenloSink->deliver == nullptr
        || fenloSink->disconnected == nullptr)
        return 0;

    auto* slot = static_cast<Slot*> (static_cast<InProcessVortaPort*> (context));
    std::unique_lock lock (slot->mutex);
    if (slot->handler == nullptr || ! *slot->handler)
        return 0;

    auto endpoint = std::make_unique<InProcessEndpoint>();
    endpoint->attachPeer (*fenloSink);
    const auto vortaSink = endpoint->sink();

    // The server is the message thread's. A Fenlo of this image calls from there; one of
    // another image calls from its own message thread, and the server takes the endpoint on
    // its own. What the Fenlo sends meanwhile is posted behind it and arrives after it.
    if (mayUseMessageThreadState())
    {
        auto* handler = slot->handler;
        lock.unlock();
        *vortaSinkOut = vortaSink;
        (*handler) (std::move (endpoint));
        return 1;
    }

    auto pending = std::make_shared<std::unique_ptr<InProcessEndpoint>> (std::move (endpoint));
    const auto posted = juce::MessageManager::callAsync ([slot, generation = slot->generation, pending] {
        Handler* handler = nullptr;
        {
            const std::lock_guard guard (slot->mutex);
            if (slot->generation == generation)
                handler = slot->handler;
        }
        // A server gone meanwhile never takes it: the endpoint closes with this call and tells
        // the Fenlo.
        if (handler != nullptr && *handler)
            (*handler) (std::move (*pending));
    });
    if (! posted)
        return 0;

    *vortaSinkOut = vortaSink;
    return 1;
}

} // namespace mxo
