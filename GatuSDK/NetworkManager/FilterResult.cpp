// Filter results own what a filter put into them until the service takes it.
#include "FilterResult.h"

#include "GatuResponseImpl.h"
#include "ResponseSource.h"

FilterResult::~FilterResult() { delete response; }

GatuResponseImpl* FilterResult::takeResponse() {
    GatuResponseImpl* taken = response;
    response = nullptr;
    return taken;
}
