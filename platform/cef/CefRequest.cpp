// Requests and their bodies.
#include "CefRequest.h"

#include <algorithm>
#include <cstring>

CefRefPtr<CefPostDataElement> CefPostDataElement::Create() { return new CefPostDataElement; }

void CefPostDataElement::SetToEmpty() {
    type_ = PDE_TYPE_EMPTY;
    bytes_.clear();
}

void CefPostDataElement::SetToBytes(size_t size, const void* bytes) {
    // The type becomes bytes even for a null or zero-sized buffer; the element then holds an empty
    // part and does not turn into PDE_TYPE_EMPTY.
    type_ = PDE_TYPE_BYTES;
    if (bytes && size > 0)
        bytes_.assign(static_cast<const char*>(bytes), size);
    else
        bytes_.clear();
}

size_t CefPostDataElement::GetBytes(size_t size, void* bytes) const {
    // With 6 bytes held and a size of 4, the first 4 are copied and 4 is returned. No read
    // position is kept, so the next call starts at the first byte again.
    const size_t count = std::min(size, bytes_.size());
    if (bytes && count > 0) std::memcpy(bytes, bytes_.data(), count);
    return count;
}

CefRefPtr<CefPostData> CefPostData::Create() { return new CefPostData; }

bool CefPostData::AddElement(CefRefPtr<CefPostDataElement> element) {
    if (!element) return false;
    elements_.push_back(std::move(element));
    return true;
}

std::string CefPostData::bytes() const {
    std::string all;
    // Elements are dereferenced unchecked because AddElement refuses null ones.
    for (const auto& element : elements_) all += element->bytes();
    return all;
}

CefRefPtr<CefRequest> CefRequest::Create() { return new CefRequest; }

void CefRequest::SetURL(const CefString& url) {
    if (!readOnly_) url_ = url;
}

CefString CefRequest::GetMethod() const {
    // Worked out on each call, so post data set later still turns an unset method into "POST",
    // while a method set explicitly wins over the body.
    if (!method_.empty()) return method_;
    return postData_ ? "POST" : "GET";
}

void CefRequest::SetMethod(const CefString& method) {
    if (!readOnly_) method_ = method;
}

void CefRequest::SetHeaderMap(const HeaderMap& headerMap) {
    if (!readOnly_) headers_ = headerMap;
}

void CefRequest::SetPostData(CefRefPtr<CefPostData> postData) {
    if (!readOnly_) postData_ = std::move(postData);
}

void CefRequest::SetBodyLimit(int64_t bytes) {
    if (!readOnly_) bodyLimit_ = bytes > 0 ? bytes : 0;
}
