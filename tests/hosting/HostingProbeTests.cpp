#include <mxo_hosting/HostingProbe.h>

#include "MessageLoop.h"

#include <gtest/gtest.h>

namespace mxo
{

// The probe's thread must end by itself (and is joined at exit), so a short run of a host that
// loads and unloads a Fenlo never leaves it behind.
TEST (HostingProbe, RunsOnceAndSeesThatChildProcessesStart)
{
    hostingProbe::logEnvironmentOnce();
    hostingProbe::logEnvironmentOnce();
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return hostingProbe::childProcessesWork() != -1; }, 10000));
    EXPECT_EQ (hostingProbe::childProcessesWork(), 1);
}

} // namespace mxo
