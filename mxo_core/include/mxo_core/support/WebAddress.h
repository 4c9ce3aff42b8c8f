#pragma once

#include <juce_core/juce_core.h>

namespace mxo::web
{

/** Whether a request to this address may carry a secret (a bearer token, a device code): https,
    or plain http to this computer, where nobody on the way can read it. */
bool carriesSecretsSafely (const juce::String& url);

/** Whether an address from a remote answer may be handed to the browser: an absolute http or
    https address with a host, without white space, control characters or characters a shell
    would act on. */
bool isOpenablePage (const juce::String& url);

/** Whether a page address that came from the network may be opened: openable, and over https or
    over http to this computer (a page holding a code or a purchase must not travel in the clear). */
bool isSafePageFromNetwork (const juce::String& url);

/** Opens the page in the user's browser when `isOpenablePage` allows it ("xdg-open" with the
    address as its one argument, no shell); otherwise logs a warning. True when it was launched. */
bool openPage (const juce::String& url);

} // namespace mxo::web
