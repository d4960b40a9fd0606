// An unusable entry: noted, and the request is sent.
#include "cache/EmptyCacheParser.h"

#include "request/Diagnostics.h"

void EmptyCacheParser::parse(ResponseSource*) { writeDiagnostic("parse EmptyCacheParser called\n"); }
