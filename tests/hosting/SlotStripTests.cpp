#include <mxo_hosting/ui/SlotStrip.h>
