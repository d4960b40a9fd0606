// The exported interface used as the host program uses it: only through the shared library.
#include <gtest/gtest.h>

#include "GatuConfig.h"
#include "GatuRequest.h"
#include "MD5.h"

// A request that is never sent cannot be released by the host; it is kept here for the process's life.
GatuRequest* unsent = nullptr;

TEST(GatuExports, HostFillsConfigurationAndRequests) {
    GatuConfig* config = GatuConfig::GetInstance();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config, GatuConfig::GetInstance());
    config->appKey = "12345678";
    EXPECT_TRUE(GatuConfig::RegisterMultiAccountSession("host", "s", "u"));
    EXPECT_EQ(config->GetSid("host"), "s");
    EXPECT_TRUE(GatuConfig::LogoutMultiAccountSession("host"));

    GatuRequest* request = unsent = GatuRequest::Create("a.b", "1.0");
    ASSERT_NE(request, nullptr);
    request->SetDataString("k", "v");
    request->AddParam("type", "rawjson");
    request->SetUseHttps(true);
    EXPECT_EQ(request->GetData(), "{   \"k\" : \"v\"}");
    EXPECT_EQ(request->GetAccount(), "Default");
}

TEST(GatuExports, ProcessWideDigest) {
    MD5* md5 = MD5::GetInstance();
    ASSERT_NE(md5, nullptr);
    md5->update("abc", 3);
    EXPECT_EQ(md5->hexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}
