// The base cell supports nothing.
#include "CVNetWorkCell.h"

int32_t CVNetWorkCell::start() { return 0; }
void CVNetWorkCell::pause() {}
void CVNetWorkCell::stop() {}
void CVNetWorkCell::resume() {}
void CVNetWorkCell::removeDelegate() {}
