#include <mxo_hosting/PluginCatalogue.h>

namespace mxo
{

PluginCatalogue::PluginCatalogue()
{
    formats.addDefaultFormats();
}

} // namespace mxo
