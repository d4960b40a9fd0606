// An HTTP request of the runtime (URL, method, headers, body) and its body's parts. A request is filled on
// one thread and becomes read-only once a URL request has been started with it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CefBase.h"
#include "CefString.h"

// One part of a request body; only byte parts exist here.
class CefPostDataElement : public virtual CefBaseRefCounted {
public:
    enum Type { PDE_TYPE_EMPTY, PDE_TYPE_BYTES };

    static CefRefPtr<CefPostDataElement> Create();

    void SetToEmpty();
    // Copies the bytes; the caller keeps its buffer.
    void SetToBytes(size_t size, const void* bytes);
    Type GetType() const { return type_; }
    size_t GetBytesCount() const { return bytes_.size(); }
    // Copies at most size bytes into the buffer; answers how many were copied.
    size_t GetBytes(size_t size, void* bytes) const;
    const std::string& bytes() const { return bytes_; }

private:
    CefPostDataElement() = default;

    Type type_ = PDE_TYPE_EMPTY;
    std::string bytes_;
    IMPLEMENT_REFCOUNTING(CefPostDataElement);
};

class CefPostData : public virtual CefBaseRefCounted {
public:
    using ElementVector = std::vector<CefRefPtr<CefPostDataElement>>;

    static CefRefPtr<CefPostData> Create();

    bool AddElement(CefRefPtr<CefPostDataElement> element);
    size_t GetElementCount() const { return elements_.size(); }
    void GetElements(ElementVector& elements) const { elements = elements_; }
    // Every byte part, in order.
    std::string bytes() const;

private:
    CefPostData() = default;

    ElementVector elements_;
    IMPLEMENT_REFCOUNTING(CefPostData);
};

class CefRequest : public virtual CefBaseRefCounted {
public:
    // Header names as the caller spelled them; a name may occur more than once.
    using HeaderMap = std::multimap<CefString, CefString>;

    static CefRefPtr<CefRequest> Create();

    CefString GetURL() const { return url_; }
    void SetURL(const CefString& url);
    // "POST" when post data is set and no method was, else "GET" unless set.
    CefString GetMethod() const;
    void SetMethod(const CefString& method);
    void GetHeaderMap(HeaderMap& headerMap) const { headerMap = headers_; }
    void SetHeaderMap(const HeaderMap& headerMap);
    CefRefPtr<CefPostData> GetPostData() const { return postData_; }
    void SetPostData(CefRefPtr<CefPostData> postData);
    // Our own addition for clients that keep a reply in memory: the most body bytes, after decoding, the
    // transfer reads. One byte past it is handed over, so that the client sees the body is too large;
    // then the transfer stops reading and completes with ERR_FILE_TOO_BIG. 0 (the default): no limit.
    int64_t GetBodyLimit() const { return bodyLimit_; }
    void SetBodyLimit(int64_t bytes);

    bool IsReadOnly() const { return readOnly_; }
    // Called when a URL request starts with it: later setters change nothing.
    void markReadOnly() { readOnly_ = true; }

private:
    CefRequest() = default;

    CefString url_;
    CefString method_;
    HeaderMap headers_;
    CefRefPtr<CefPostData> postData_;
    int64_t bodyLimit_ = 0;
    bool readOnly_ = false;
    IMPLEMENT_REFCOUNTING(CefRequest);
};
