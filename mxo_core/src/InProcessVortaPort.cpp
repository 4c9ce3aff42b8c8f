/*
 * Lends out the in-memory records through which a Fenlo in the same process reaches a Vorta, and
 * recycles them instead of freeing them. acquire fills a spare or new port, addressText gives the
 * text that leads a Fenlo to it, and InProcessEndpoint::connectTo checks the port's fields and
 * calls connectThunk, which builds the Vorta's endpoint. retire blanks the port and puts it back
 * in the pool.
 */
#include <mxo_core/InProcessVortaPort.h>

#include <mxo_core/InProcessEndpoint.h>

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
    // Every port this image made. The pool is never destroyed, so the ports stay reachable (and
    // readable) to the end of the process, even after the image's static objects are gone.
    struct Pool
    {
        std::mutex mutex;
        std::vector<InProcessVortaPort*> spare;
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
    InProcessVortaPort* port = nullptr;
    {
        auto& p = pool();
        const std::lock_guard guard (p.mutex);
        if (! p.spare.empty())
        {
            port = p.spare.back();
            p.spare.pop_back();
        }
    }
    if (port == nullptr)
        port = new InProcessVortaPort {};

    std::memset (port->vortaId, 0, idBytes);
    vortaId.toLowerCase().copyToUTF8 (port->vortaId, idBytes - 1);
    port->version = currentVersion;
    port->padding = 0;
    port->context = handler;
    port->connect = &connectThunk;
    // Written last: connectTo refuses a port without it before looking at the other fields.
    port->magic = validMagic;
    return port;
}

void InProcessVortaPort::retire (InProcessVortaPort* port) noexcept
{
    if (port == nullptr)
        return;

    // An old announcement may still name this address, so the memory must stay readable: connectTo
    // stops at the cleared magic, or at the id comparison once the port serves another Vorta.
    port->magic = 0;
    port->context = nullptr;
    port->connect = nullptr;
    std::memset (port->vortaId, 0, idBytes);

    auto& p = pool();
    const std::lock_guard guard (p.mutex);
    p.spare.push_back (port);
}

juce::String InProcessVortaPort::addressText (const InProcessVortaPort* port)
{
    // Lower-case digits without prefix or leading zeros, the form portAt accepts: address 4096
    // becomes 1000.
    return juce::String::toHexString ((juce::int64) reinterpret_cast<std::uintptr_t> (port));
}

int InProcessVortaPort::connectThunk (void* context, const MxoInProcessSink* fenloSink, MxoInProcessSink* vortaSinkOut)
{
    if (context == nullptr || fenloSink == nullptr || vortaSinkOut == nullptr || fenloSink->deliver == nullptr
        || fenloSink->disconnected == nullptr)
        return 0;

    auto& handler = *static_cast<Handler*> (context);
    if (! handler)
        return 0;

    auto endpoint = std::make_unique<InProcessEndpoint>();
    endpoint->attachPeer (*fenloSink);
    *vortaSinkOut = endpoint->sink();
    // The sink has to be taken before this move, which leaves the local pointer null.
    handler (std::move (endpoint));
    return 1;
}

} // namespace mxo
