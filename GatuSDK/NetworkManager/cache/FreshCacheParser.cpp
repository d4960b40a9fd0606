// A fresh entry becomes the request's answer.
#include "cache/FreshCacheParser.h"

#include "cache/ResponseSource.h"

void FreshCacheParser::parse(ResponseSource* source) {
    source->requiresNetwork = false;
    source->buildResponseFromEntry();
}
