// An expired entry is kept at hand while the request is still sent to be revalidated.
#pragma once

#include "cache/ICacheParser.h"

class ExpiredCacheParser : public ICacheParser {
public:
    void parse(ResponseSource* source) override;
};
