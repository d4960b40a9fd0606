// The task that starts one queued cell on the hub's request-queue thread.
#pragma once

#include <memory>

#include "CVNetWorkCell.h"
#include "CVTask.h"

class CVNetworkRequestTask : public CVTask {
public:
    explicit CVNetworkRequestTask(std::shared_ptr<CVNetWorkCell> cell);

    // Starts the cell it holds (also one cancelled since it was queued: the cell then answers nobody)
    // and finishes at once; a gateway reply comes later, on its own.
    void run() override;

private:
    std::shared_ptr<CVNetWorkCell> cell_;
};
