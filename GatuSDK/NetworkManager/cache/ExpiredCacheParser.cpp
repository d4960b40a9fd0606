// An expired entry is made into a response, but the request still goes out.
#include "cache/ExpiredCacheParser.h"

#include "cache/ResponseSource.h"

void ExpiredCacheParser::parse(ResponseSource* source) { source->buildResponseFromEntry(); }
