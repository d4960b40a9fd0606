// A batch of database work that runs as one task: on the database's worker queue, or at once.
#pragma once

#include "CVTask.h"

class CVDataBase;

// Subclasses do their work in doBatch, on the connection the batch holds open, calling only the
// operations whose inTransaction is false. doBatch runs only when the database opened (and, with the
// transaction flag, BEGIN succeeded); afterBatch always runs, once the connection is closed again.
class CVDataBaseBatchAction : public CVTask {
public:
    CVDataBaseBatchAction() = default;

    void run() override;
    virtual void doBatch() {}
    // committed: the work of doBatch is in the file (with the transaction flag: COMMIT succeeded).
    virtual void afterBatch(bool committed) { (void)committed; }

    void setDataBase(CVDataBase* database) { database_ = database; }
    CVDataBase* dataBase() const { return database_; }
    void setTransaction(bool transaction) { transaction_ = transaction; }
    bool transaction() const { return transaction_; }

private:
    CVDataBase* database_ = nullptr;
    bool transaction_ = true;
};
