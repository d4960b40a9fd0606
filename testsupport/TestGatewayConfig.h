// Points the gateway library's configuration at a TestGateway for as long as the object lives, then puts
// back what it replaced. Header-only, so that the test-support library itself never links the gateway
// library: the suite that includes it does. Make it after whatever writes the configuration at start-up
// (the network hub's initGatuConfig), or that overwrites the application key.
#pragma once

#include <string>

#include "GatuConfig.h"
#include "TestGateway.h"

namespace testsupport {

class TestGatewayConfig {
public:
    explicit TestGatewayConfig(const TestGateway& gateway) : config_(*GatuConfig::GetInstance()) {
        saved_ = {config_.onlineHost, config_.preReleaseHost, config_.dailyHost, config_.caFilePath,
                  config_.appKey};
        // Every environment's host: the client picks one from a setting.
        config_.onlineHost = config_.preReleaseHost = config_.dailyHost = gateway.host();
        config_.caFilePath = gateway.caFile();
        config_.appKey = gateway.appKey();
    }
    ~TestGatewayConfig() {
        config_.onlineHost = saved_.onlineHost;
        config_.preReleaseHost = saved_.preReleaseHost;
        config_.dailyHost = saved_.dailyHost;
        config_.caFilePath = saved_.caFilePath;
        config_.appKey = saved_.appKey;
    }
    TestGatewayConfig(const TestGatewayConfig&) = delete;
    TestGatewayConfig& operator=(const TestGatewayConfig&) = delete;

private:
    struct Saved {
        std::string onlineHost, preReleaseHost, dailyHost, caFilePath, appKey;
    };
    GatuConfig& config_;
    Saved saved_;
};

}  // namespace testsupport
