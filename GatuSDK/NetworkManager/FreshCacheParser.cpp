// A fresh entry becomes the request's answer.
#include "FreshCacheParser.h"

#include "ResponseSource.h"

void FreshCacheParser::parse(ResponseSource* source) {
    source->requiresNetwork = false;
    source->buildResponseFromEntry();
}
