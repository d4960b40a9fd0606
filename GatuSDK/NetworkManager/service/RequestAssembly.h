// Wire form of a gateway request: the URL ("/gw/<api>/<version>/"), the data in the query (GET) or a
// form body (POST), the gateway header lines in their fixed order, and the URL encoding they all use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Letters, digits and "-", "_", ".", "~" stay; a blank becomes "+"; every other byte "%XX" (upper-case).
std::string encodeUrlComponent(std::string text);

// One header line. An empty value is written "name;": the transport would drop "name:" with nothing
// after the colon, and these headers must reach the gateway even when empty.
std::string headerLine(const std::string& name, const std::string& value);

// The gateway host for the configured environment and the request's host family (true: family 1);
// the environment's override in the configuration wins when it is set.
std::string gatewayHost(bool firstFamily);
// The built-in host of an environment row (1 pre-release, 2 daily, else online) and family: build settings.
std::string builtInGatewayHost(int environment, bool firstFamily);

// "&key=value" per parameter in key order, both encoded so that a value cannot add parameters.
std::string joinParams(std::map<std::string, std::string> params);

// The data is given as its text and encoded here; the URL has no length limit.
std::string composeGetUrl(std::string apiName, std::string version, std::string data, bool useHttps,
                          bool firstFamily, std::map<std::string, std::string> params);
std::string composePostUrl(std::string apiName, std::string version, std::string data, bool useHttps,
                           bool firstFamily, std::map<std::string, std::string> params, std::string& body);

// The gateway lines in their fixed order, closed by the form content type. Empty when the API name or
// the version is empty: such a request has no address at the gateway and must be refused, not sent.
// The time, signature, network type ("2g", "3g", "wifi" or empty), location and business extension
// come from the caller; the identity values and the account's session from the configuration.
std::vector<std::string> composeHeaderLines(std::string apiName, std::string version, int64_t time,
                                            std::string sign, std::string networkType, std::string longitude,
                                            std::string latitude, std::string bizExt, std::string account);
