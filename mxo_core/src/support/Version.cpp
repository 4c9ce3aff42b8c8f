#include <mxo_core/support/Version.h>

// MXO_VERSION is given to this file alone, so that a new version recompiles only it.
namespace mxo
{

const char* version() noexcept { return MXO_VERSION; }

} // namespace mxo
