// The bridge gate's checks without a display: which addresses are bridge calls, which marks open them
// (and come off), and that each page's token is its own.
#include <gtest/gtest.h>

#include "BridgeGate.h"
#include "BridgeMark.h"

namespace {

using plat::cef::bridge::isBridgeAddress;
using plat::cef::bridge::takeMark;
using plat::cef::bridgemark::pageToken;

// Thirty-two lower-case hexadecimal digits, the form pageToken answers; the refused tokens below
// are this one with its last digit changed, upper-cased, cut to half or lengthened by one digit.
const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST(BridgeAddress, IsOneOfTheSchemesWhateverItsCase) {
    const std::vector<std::string> schemes = {"raraduri", "zmcommand"};
    EXPECT_TRUE(isBridgeAddress("raraduri://m/x?ticket=1", schemes));
    EXPECT_TRUE(isBridgeAddress("RaRaDuri://m/x", schemes));
    // The colon alone ends the scheme; no slashes need follow it.
    EXPECT_TRUE(isBridgeAddress("zmcommand:m", schemes));
    // Here the name is only the host, and the scheme is https.
    EXPECT_FALSE(isBridgeAddress("https://raraduri/m", schemes));
    EXPECT_FALSE(isBridgeAddress("raraduri", schemes));
    // The whole scheme must match, so a longer one that merely begins with a listed name is no
    // bridge address.
    EXPECT_FALSE(isBridgeAddress("raraduri2://m/x", schemes));
}

struct MarkCase {
    const char* name;
    std::string url;
    bool admitted;
    // Read only when admitted is true; a refused address is compared with url instead.
    std::string after;  // the address the client sees when admitted
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the struct's raw bytes.
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class Mark : public ::testing::TestWithParam<MarkCase> {};

TEST_P(Mark, OpensTheCallOnlyAsTheQuerysLastParameterAndComesOff) {
    // A copy, because takeMark edits the address in place and the parameter is const.
    std::string url = GetParam().url;
    EXPECT_EQ(takeMark(url, kToken), GetParam().admitted);
    // A refused call must leave the address exactly as it came.
    EXPECT_EQ(url, GetParam().admitted ? GetParam().after : GetParam().url);
}

// The separator goes with the mark: "?a=1&_t=<token>#top" becomes "?a=1#top", and a query holding
// only the mark loses its "?" too. In "?a=1?_t=<token>" the second "?" belongs to the value of a,
// so no parameter named _t exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mark,
    ::testing::Values(
        MarkCase{"AfterOtherArguments", "raraduri://m/echo?ticket=1&a=2&_t=" + kToken, true,
                 "raraduri://m/echo?ticket=1&a=2"},
        MarkCase{"AloneInTheQuery", "raraduri://m/echo?_t=" + kToken, true, "raraduri://m/echo"},
        MarkCase{"BeforeAFragment", "raraduri://m/echo?a=1&_t=" + kToken + "#top", true,
                 "raraduri://m/echo?a=1#top"},
        MarkCase{"AnEarlierMarkOfThePageStays", "raraduri://m/e?_t=x&_t=" + kToken, true,
                 "raraduri://m/e?_t=x"},
        MarkCase{"NoMark", "raraduri://m/echo?ticket=1", false, ""},
        MarkCase{"WrongToken", "raraduri://m/echo?ticket=1&_t=0123456789abcdef0123456789abcdee", false, ""},
        MarkCase{"UpperCaseToken", "raraduri://m/echo?_t=0123456789ABCDEF0123456789ABCDEF", false, ""},
        MarkCase{"ShortToken", "raraduri://m/echo?_t=0123456789abcdef", false, ""},
        MarkCase{"TokenWithMore", "raraduri://m/echo?_t=" + kToken + "0", false, ""},
        MarkCase{"NotLast", "raraduri://m/echo?_t=" + kToken + "&ticket=1", false, ""},
        MarkCase{"OtherName", "raraduri://m/echo?a_t=" + kToken, false, ""},
        MarkCase{"InThePath", "raraduri://m/echo&_t=" + kToken, false, ""},
        MarkCase{"AfterASecondQuestionMark", "raraduri://m/e?a=1?_t=" + kToken, false, ""},
        MarkCase{"InTheFragment", "raraduri://m/echo?a=1#&_t=" + kToken, false, ""},
        MarkCase{"NothingElse", "_t=" + kToken, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageToken, Is128BitsOfHexadecimalAndDiffersByPageAndRun) {
    const std::string key = "00112233445566778899aabbccddeeff";
    const std::string first = pageToken(key, 7);
    // HMAC-SHA256("7") under the key's text, cut to 128 bits (Python's hmac module gives the same).
    EXPECT_EQ(first, "53710547681c3f1521c6dd91a49857ab");
    // The same key and number give the same token again, so it can be recomputed rather than
    // stored.
    EXPECT_EQ(pageToken(key, 7), first);
    EXPECT_NE(pageToken(key, 8), first);
    // This key differs from the first only in its last digit.
    EXPECT_NE(pageToken("00112233445566778899aabbccddeefe", 7), first);
    EXPECT_EQ(pageToken("", 7), "");
}

}  // namespace
