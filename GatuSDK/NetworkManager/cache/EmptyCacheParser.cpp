// An unusable entry: noted, and the request is sent.
#include "cache/EmptyCacheParser.h"

#include <cstdio>

void EmptyCacheParser::parse(ResponseSource*) {
    std::fputs("parse EmptyCacheParser called\n", stdout);
    std::fflush(stdout);
}
