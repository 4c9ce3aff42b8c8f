#include <mxo_hosting/ui/PluginBrowser.h>
