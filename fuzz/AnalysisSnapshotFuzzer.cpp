// The analysis snapshot reader on the body of an "analysis" message.
#include "FuzzSupport.h"

#include <mxo_core/protocol/Messages.h>

using namespace mxo;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto message = protocol::decode (data, size);
    if (! message)
        return 0;

    AnalysisSnapshot snapshot;
    if (protocol::parseAnalysis (*message, snapshot).failed())
        return 0;

    fuzz::require (snapshot.sixthOctaveCentresHz.size() == snapshot.sixthOctaveLevelsDb.size()
                       && snapshot.thirdOctaveCentresHz.size() == snapshot.thirdOctaveLevelsDb.size(),
                   "a read snapshot pairs every centre with a level");

    // What the reader accepted, the builder writes in a form the reader accepts again.
    AnalysisSnapshot again;
    fuzz::require (protocol::parseAnalysis (protocol::makeAnalysis (snapshot), again).wasOk(),
                   "a snapshot survives its builder");
    return 0;
}
