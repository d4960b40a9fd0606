// Test helper: writes numbered batches of rows through CVDataBase until it is killed. On stdout it prints
// "mid N" when half of batch N is written (so a kill can land inside the batch) and "N" once batch N
// has committed, one per line.
// Usage: DataBaseCrashWriter SCHEMA DATABASE ROWS_PER_BATCH
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CVDataBase.h"
#include "CVDataBaseBatchAction.h"
#include "WinUtf.h"

namespace {

void say(const std::string& text) {
    const std::string line = text + "\n";
    if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(1);
}

class NumberedBatch : public CVDataBaseBatchAction {
public:
    NumberedBatch(int number, int rows) : number_(number), rows_(rows) {}
    void doBatch() override {
        // Long values make every batch span several pages, so a kill lands inside a write.
        const std::string padding(300, 'p');
        for (int i = 0; i < rows_; ++i) {
            if (i == rows_ / 2) say("mid " + std::to_string(number_));
            dataBase()->saveValues("list_items",
                                   {{"item_id", std::to_string(i) + padding},
                                    {"item_type", "2"},
                                    {"list_id", "batch" + std::to_string(number_)},
                                    {"list_type", "2"}},
                                   false);
        }
    }
    void afterBatch(bool committed) override { committed_ = committed; }
    bool committed() const { return committed_; }

private:
    int number_;
    int rows_;
    bool committed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SCHEMA DATABASE ROWS_PER_BATCH\n", argv[0]);
        return 2;
    }
    CVDataBase database(plat::utf8ToWide(argv[1]), plat::utf8ToWide(argv[2]));
    const int rows = std::atoi(argv[3]);
    // Bounded, so a test that fails to kill it does not leave it running for long.
    for (int number = 1; number <= 20000; ++number) {
        auto batch = std::make_shared<NumberedBatch>(number, rows);
        database.runBatch(batch, false, true);
        if (!batch->committed()) return 1;
        say(std::to_string(number));
    }
    return 0;
}
