// A fresh entry answers the request: no exchange.
#pragma once

#include "cache/ICacheParser.h"

class FreshCacheParser : public ICacheParser {
public:
    void parse(ResponseSource* source) override;
};
