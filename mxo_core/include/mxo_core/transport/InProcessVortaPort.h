#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

/** One side's receiver in an in-process connection, handed to the other side: a context pointer
    and two plain functions. deliver takes one message's one-line JSON text in UTF-8 (not
    zero-terminated). A fixed layout shared by separately built bundle images. */
extern "C" {
struct MxoInProcessSink
{
    void* context;
    void (*deliver) (void* context, const char* data, std::size_t size);
    void (*disconnected) (void* context);
};
}

namespace mxo
{

class InProcessEndpoint;

/** The Vorta's in-process port: the fixed-layout table whose address a Vorta announces (as
    lower-case hexadecimal) to the Fenlos of its own process. The first 32 bytes are magic,
    version, context and connect; the Vorta's id follows, so that a reader can tell the port
    of the Vorta it listed from any other.

    Ports live in heap memory that is never freed while the process lives, never in a bundle's
    static storage: an address read from a stale announcement still points at a readable port
    even after its server or its bundle image is gone. A retired port has magic 0 and null
    context and connect, and may later serve another server of this image, with that server's
    id. Message thread only. */
struct InProcessVortaPort
{
    static constexpr std::uint64_t validMagic = 0x4D584F50524F4331ull;
    // 2: the Vorta's id follows the first 32 bytes. A reader never takes a version-1 table,
    // which ends before the id, for one of these.
    static constexpr std::int32_t currentVersion = 2;
    static constexpr std::size_t idBytes = 48;

    /** What the Vorta server takes each new in-process endpoint with. */
    using Handler = std::function<void (std::unique_ptr<InProcessEndpoint>)>;
    using ConnectFunction = int (*) (void* context, const MxoInProcessSink* fenloSink, MxoInProcessSink* vortaSinkOut);

    std::uint64_t magic;
    std::int32_t version;
    std::int32_t padding;
    void* context;           // the server's Handler
    ConnectFunction connect; // connectThunk
    char vortaId[idBytes];   // lower-case dashed UUID, zero-terminated and zero-padded

    /** A filled port for the server's handler: magic, version, context = handler, connect =
        connectThunk and the id. */
    static InProcessVortaPort* acquire (const juce::String& vortaId, Handler* handler);

    /** Tears the port down (magic 0, context and connect null, id cleared) and keeps its memory
        for a later acquire. */
    static void retire (InProcessVortaPort* port) noexcept;

    /** The port's address as its announcement text: lower-case hexadecimal, no prefix. */
    static juce::String addressText (const InProcessVortaPort* port);

    /** Vorta side, inside the Fenlo's connect call: 0 when a pointer or a sink function is null
        or the handler is empty (the Fenlo's copy of the Vorta sink is left untouched); else a
        new endpoint with the Fenlo's sink goes to the handler, its own sink is written to
        vortaSinkOut, and the result is 1. */
    static int connectThunk (void* context, const MxoInProcessSink* fenloSink, MxoInProcessSink* vortaSinkOut);
};

static_assert (offsetof (InProcessVortaPort, magic) == 0);
static_assert (offsetof (InProcessVortaPort, version) == 8);
static_assert (offsetof (InProcessVortaPort, context) == 16);
static_assert (offsetof (InProcessVortaPort, connect) == 24);
static_assert (offsetof (InProcessVortaPort, vortaId) == 32);
static_assert (offsetof (MxoInProcessSink, deliver) == sizeof (void*));
static_assert (offsetof (MxoInProcessSink, disconnected) == 2 * sizeof (void*));

} // namespace mxo
