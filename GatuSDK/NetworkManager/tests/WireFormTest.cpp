// A request built the way the client builds it, taken apart the way the gateway does: the URL, the
// form body, the header lines (names, order, encoding) and a signature recomputed from decoded values.
#include <gtest/gtest.h>

#include <ctime>

#include "GatuTestFixtures.h"
#include "MD5.h"
#include "request/GatuRequestImpl.h"
#include "request/RequestAssembly.h"
#include "signing/GatuSignImpl.h"

namespace {

using gatu_test::formDecode;

// What stampSignAssemble hands back for the tests to take apart; composePostUrl returns the url
// and writes the body through its last argument.
struct WireRequest {
    std::string url, body;
    std::vector<std::string> lines;
};

// What the service does for one request, in its order: stamp, sign, assemble.
WireRequest stampSignAssemble(GatuRequestImpl& request, GatuSignImpl& signer) {
    // The stamp has to be set before sign() runs: the time is part of the signed text, and the
    // same GetTime() value later goes out as x-t, so a later stamp would break the match.
    request.SetTime(static_cast<int64_t>(std::time(nullptr)));
    std::map<std::string, std::string> signed_ = signer.sign(&request);
    // The signature is taken from the entry with the greatest key, which must be "0". The map must
    // not be empty, since rbegin() is dereferenced.
    EXPECT_EQ(signed_.rbegin()->first, "0");
    request.SetSign(signed_.rbegin()->second);
    WireRequest wire;
    GatuConfig* config = GatuConfig::GetInstance();
    // Longitude is passed before latitude, although the x-location header carries latitude first.
    wire.lines = composeHeaderLines(request.GetApiName(), request.GetVersion(), request.GetTime(),
                                    request.GetSign(), request.GetNetworkType(), config->longitude,
                                    config->latitude, request.GetBizExt(), request.GetAccount());
    wire.url = composePostUrl(request.GetApiNameLower(), request.GetVersionLower(), request.GetData(),
                              request.useHttps, request.GetHostFamily() == 1, request.GetParams(), wire.body);
    return wire;
}

TEST(WireForm, ClientRequestPassesTheGatewaysChecks) {
    gatu_test::ConfigGuard guard;
    gatu_test::ConfigGuard::clear();
    GatuConfig& config = gatu_test::ConfigGuard::config();
    config.environment = 4;
    // Host and port appear unchanged at the start of the expected URL.
    config.onlineHost = "127.0.0.1:8443";
    config.appKey = "12345678";
    config.channelId = "official@corvo_Win_7.2.6";
    // The slash, plus, equals sign and blank make the encoding matter: a plus sent raw would be
    // form-decoded to a blank, and the signature recomputed from the decoded value would differ.
    config.dvtag = "Dv/Tag+= x";

    gatu_test::TestSigner keyed;
    GatuSignImpl signer(&keyed);

    GatuRequestImpl request("Gatu.Ruvarira.Music.SongService.GetSongs", "1.0");
    // requestStr is itself JSON text inside a JSON string, hence the double escaping. Its quotes,
    // backslashes and blank must all survive form encoding of the body.
    request.SetJsonData(
        "{\"requestStr\":\"{\\\"header\\\":{\\\"ver\\\":\\\"7.2.6\\\"},\\\"model\\\":{\\\"q\\\":\\\"a "
        "b\\\"}}\"}");
    request.AddParam("type", "rawjson");
    request.SetNeedSession(false);
    WireRequest wire = stampSignAssemble(request, signer);

    // Name and version appear in lower case, and the parameter keeps its leading '&' even directly
    // after the '?'.
    EXPECT_EQ(wire.url,
              "https://127.0.0.1:8443/gw/gatu.ruvarira.music.songservice.getsongs/1.0/?&type=rawjson");
    // Fatal on failure, because the next step cuts off exactly these five characters.
    ASSERT_EQ(wire.body.rfind("data=", 0), 0u);
    std::string data = formDecode(wire.body.substr(5));
    EXPECT_EQ(data, request.GetData());

    // Names in order; values decoded. "name;" is a header with an empty value.
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
    for (const std::string& line : wire.lines) {
        // This line has a blank after the colon and a value that is not form-encoded, so only its
        // name is recorded.
        if (line.rfind("Content-Type: ", 0) == 0) {
            names.push_back("Content-Type");
            continue;
        }
        // The first ':' or ';' ends the name. "x-rbid:official%40corvo_Win_7.2.6" splits at index
        // 6 into "x-rbid" and the encoded value.
        size_t split = line.find_first_of(":;");
        ASSERT_NE(split, std::string::npos) << line;
        names.push_back(line.substr(0, split));
        values[names.back()] = line[split] == ';' ? "" : formDecode(line.substr(split + 1));
    }
    // Without a session or location there is no x-uid, x-sid or x-location line at all, rather
    // than an empty one.
    EXPECT_EQ(names, (std::vector<std::string>{"x-dvtag", "x-rbid", "x-devid", "x-reqbiz-ext", "x-t",
                                               "x-sign", "x-pv", "x-appkey", "Content-Type"}));
    // Compared before decoding, so the encoding itself is checked: '@' must travel as %40.
    EXPECT_EQ(wire.lines[1], "x-rbid:official%40corvo_Win_7.2.6");
    EXPECT_EQ(wire.lines.back(), "Content-Type: application/x-www-form-urlencoded;charset=utf-8");
    EXPECT_EQ(values["x-dvtag"], "Dv/Tag+= x");
    EXPECT_EQ(values["x-pv"], "5.1");
    EXPECT_LE(std::abs(std::stoll(values["x-t"]) - static_cast<long long>(std::time(nullptr))), 5);

    // The gateway's own check, from what it received: path, decoded headers and decoded data.
    std::string path = wire.url.substr(wire.url.find("/gw/") + 4);
    std::string api = path.substr(0, path.find('/'));
    // The version lies between the first and second slash. Here api has 40 characters, so the
    // search starts at 41, finds the slash at 44 and takes 44 - 40 - 1 = 3 characters: "1.0".
    std::string version = path.substr(api.size() + 1, path.find('/', api.size() + 1) - api.size() - 1);
    // The order of the fields is fixed, and the data enters as the MD5 of its decoded text.
    // Headers that were not sent read as "" through operator[], but their separators stay; the
    // closing "&&&" is an empty longitude and latitude with the final '&'.
    std::string signInput = values["x-dvtag"] + "&" + values["x-uid"] + "&" + values["x-reqbiz-ext"] + "&" +
                            values["x-appkey"] + "&" + MD5::hexOf(data) + "&" + values["x-t"] + "&" + api +
                            "&" + version + "&" + values["x-sid"] + "&" + values["x-rbid"] + "&" +
                            values["x-devid"] + "&&&";
    EXPECT_EQ(values["x-sign"], gatu_test::hmacHex(gatu_test::TestSigner::kKey, signInput));
    EXPECT_EQ(values["x-sign"].size(), 64u);
}

TEST(WireForm, SessionAndLocationAreSignedAsSent) {
    gatu_test::ConfigGuard guard;
    gatu_test::ConfigGuard::clear();
    GatuConfig& config = gatu_test::ConfigGuard::config();
    config.appKey = "12345678";
    config.longitude = "120.15";
    config.latitude = "30.28";
    // The account name must equal the one given to SetAccount below, or the request would not pick
    // up this session id and user id.
    GatuConfig::RegisterMultiAccountSession("acc", "sid 1", "uid/1");

    gatu_test::TestSigner keyed;
    GatuSignImpl signer(&keyed);

    GatuRequestImpl request("a.b", "1.0");
    request.SetAccount("acc");
    request.SetBizExt("e=1");
    WireRequest wire = stampSignAssemble(request, signer);
    std::map<std::string, std::string> values;
    for (const std::string& line : wire.lines) {
        size_t split = line.find_first_of(":;");
        values[line.substr(0, split)] = line[split] == ';' ? "" : formDecode(line.substr(split + 1));
    }
    std::string location = values["x-location"];
    // The header reads latitude, longitude, while the signed text wants longitude first, so the
    // two halves are split here and swapped below.
    ASSERT_EQ(location, "30.28,120.15");
    std::string latitude = location.substr(0, location.find(','));
    std::string longitude = location.substr(location.find(',') + 1);
    // Same field order as in the first test, now with user id, session id and location filled in.
    std::string signInput = values["x-dvtag"] + "&" + values["x-uid"] + "&" + values["x-reqbiz-ext"] + "&" +
                            values["x-appkey"] + "&" + MD5::hexOf(formDecode(wire.body.substr(5))) + "&" +
                            values["x-t"] + "&a.b&1.0&" + values["x-sid"] + "&" + values["x-rbid"] + "&" +
                            values["x-devid"] + "&" + longitude + "&" + latitude + "&";
    EXPECT_EQ(values["x-sid"], "sid 1");
    EXPECT_EQ(values["x-uid"], "uid/1");
    EXPECT_EQ(values["x-sign"], gatu_test::hmacHex(gatu_test::TestSigner::kKey, signInput));
}

}  // namespace
