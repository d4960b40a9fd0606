// The built shared library exports its public transport interface and keeps its internals hidden.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "TestPaths.h"

TEST(GatuExportsTest, OnlyThePublicInterfaceIsVisible) {
    void* library =
        dlopen(corvo::testpaths::binaryPath(GATU4WIN_LIBRARY_PATH_REL).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const char* exported[] = {
        "_ZN14NetworkManager11GetInstanceEv",      // NetworkManager::GetInstance()
        "_ZN14NetworkManager15DestroyInstanceEv",  // NetworkManager::DestroyInstance()
        "_ZN14NetworkManager19SendSyncHttpRequestEP11HttpRequest",
        "_ZN14NetworkManager20SendAsyncHttpRequestEP11HttpRequest",
        "_ZN14NetworkManager17CancelHttpRequestEPKc",
        "_ZTI11HttpRequest",  // type information of the records it hands out
        "_ZTI12HttpResponse",
    };
    for (const char* name : exported) EXPECT_NE(dlsym(library, name), nullptr) << name;
    const char* hidden[] = {
        "_ZN10HttpClient11getInstanceEv",  // HttpClient::getInstance()
        "_ZN18ThreadPoolExecutor6removeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
        "_ZN14DownloadClient6cancelEv",  // DownloadClient::cancel()
    };
    for (const char* name : hidden) EXPECT_EQ(dlsym(library, name), nullptr) << name;
    dlclose(library);
}
