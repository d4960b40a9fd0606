// The application keys and hosts the service issued to this client. They are deployment settings compiled in
// from the build's configuration (empty unless set there), never part of the sources, and never logged.
#pragma once

#include <string>

namespace deployment {

// The gateway's application key (8 decimal digits); with none, the gateway library sends nothing.
std::string gatewayAppKey();
// The device-identity server's application key (16 characters); with none, no identity is registered.
std::string deviceAppKey();

// The usage-tracking library's application secret (nine letters); the application key is the gateway's.
std::string trackingAppSecret();
// Host of the service's H5 pages (the tracker names pages from their addresses).
std::string h5Host();

// Test hooks: replace both keys until reset.
void setKeysForTests(const std::string& gatewayKey, const std::string& deviceKey);
void resetKeysForTests();
// Replace the tracking secret and the H5 host until reset.
void setTrackingForTests(const std::string& secret, const std::string& host);
void resetTrackingForTests();

}  // namespace deployment
