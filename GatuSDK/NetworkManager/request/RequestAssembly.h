// Wire form of a gateway request: the URL ("/gw/<api>/<version>/"), the data in the query (GET) or a
// form body (POST), the gateway header lines in their fixed order, and the URL encoding they all use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Letters, digits and "-", "_", ".", "~" stay; a blank becomes "+"; every other byte "%XX" (upper-case).
std::string encodeUrlComponent(std::string_view text);
// The same, appended to out.
void appendUrlComponent(std::string& out, std::string_view text);
// The length encodeUrlComponent gives the text.
size_t encodedUrlComponentSize(std::string_view text);

// One header line. An empty value is written "name;": the transport would drop "name:" with nothing
// after the colon, and these headers must reach the gateway even when empty.
std::string headerLine(std::string_view name, std::string_view value);

// The gateway host for the configured environment and the request's host family (true: family 1);
// the environment's override in the configuration wins when it is set.
std::string gatewayHost(bool firstFamily);
// The built-in host of an environment row (1 pre-release, 2 daily, else online) and family: build settings.
std::string builtInGatewayHost(int environment, bool firstFamily);

// "&key=value" per parameter in key order, both encoded so that a value cannot add parameters.
std::string joinParams(const std::map<std::string, std::string>& params);

// The data is given as its text and encoded here; the URL has no length limit.
std::string composeGetUrl(std::string_view apiName, std::string_view version, std::string_view data,
                          bool useHttps, bool firstFamily, const std::map<std::string, std::string>& params);
std::string composePostUrl(std::string_view apiName, std::string_view version, std::string_view data,
                           bool useHttps, bool firstFamily, const std::map<std::string, std::string>& params,
                           std::string& body);
// The same, written into the containers given (their earlier contents replaced, their storage kept):
// a record used for exchange after exchange then needs no new storage for them.
void composeGetUrlInto(std::string& url, std::string_view apiName, std::string_view version,
                       std::string_view data, bool useHttps, bool firstFamily,
                       const std::map<std::string, std::string>& params);
void composePostInto(std::string& url, std::vector<uint8_t>& body, std::string_view apiName,
                     std::string_view version, std::string_view data, bool useHttps, bool firstFamily,
                     const std::map<std::string, std::string>& params);

// The gateway lines in their fixed order, closed by the form content type. Empty when the API name or
// the version is empty: such a request has no address at the gateway and must be refused, not sent.
// The time, signature, network type ("2g", "3g", "wifi" or empty), location and business extension
// come from the caller; the identity values and the account's session from the configuration.
std::vector<std::string> composeHeaderLines(std::string_view apiName, std::string_view version, int64_t time,
                                            std::string_view sign, std::string_view networkType,
                                            std::string_view longitude, std::string_view latitude,
                                            std::string_view bizExt, const std::string& account);
// The same into lines, whose earlier lines are replaced (their storage kept); false, with lines empty,
// when the API name or the version is empty.
bool composeHeaderLinesInto(std::vector<std::string>& lines, std::string_view apiName,
                            std::string_view version, int64_t time, std::string_view sign,
                            std::string_view networkType, std::string_view longitude,
                            std::string_view latitude, std::string_view bizExt, const std::string& account);
// headerLine's line, added at the end of lines.
void appendHeaderLine(std::vector<std::string>& lines, std::string_view name, std::string_view value);
