#pragma once

#include <mxo_core/support/NativeFunction.h>
#include <mxo_core/support/WebResource.h>

#include <juce_core/juce_core.h>

#include <memory>

namespace mxo::web
{

/** Connects the page in the editor's web view to the plug-in over a small HTTP server on
    127.0.0.1 (an ephemeral port):
    - GET of any path outside "/__mxo__/": the page's files from the resource provider (404 when
      it answers nothing), with the resource's MIME type; a document's head runs the bridge's
      script "/__mxo__/juce-backend.js" first, which gives the page `window.__JUCE__`.
    - OPTIONS from the development server's origin: the answer that lets its page send the token
      in a header (runs nothing).
    - POST /__mxo__/invoke {name, params, resultId}: runs the named native function on the message
      thread and answers {promiseId: resultId, result}. An unknown name answers 404; a call still
      pending when the bridge stops answers 503.
    - GET /__mxo__/events: a Server-Sent Events stream of every emit.

    The bridge exposes sign-out, apply and undo, so every request must carry the bridge's random
    token (the cookie set by the first URL's answer, or the header "X-Mxo-Token"), name the host
    127.0.0.1:PORT exactly, and come from the bridge's own origin or the development server's
    when it names one. Anything else answers 403 and runs nothing.

    Owned and driven on the message thread. The resource provider and the native functions run
    there too: the server's threads only hand requests over and wait. */
class Bridge
{
public:
    /** devServerOrigin: the development server's address (only its scheme, host and port count),
        or empty when there is none. */
    explicit Bridge (ResourceProvider provider, const juce::String& devServerOrigin = {});
    ~Bridge();

    Bridge (const Bridge&) = delete;
    Bridge& operator= (const Bridge&) = delete;

    /** Registers (or replaces) a native function. Message thread. */
    void addNativeFunction (const juce::String& name, NativeFunction function);

    /** Starts serving; an error text, empty on success. A bridge starts once. */
    juce::String start();

    /** Ends the event streams, answers pending calls 503 and stops the server. Never waits for
        the message thread, so it may run on it. Idempotent. */
    void stop();

    bool isRunning() const;

    /** The server's port, 0 before start. */
    int getPort() const;

    /** "http://127.0.0.1:PORT". */
    juce::String getOrigin() const;

    /** The address the view opens first: it carries the token once, and its answer moves the
        token into a cookie. Empty before start. */
    juce::String firstUrl() const;

    /** The address of a development server's page with the bridge's origin and token in its
        fragment (which never reaches the server), for the bridge's script in that page; any
        fragment of its own is replaced. Empty before start. */
    juce::String devServerEntryUrl (const juce::String& devServerUrl) const;

    /** Sends the event to every open stream as "event: <name>" with the payload as one line of
        JSON. Any thread. */
    void emit (const juce::String& eventName, const juce::var& payload);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

/** True when the address is on the origin (compared as scheme, host and port, the default port
    of the scheme filled in; any path, query or fragment of either is ignored). Text that is not
    an http or https address is on no origin. */
bool isSameOrigin (const juce::String& url, const juce::String& origin);

} // namespace mxo::web
