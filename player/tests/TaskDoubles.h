// Stand-ins for what the player task reports to: an operation handler that records answers.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CVMusicOperationHandler.h"

namespace playertest {

// Every answer as "result" or "error:<type>".
class RecordingHandler : public CVMusicOperationHandler {
public:
    void onResult(intptr_t context, int operation, std::map<std::string, int>* info) override {
        answers.push_back("result");
        EXPECT_EQ(context, 0);
        EXPECT_EQ(operation, 0);
        EXPECT_EQ(info, nullptr);
    }
    void onError(intptr_t context, int operation, int type) override {
        answers.push_back("error:" + std::to_string(type));
        EXPECT_EQ(context, 0);
        EXPECT_EQ(operation, 0);
    }
    std::vector<std::string> answers;
};

}  // namespace playertest
