// The registration point of the search host, with the headless default.
#include "SearchHost.h"

#include "SearchData.h"

namespace {

SearchHost* s_host = nullptr;

}  // namespace

void SearchHost::setSearchText(const std::wstring& text) { SearchData::sharedInstance().setKeyword(text); }

SearchHost& searchHost() {
    static SearchHost headless;
    return s_host != nullptr ? *s_host : headless;
}

void setSearchHost(SearchHost* host) { s_host = host; }
