// The fixture of tests whose list rows fetch their pictures for real: a loopback service serving files
// by path, the image cache and the network hub on their worker threads, the test thread as the main
// thread, and a temp data folder. Rows are built from their skins under the build's resources.
#pragma once

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "FileRoutes.h"
#include "Gate.h"
#include "LoopbackServer.h"
#include "TempDir.h"

namespace shell_test {

class RowPictureTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Opens every held route, waits for the hub's queued cells, then stops the service and delivers what
    // is still posted, so nothing reaches a later test.
    void TearDown() override;

    // A row of class `Row` built from `skin`, whose root element is `className`; null when the skin
    // does not make one.
    template <class Row>
    std::unique_ptr<Row> buildRow(const wchar_t* skin, const wchar_t* className) {
        OneClass<Row> factory(className);
        DuiLib::CDialogBuilder builder;
        DuiLib::CControlUI* control = builder.Create(skin, nullptr, &factory, &manager);
        auto* row = dynamic_cast<Row*>(control);
        if (row == nullptr) delete control;
        return std::unique_ptr<Row>(row);
    }
    // A route whose answer waits until the test opens its gate (see openGates).
    void holdRoute(const std::string& path);
    void openGates();
    // Pumps the main thread until it has been idle for a while: what the workers post is delivered.
    static void drain();
    // A picture the toolkit draws (a PNG of the build's resources), as the service sends one; a file
    // that is no picture is told to a row as no picture.
    static std::string pictureBytes();

    testsupport::TempDir data;
    testsupport::FileRoutes routes;
    testsupport::LoopbackServer server;
    DuiLib::CPaintManagerUI manager;

private:
    template <class Row>
    class OneClass : public DuiLib::IDialogBuilderCallback {
    public:
        explicit OneClass(const wchar_t* className) : className_(className) {}
        DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR className) override {
            return wcscasecmp(className, className_) == 0 ? new Row : nullptr;
        }

    private:
        const wchar_t* className_;
    };

    std::vector<std::shared_ptr<testsupport::Gate>> gates_;
};

}  // namespace shell_test
