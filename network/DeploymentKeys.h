// The two application keys the service issued to this client. They are deployment settings compiled in
// from the build's configuration (empty unless set there), never part of the sources, and never logged.
#pragma once

#include <string>

namespace deployment {

// The gateway's application key (8 decimal digits); with none, the gateway library sends nothing.
std::string gatewayAppKey();
// The device-identity server's application key (16 characters); with none, no identity is registered.
std::string deviceAppKey();

// Test hooks: replace both keys until reset.
void setKeysForTests(const std::string& gatewayKey, const std::string& deviceKey);
void resetKeysForTests();

}  // namespace deployment
