// What the gateway service asks of request signing.
#pragma once

#include <map>
#include <string>

class GatuRequest;

class IGatuSign {
public:
    // One entry: the result code in decimal (0 success) and the signature, empty on failure.
    virtual std::map<std::string, std::string> sign(GatuRequest* request) = 0;

protected:
    ~IGatuSign() = default;
};
