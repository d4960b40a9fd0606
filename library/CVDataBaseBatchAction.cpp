// Running a batch of database work as one task.
#include "CVDataBaseBatchAction.h"

#include "CVDataBase.h"

// Opens the database with or without a transaction, runs doBatch on that connection, then reports
// the outcome.
void CVDataBaseBatchAction::run() {
    bool committed = false;
    if (database_) {
        if (transaction_) {
            if (database_->beginTransaction()) {
                doBatch();
                committed = database_->commitTransaction();
            }
        } else if (database_->open()) {
            doBatch();
            database_->close();
            // Without a transaction this means only that doBatch ran, whatever its statements
            // returned.
            committed = true;
        }
    }
    afterBatch(committed);
    finish();
}
