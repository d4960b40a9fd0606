// Translation unit that anchors the gateway library.
#include "GatuExport.h"
