// Holder of one libcurl easy handle and its header list for the length of one transfer.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

class CurlTransfer {
public:
    CurlTransfer() : handle(curl_easy_init()) {}
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Appends every line to the header list and hands the list to the handle; false when libcurl
    // refuses a line or the option. An empty list sets no header option at all.
    bool setHeaders(const std::vector<std::string>& lines);

    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};
