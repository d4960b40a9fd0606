// An unusable entry: noted, and the request is sent.
#include "cache/EmptyCacheParser.h"

#include "service/Diagnostics.h"

void EmptyCacheParser::parse(ResponseSource*) { writeDiagnostic("parse EmptyCacheParser called\n"); }
