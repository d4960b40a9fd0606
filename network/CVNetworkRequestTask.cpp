// Starting one queued cell on the request-queue thread.
#include "CVNetworkRequestTask.h"

CVNetworkRequestTask::CVNetworkRequestTask(std::shared_ptr<CVNetWorkCell> cell) : cell_(std::move(cell)) {}

void CVNetworkRequestTask::run() {
    CVTask::run();
    if (cell_) cell_->start();
    finish();
}
