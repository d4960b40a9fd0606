// Marks what the gateway library exports; everything else stays hidden inside it.
#pragma once

#if defined(GATU4WIN_BUILDING)
#define GATU_API __attribute__((visibility("default")))
#else
#define GATU_API
#endif
