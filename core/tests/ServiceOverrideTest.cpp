// The development and test service override: what it accepts, and the malformed values it refuses
// rather than half-applying.
#include <gtest/gtest.h>

#include "ServiceOverride.h"

// Parses override texts made of key=value items parted by semicolons. The accepted text has its
// keys out of any fixed order and an empty item between two semicolons, which is passed over. The
// refused texts must give no result at all, even where one item in them is valid, as in a good
// gateway followed by a relative ca path.
TEST(ServiceOverride, ReadsEveryKeyInAnyOrder) {
    std::string error = "unset";
    const auto parsed = ServiceOverride::parse(
        "pages=https://127.0.0.1:4434;ca=/tmp/x/ca.pem;;gateway=127.0.0.1:4433;appkey=31415926", &error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(parsed->gatewayHost, "127.0.0.1:4433");
    EXPECT_EQ(parsed->caFile, "/tmp/x/ca.pem");
    EXPECT_EQ(parsed->pageHost, "https://127.0.0.1:4434");
    EXPECT_EQ(parsed->appKey, "31415926");
}

TEST(ServiceOverride, RefusesMalformedValues) {
    struct Case {
        const char* text;
        const char* why;
    };
    for (const Case& c : {
             Case{"", ""},
             Case{"ca=/tmp/ca.pem", "names neither gateway nor pages"},
             Case{"gateway", "no '='"},
             Case{"gateway=https://127.0.0.1:1", "gateway must be host[:port]"},
             Case{"gateway=127.0.0.1:1/gw", "gateway must be host[:port]"},
             Case{"pages=http://127.0.0.1:1", "pages must be https://"},
             Case{"pages=https://127.0.0.1:1/pc", "pages must be https://"},
             Case{"gateway=127.0.0.1:1;ca=ca.pem", "ca must be an absolute path"},
             Case{"gateway=127.0.0.1:1;host=x", "unknown key \"host\""},
         }) {
        std::string error;
        EXPECT_FALSE(ServiceOverride::parse(c.text, &error)) << c.text;
        // The message only has to contain the reason, so it may carry more text around it.
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
    }
}
