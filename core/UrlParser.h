// Splits a URL into scheme, host, port, path, query and fragment without decoding anything: every part
// is a plain substring of the URL, so bridge URLs route exactly as the pages wrote them.
#pragma once

#include <string>

class UrlParser {
public:
    UrlParser() = default;
    explicit UrlParser(std::string text) : url(std::move(text)) {}
    virtual ~UrlParser() = default;

    // Fills the parts from `url`. Parts the URL lacks keep their previous value (empty on a new object);
    // text it does not recognise sets nothing. Never fails.
    void parse();

    std::string url;
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    std::string query;
    std::string fragment;
};

// A new parser holding `url`, already parsed. The caller owns it.
UrlParser* parseUrl(const std::string& url);
