// An expired entry is made into a response, but the request still goes out.
#include "ExpiredCacheParser.h"

#include "ResponseSource.h"

void ExpiredCacheParser::parse(ResponseSource* source) { source->buildResponseFromEntry(); }
