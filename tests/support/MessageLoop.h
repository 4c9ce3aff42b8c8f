#pragma once

#include <functional>

namespace mxo::test
{

/** Dispatches messages on the calling (message) thread for the given time. */
void runMessageLoopFor (int milliseconds);

/** Dispatches messages until the condition holds or the timeout passes; returns the condition. */
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

/** Dispatches messages until everything posted to the message thread before this call has run
    (a marker posted now has been reached). A test failure, and false, when that takes longer than
    the timeout. */
bool drainMessageQueue (int timeoutMilliseconds = 10000);

/** Polls the condition without dispatching messages, for what other threads or processes make
    true while the message thread must stay out of it; returns the condition. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

} // namespace mxo::test
