// Turns a stored entry of a given state into what the cache before filter needs.
#pragma once

class ResponseSource;

class ICacheParser {
public:
    virtual void parse(ResponseSource* source) = 0;
    virtual ~ICacheParser() = default;
};
