// Base of every request cell the network hub tracks by id: gateway calls, favourite syncs, downloads.
#pragma once

#include <atomic>
#include <cstdint>

// Operations a subclass does not support do nothing. Cells live in std::shared_ptr: the hub's map holds
// the owning reference while the cell is registered.
class CVNetWorkCell {
public:
    CVNetWorkCell() = default;
    virtual ~CVNetWorkCell() = default;
    CVNetWorkCell(const CVNetWorkCell&) = delete;
    CVNetWorkCell& operator=(const CVNetWorkCell&) = delete;

    // The cell's work; a gateway cell answers what the gateway library said to the send (0 accepted).
    virtual int32_t start();
    virtual void pause();
    virtual void stop();
    virtual void resume();
    // After this the cell tells nobody of its outcome.
    virtual void removeDelegate();

    // 0 until the hub registers the cell; never changes afterwards.
    int32_t getCellId() const { return cellId_.load(); }

private:
    friend class CVNetWork;
    std::atomic<int32_t> cellId_{0};
};
