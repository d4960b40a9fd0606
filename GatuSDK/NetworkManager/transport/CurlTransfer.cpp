// Holder of one libcurl easy handle and its header list for the length of one transfer.
#include "transport/CurlTransfer.h"

CurlTransfer::~CurlTransfer() {
    if (handle) curl_easy_cleanup(handle);
    if (headers) curl_slist_free_all(headers);
}

bool CurlTransfer::setHeaders(const std::vector<std::string>& lines) {
    if (lines.empty()) return true;
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(headers, line.c_str());
        if (!grown) return false;
        headers = grown;
    }
    return curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
}
