// Context menus between WebKit and the runtime's model.
#include "ContextMenu.h"

namespace plat::cef {

namespace {

// Stock actions with a runtime equivalent get its id; the rest are numbered upwards from
// MENU_ID_USER_LAST + 1, so an action whose enum value is 5 becomes MENU_ID_USER_LAST + 6. Items
// with the same stock action share an id, and lookups by id then find the first of them.
int commandIdOf(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            return MENU_ID_BACK;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            return MENU_ID_FORWARD;
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            return MENU_ID_STOPLOAD;
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            return MENU_ID_RELOAD;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return MENU_ID_COPY;
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return MENU_ID_CUT;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return MENU_ID_PASTE;
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            return MENU_ID_DELETE;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return MENU_ID_SELECT_ALL;
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            return MENU_ID_NO_SPELLING_SUGGESTIONS;
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            return MENU_ID_ADD_TO_DICTIONARY;
        default:
            // WebKit's other items keep ids of their own, outside the range programs use.
            return MENU_ID_USER_LAST + 1 + static_cast<int>(action);
    }
}

// Answers an empty string when the item has no action or the action has no label. The text is
// copied, so the result does not depend on the item's lifetime.
std::string labelOf(WebKitContextMenuItem* item) {
    // WebKit keeps the label on the item's action; the GtkAction form still carries it in GTK 3.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* gtkAction = webkit_context_menu_item_get_action(item);
    const char* label = gtkAction ? gtk_action_get_label(gtkAction) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return label ? label : "";
}

}  // namespace

// Copies the menu's top level in order, one entry per item, so model indices match WebKit's
// positions at this point. The menu itself is not changed until writeTo.
MenuModel::MenuModel(WebKitContextMenu* menu) {
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        Entry entry;
        // The model's own reference keeps the item alive when writeTo empties the menu.
        entry.item = WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item));
        if (webkit_context_menu_item_is_separator(item)) {
            entry.type = MENUITEMTYPE_SEPARATOR;
            entry.commandId = -1;
        } else {
            entry.commandId = commandIdOf(webkit_context_menu_item_get_stock_action(item));
            entry.label = labelOf(item);
            // Only the type tells of the submenu: its children get no entries here, and they
            // return with the item when writeTo appends it.
            if (webkit_context_menu_item_get_submenu(item)) entry.type = MENUITEMTYPE_SUBMENU;
        }
        entries_.push_back(std::move(entry));
    }
}

MenuModel::~MenuModel() {
    for (Entry& e : entries_) release(e);
}

// Entry has no destructor that drops the reference, so whatever discards an entry must call this
// first. Clearing the pointer makes a second call harmless; entries the client added have none and
// pass through.
void MenuModel::release(Entry& entry) {
    if (entry.item) g_object_unref(entry.item);
    entry.item = nullptr;
}

bool MenuModel::Clear() {
    for (Entry& e : entries_) release(e);
    entries_.clear();
    return true;
}

bool MenuModel::AddSeparator() {
    Entry entry;
    entry.type = MENUITEMTYPE_SEPARATOR;
    entry.commandId = -1;
    entries_.push_back(std::move(entry));
    return true;
}

bool MenuModel::AddItem(int command_id, const CefString& label) {
    return InsertItemAt(GetCount(), command_id, label);
}

// Index may equal the count, which appends: with three entries, 0 to 3 are accepted here but only
// 0 to 2 by RemoveAt. Ids are not checked for duplicates.
bool MenuModel::InsertItemAt(int index, int command_id, const CefString& label) {
    if (index < 0 || index > GetCount()) return false;
    Entry entry;
    entry.commandId = command_id;
    entry.label = label.ToString();
    entries_.insert(entries_.begin() + index, std::move(entry));
    return true;
}

// An unknown id gives index -1, which RemoveAt refuses with false.
bool MenuModel::Remove(int command_id) { return RemoveAt(GetIndexOf(command_id)); }

bool MenuModel::RemoveAt(int index) {
    if (index < 0 || index >= GetCount()) return false;
    release(entries_[static_cast<size_t>(index)]);
    entries_.erase(entries_.begin() + index);
    return true;
}

// Separators are skipped because they all carry id -1, the same value that means "not found";
// asking for -1 therefore never matches one.
int MenuModel::GetIndexOf(int command_id) {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].type != MENUITEMTYPE_SEPARATOR && entries_[i].commandId == command_id)
            return static_cast<int>(i);
    return -1;
}

int MenuModel::GetCommandIdAt(int index) {
    return index >= 0 && index < GetCount() ? entries_[static_cast<size_t>(index)].commandId : -1;
}

CefString MenuModel::GetLabel(int command_id) { return GetLabelAt(GetIndexOf(command_id)); }

CefString MenuModel::GetLabelAt(int index) {
    return index >= 0 && index < GetCount() ? CefString(entries_[static_cast<size_t>(index)].label)
                                            : CefString();
}

cef_menu_item_type_t MenuModel::GetTypeAt(int index) {
    return index >= 0 && index < GetCount() ? entries_[static_cast<size_t>(index)].type : MENUITEMTYPE_NONE;
}

// Rebuilds the menu in model order. WebKit's items go back as the same objects, keeping their own
// behaviour, while added ones get a new action each. If added items share an id, all of them
// appear and work, but the answered map holds only the last one's action.
std::map<int, GAction*> MenuModel::writeTo(WebKitContextMenu* menu, std::function<void(int)> chosen) {
    std::map<int, GAction*> actions;
    webkit_context_menu_remove_all(menu);
    for (const Entry& e : entries_) {
        // Tested before the type, so WebKit's own separators and submenus are put back as well,
        // not made anew.
        if (e.item) {
            webkit_context_menu_append(menu, e.item);
            continue;
        }
        if (e.type == MENUITEMTYPE_SEPARATOR) {
            webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
            continue;
        }
        const std::string name = "runtime-command-" + std::to_string(e.commandId);
        GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
        // Holds copies of `chosen` and the id, since the item may be activated after this call has
        // returned and the model is gone. The signal connection owns the function and deletes it
        // when its closure is destroyed.
        auto* callback = new std::function<void()>([chosen, id = e.commandId] { chosen(id); });
        g_signal_connect_data(
            action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
            }),
            callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
            GConnectFlags(0));
        webkit_context_menu_append(
            menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action), e.label.c_str(), nullptr));
        actions[e.commandId] = G_ACTION(action);
    }
    return actions;
}

// Flags add up from CM_TYPEFLAG_PAGE: a linked image ends with PAGE, LINK and MEDIA set and both
// URLs filled in. Without a hit result only the page flag, the page URL and any coordinates
// remain.
ContextMenuParams::ContextMenuParams(WebKitHitTestResult* hit, const GdkEvent* event,
                                     const std::string& pageUrl)
    : page_(pageUrl) {
    double x = 0, y = 0;
    // Without an event, or with one that carries no position, the coordinates stay 0, 0. Fractions
    // are cut off, so 12.7 becomes 12.
    if (event && gdk_event_get_coords(event, &x, &y)) {
        x_ = static_cast<int>(x);
        y_ = static_cast<int>(y);
    }
    if (!hit) return;
    if (webkit_hit_test_result_context_is_link(hit)) {
        flags_ |= CM_TYPEFLAG_LINK;
        if (const char* uri = webkit_hit_test_result_get_link_uri(hit)) link_ = uri;
    }
    if (webkit_hit_test_result_context_is_image(hit) || webkit_hit_test_result_context_is_media(hit)) {
        flags_ |= CM_TYPEFLAG_MEDIA;
        // An image takes precedence when the hit is both image and media; a missing URI leaves the
        // source empty though the media flag is set.
        const char* uri = webkit_hit_test_result_context_is_image(hit)
                              ? webkit_hit_test_result_get_image_uri(hit)
                              : webkit_hit_test_result_get_media_uri(hit);
        if (uri) source_ = uri;
    }
    if (webkit_hit_test_result_context_is_selection(hit)) flags_ |= CM_TYPEFLAG_SELECTION;
    if (webkit_hit_test_result_context_is_editable(hit)) flags_ |= CM_TYPEFLAG_EDITABLE;
}

}  // namespace plat::cef
