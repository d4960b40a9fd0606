// A page's context menu as the runtime's menu model and parameters. The model starts with WebKit's own
// items (with the runtime's ids where one exists, else ids above MENU_ID_USER_LAST); after the client
// changed it, it is written back to WebKit's menu, and items the client added become actions that call
// OnContextMenuCommand.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CefClient.h"

namespace plat::cef {

class MenuModel : public CefMenuModel {
public:
    // Takes WebKit's items as they are.
    explicit MenuModel(WebKitContextMenu* menu);
    ~MenuModel() override;

    bool Clear() override;
    int GetCount() override { return static_cast<int>(entries_.size()); }
    bool AddSeparator() override;
    bool AddItem(int command_id, const CefString& label) override;
    bool InsertItemAt(int index, int command_id, const CefString& label) override;
    bool Remove(int command_id) override;
    bool RemoveAt(int index) override;
    int GetIndexOf(int command_id) override;
    int GetCommandIdAt(int index) override;
    CefString GetLabel(int command_id) override;
    CefString GetLabelAt(int index) override;
    cef_menu_item_type_t GetTypeAt(int index) override;

    // Replaces WebKit's items with the model's; chosen added items call `chosen` with their id. Answers the
    // actions made, by id.
    std::map<int, GAction*> writeTo(WebKitContextMenu* menu, std::function<void(int)> chosen);

private:
    struct Entry {
        int commandId = 0;
        std::string label;
        cef_menu_item_type_t type = MENUITEMTYPE_COMMAND;
        // WebKit's own item (a reference), or null for one the client added.
        WebKitContextMenuItem* item = nullptr;
    };
    static void release(Entry& entry);

    std::vector<Entry> entries_;
    IMPLEMENT_REFCOUNTING(MenuModel);
};

class ContextMenuParams : public CefContextMenuParams {
public:
    ContextMenuParams(WebKitHitTestResult* hit, const GdkEvent* event, const std::string& pageUrl);

    int GetXCoord() override { return x_; }
    int GetYCoord() override { return y_; }
    int GetTypeFlags() override { return flags_; }
    CefString GetLinkUrl() override { return link_; }
    CefString GetSourceUrl() override { return source_; }
    CefString GetPageUrl() override { return page_; }
    CefString GetFrameUrl() override { return page_; }
    CefString GetSelectionText() override { return CefString(); }
    bool IsEditable() override { return (flags_ & CM_TYPEFLAG_EDITABLE) != 0; }

private:
    int x_ = 0;
    int y_ = 0;
    int flags_ = CM_TYPEFLAG_PAGE;
    std::string link_;
    std::string source_;
    std::string page_;
    IMPLEMENT_REFCOUNTING(ContextMenuParams);
};

}  // namespace plat::cef
