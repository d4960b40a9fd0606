// Filter results own what a filter put into them until the service takes it.
#include "filters/FilterResult.h"

#include "cache/ResponseSource.h"
#include "request/GatuResponseImpl.h"

FilterResult::~FilterResult() { delete response; }

GatuResponseImpl* FilterResult::takeResponse() {
    GatuResponseImpl* taken = response;
    response = nullptr;
    return taken;
}
