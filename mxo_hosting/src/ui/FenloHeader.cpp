#include <mxo_hosting/ui/FenloHeader.h>
