#include <mxo_hosting/ui/EqGraph.h>
