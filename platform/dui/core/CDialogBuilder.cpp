// Skin reading with pugixml.
#include "core/CDialogBuilder.h"

#include <algorithm>
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <vector>

#include "WinDebug.h"
#include "WinUtf.h"
#include "control/CButtonUI.h"
#include "control/CEditUI.h"
#include "control/CGifAnimUI.h"
#include "control/COptionUI.h"
#include "control/CSliderUI.h"
#include "core/CPaintManagerUI.h"
#include "core/CRenderEngine.h"
#include "layout/CListUI.h"

namespace DuiLib {

namespace {

// Null becomes an empty string, so names and values can be passed in unchecked.
std::wstring wide(const char* utf8) { return plat::utf8ToWide(utf8 ? utf8 : ""); }

// Works on its own copy, one character at a time; the caller keeps the spelling as written, which
// the log line for unknown elements uses.
std::wstring lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// Each known attribute goes to its setter only if its value parses; otherwise the manager keeps
// what it had. Unknown names are passed over. With size="800,600" written before
// caption="0,0,0,30", the caption is still set first.
void applyWindowAttributes(const pugi::xml_node& window, CPaintManagerUI* manager) {
    // The size goes last: resizing the window uses the shape and limits given beside it.
    std::vector<pugi::xml_attribute> ordered;
    // Attribute names are compared exactly here, unlike element names, which are lowered first.
    for (const pugi::xml_attribute& a : window.attributes())
        if (std::string(a.name()) != "size") ordered.push_back(a);
    if (window.attribute("size")) ordered.push_back(window.attribute("size"));
    for (const pugi::xml_attribute& a : ordered) {
        const std::string name = a.name();
        const std::wstring value = wide(a.value());
        RECT rect;
        SIZE size;
        DWORD color;
        if (name == "size") {
            if (ParseSize(value.c_str(), &size)) manager->SetInitSize(size.cx, size.cy);
        } else if (name == "sizebox") {
            if (ParseRect(value.c_str(), &rect)) manager->SetSizeBox(rect);
        } else if (name == "caption") {
            if (ParseRect(value.c_str(), &rect)) manager->SetCaptionRect(rect);
        } else if (name == "roundcorner") {
            if (ParseSize(value.c_str(), &size)) manager->SetRoundCorner(size.cx, size.cy);
        } else if (name == "mininfo") {
            if (ParseSize(value.c_str(), &size)) manager->SetMinInfo(size.cx, size.cy);
        } else if (name == "maxinfo") {
            if (ParseSize(value.c_str(), &size)) manager->SetMaxInfo(size.cx, size.cy);
        } else if (name == "bktrans") {
            manager->SetBackgroundTransparent(ParseBool(value.c_str()));
        } else if (name == "disabledfontcolor") {
            if (ParseColor(value.c_str(), &color)) manager->SetDefaultDisabledColor(color);
        } else if (name == "defaultfontcolor") {
            if (ParseColor(value.c_str(), &color)) manager->SetDefaultFontColor(color);
        } else if (name == "selectedcolor") {
            if (ParseColor(value.c_str(), &color)) manager->SetDefaultSelectedBkColor(color);
        }
    }
}

// One element can fill two places: an id puts the font in the manager's table, and a true default
// flag makes it the window's default font. With neither, nothing is stored.
void readFont(const pugi::xml_node& node, CPaintManagerUI* manager) {
    const std::wstring name = wide(node.attribute("name").value());
    int size = node.attribute("size").as_int(12);
    const bool bold = ParseBool(wide(node.attribute("bold").value()).c_str());
    const bool underline = ParseBool(wide(node.attribute("underline").value()).c_str());
    const bool italic = ParseBool(wide(node.attribute("italic").value()).c_str());
    // A missing size already reads as 12; this catches a written zero or negative one, so
    // size="-3" also gives 12.
    if (size <= 0) size = 12;
    if (node.attribute("id"))
        manager->AddFont(node.attribute("id").as_int(), name.c_str(), size, bold, underline, italic);
    if (ParseBool(wide(node.attribute("default").value()).c_str()))
        manager->SetDefaultFont(name.c_str(), size, bold, underline, italic);
}

// Turns XML nodes into controls by recursion. One Parser serves a whole Create call, so the
// include depth is shared by every nested file it reads.
class Parser {
public:
    Parser(IDialogBuilderCallback* callback, CPaintManagerUI* manager)
        : callback_(callback), manager_(manager) {}

    // Builds every element child of `node`; each goes into `parent` when given. Answers the last built.
    CControlUI* parse(const pugi::xml_node& node, CControlUI* parent) {
        CControlUI* last = nullptr;
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            const std::wstring cls = wide(child.name());
            const std::wstring lc = lower(cls);
            // These elements hold settings, not controls. Create reads the fonts and defaults
            // directly under the main Window; those in an included file are skipped here and have
            // no effect.
            if (lc == L"window" || lc == L"font" || lc == L"default" || lc == L"image" || lc == L"style")
                continue;
            if (lc == L"include") {
                const std::wstring source = wide(child.attribute("source").value());
                // A count below 1 still includes the file once; count="3" builds its controls
                // three times, each as separate objects.
                int count = std::max(1, child.attribute("count").as_int(1));
                // The depth limit ends files that include themselves or each other: the outermost
                // include runs at depth 0, and at depth 8 a further include builds nothing.
                for (int i = 0; i < count && depth_ < 8; ++i) {
                    pugi::xml_document doc;
                    // A source that can't be read won't read better on the next round, so the
                    // remaining repeats are dropped and parsing goes on with the next sibling.
                    if (!load(source, doc)) break;
                    ++depth_;
                    CControlUI* included = nullptr;
                    pugi::xml_node root = doc.document_element();
                    // A Window root is only a wrapper, so its children are built. For other roots
                    // the document itself is passed, which makes the root element the child that
                    // gets built.
                    if (lower(wide(root.name())) == L"window")
                        included = parse(root, parent);
                    else
                        included = parse(doc, parent);
                    --depth_;
                    if (included) last = included;
                }
                continue;
            }
            // Built-in classes are tried first, so the callback is asked only for names the table
            // doesn't know and can't replace a built-in one.
            CControlUI* control = CDialogBuilder::CreateBuiltIn(cls.c_str());
            if (!control && callback_) control = callback_->CreateControl(cls.c_str());
            if (!control) {
                OutputDebugStringW((L"dui: unknown skin element skipped: " + cls).c_str());
                continue;
            }
            // The manager is attached while attributes are applied. Defaults go in before the
            // element's own attributes, so with a default height of 30 and an own height of 40 the
            // control is set to 30, then 40.
            if (manager_) {
                control->SetManager(manager_, nullptr, false);
                if (LPCTSTR defaults = manager_->GetDefaultAttributeList(cls.c_str()))
                    control->ApplyAttributeList(defaults);
            }
            for (const pugi::xml_attribute& a : child.attributes()) {
                const std::wstring name = wide(a.name());
                const std::wstring value = wide(a.value());
                control->SetAttribute(name.c_str(), value.c_str());
            }
            // Detached again before the children are built and the control is added; InitControls
            // attaches the manager once the tree becomes a window's root.
            if (manager_) control->SetManager(nullptr, nullptr, false);
            // Children are added to this control before it joins its own parent, so a parent
            // receives a complete subtree.
            if (child.first_child()) parse(child, control);
            // The parent takes the control over only when Add succeeds. If the parent is no
            // container or refuses, the control is still owned here and is deleted, and `last`
            // keeps the previous one.
            if (parent) {
                auto* container = static_cast<IContainerUI*>(parent->GetInterface(L"IContainer"));
                if (!container || !container->Add(control)) {
                    delete control;
                    continue;
                }
            }
            last = control;
        }
        return last;
    }

    // Static because Create has to read the document before it makes a Parser. Answers false on
    // any parse error.
    static bool load(const std::wstring& xml, pugi::xml_document& doc) {
        if (!xml.empty() && xml[0] == L'<')
            return static_cast<bool>(doc.load_string(plat::wideToUtf8(xml).c_str()));
        std::wstring file = xml;
        std::replace(file.begin(), file.end(), L'\\', L'/');
        std::wstring path = file;
        // A path that doesn't start with "/" is taken relative to the resource path, which
        // SetResourcePath ends with a separator. With "/opt/app/skin/", the name "login\main.xml"
        // becomes "/opt/app/skin/login/main.xml".
        if (path.empty() || path[0] != L'/')
            path = std::wstring(CPaintManagerUI::GetResourcePath().GetData()) + file;
        // Needed a second time because the resource path may itself contain backslashes.
        std::replace(path.begin(), path.end(), L'\\', L'/');
        const pugi::xml_parse_result result = doc.load_file(plat::wideToUtf8(path).c_str());
        if (!result)
            plat::debug::problem(L"dui: skin not read: " + path + L": " + wide(result.description()));
        return static_cast<bool>(result);
    }

private:
    IDialogBuilderCallback* callback_;
    CPaintManagerUI* manager_;
    int depth_ = 0;
};

}  // namespace

// Makes a new control on every call, and the caller owns it. The table is built on first use; its
// keys must stay lower case, because the name is lowered before the lookup.
CControlUI* CDialogBuilder::CreateBuiltIn(LPCTSTR className) {
    static const std::map<std::wstring, std::function<CControlUI*()>> factories{
        {L"control", [] { return new CControlUI; }},
        {L"label", [] { return new CLabelUI; }},
        {L"text", [] { return new CTextUI; }},
        {L"button", [] { return new CButtonUI; }},
        {L"option", [] { return new COptionUI; }},
        {L"checkbox", [] { return new CCheckBoxUI; }},
        {L"edit", [] { return new CEditUI; }},
        {L"richedit", [] { return new CRichEditUI; }},
        {L"container", [] { return new CContainerUI; }},
        {L"verticallayout", [] { return new CVerticalLayoutUI; }},
        {L"horizontallayout", [] { return new CHorizontalLayoutUI; }},
        {L"tablayout", [] { return new CTabLayoutUI; }},
        {L"childlayout", [] { return new CChildLayoutUI; }},
        {L"list", [] { return new CListUI; }},
        {L"listcontainerelement", [] { return new CListContainerElementUI; }},
        {L"scrollbar", [] { return new CScrollBarUI; }},
        {L"progress", [] { return new CProgressUI; }},
        {L"slider", [] { return new CSliderUI; }},
        {L"gifanim", [] { return new CGifAnimUI; }},
    };
    if (!className) return nullptr;
    auto it = factories.find(lower(className));
    return it == factories.end() ? nullptr : it->second();
}

// The second parameter is ignored. The document is loaded before the manager is touched, so a skin
// that fails to load leaves fonts, defaults and window settings as they were.
CControlUI* CDialogBuilder::Create(LPCTSTR xml, LPCTSTR, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent) {
    if (!xml || !*xml) return nullptr;
    pugi::xml_document doc;
    if (!Parser::load(xml, doc)) return nullptr;
    pugi::xml_node root = doc.document_element();
    if (!root) return nullptr;
    Parser parser(callback, manager);
    if (lower(wide(root.name())) == L"window") {
        // Fonts, defaults and window attributes are read before any control is built, because
        // parse applies the default attribute lists while it creates controls. A Default may
        // therefore stand after the controls that use it.
        if (manager) {
            for (const pugi::xml_node& child : root.children()) {
                const std::wstring lc = lower(wide(child.name()));
                if (lc == L"font")
                    readFont(child, manager);
                else if (lc == L"default") {
                    const std::wstring name = wide(child.attribute("name").value());
                    const std::wstring value = wide(child.attribute("value").value());
                    if (!name.empty()) manager->AddDefaultAttributeList(name.c_str(), value.c_str());
                }
            }
            applyWindowAttributes(root, manager);
        }
        return parser.parse(root, parent);
    }
    // Without a Window root there are no window settings to read, and passing the document makes
    // its root element a control.
    return parser.parse(doc, parent);
}

}  // namespace DuiLib
