// An unusable entry changes nothing: the request is sent.
#pragma once

#include "cache/ICacheParser.h"

class EmptyCacheParser : public ICacheParser {
public:
    void parse(ResponseSource* source) override;
};
