// The shared library exports the service and remote-login entry points and keeps their machinery hidden.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "TestPaths.h"

TEST(GatuServiceExports, EntryPointsVisibleMachineryHidden) {
    void* library =
        dlopen(corvo::testpaths::binaryPath(GATU4WIN_LIBRARY_PATH_REL).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const char* exported[] = {
        "_ZN11GatuService11GetInstanceEv",                 // GatuService::GetInstance()
        "_ZN11RemoteLogin12setLoginImplEP12IRemoteLogin",  // RemoteLogin::setLoginImpl(IRemoteLogin*)
        "_ZNK24IMultiAccountRemoteLogin5loginEP15OnLoginListener",
        "_ZNK24IMultiAccountRemoteLogin14isSessionValidEv",
        "_ZNK24IMultiAccountRemoteLogin10isLoginingEv",
        "_ZNK24IMultiAccountRemoteLogin15getLoginContextEv",
        "_ZTI24IMultiAccountRemoteLogin",  // its type, tested at run time on the host's object
    };
    for (const char* name : exported) EXPECT_NE(dlsym(library, name), nullptr) << name;
    const char* hidden[] = {
        "_ZN13FilterManager8instanceEv",         // FilterManager::instance()
        "_ZN20ErrorHandlerRegistry8instanceEv",  // ErrorHandlerRegistry::instance()
        "_ZN11RemoteLogin5loginENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
        "_ZN14NetworkManager19WithdrawHttpRequestEP11HttpRequest",
    };
    for (const char* name : hidden) EXPECT_EQ(dlsym(library, name), nullptr) << name;
    dlclose(library);
}
