#pragma once

#include <functional>

namespace mxo::test
{

/** Dispatches messages on the calling (message) thread for the given time. */
void runMessageLoopFor (int milliseconds);

/** Dispatches messages until the condition holds or the timeout passes; returns the condition. */
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

} // namespace mxo::test
