// The search list rows: their texts, their logo picture and their hover look.
#include "ImageListConEle.h"

#include <cwchar>

#include "CVThreadPool.h"

using namespace DuiLib;

namespace {

constexpr DWORD kRestColor = 0xFF4A4A4A;
constexpr DWORD kHoverColor = 0xFFFFFFFF;
const wchar_t* const kClassName = L"ImageListConEle";

CLabelUI* label(CControlUI* control) {
    return control ? static_cast<CLabelUI*>(control->GetInterface(L"Label")) : nullptr;
}

void setTextColor(CControlUI* control, DWORD color) {
    if (CLabelUI* l = label(control)) l->SetTextColor(color);
}

}  // namespace

ImageListConEle::ImageListConEle() = default;

ImageListConEle::~ImageListConEle() = default;

CControlUI* ImageListConEle::child(const wchar_t* name) {
    if (m_pManager) return m_pManager->FindSubControlByName(this, name);
    // A row not yet in a window: its own tree.
    return FindControl(
        [](CControlUI* control, LPVOID wanted) -> CControlUI* {
            return control->GetName() == static_cast<const wchar_t*>(wanted) ? control : nullptr;
        },
        const_cast<wchar_t*>(name), UIFIND_ALL);
}

void ImageListConEle::initItem(int32_t itemType, const std::wstring& text, const std::wstring& plainText) {
    itemType_ = itemType;
    text_ = text;
    plainText_ = plainText;
    itemName_ = child(L"itemName");
    itemNameEnd_ = child(L"itemNameEnd");
    tailLogo_ = child(L"tailLogo");
    logo_ = child(L"logo");
    itemNameHistory_ = child(L"itemNameHistory");
}

void ImageListConEle::loadImage(const std::string& url) {
    image_ = std::make_unique<CVImage>();
    image_->load(this, url, 0, 0);
}

void ImageListConEle::onImageLoaded(const std::wstring& path, int32_t) {
    imagePath_ = path;
    // Posted: the CVImage calling here must not be deleted under its own call.
    std::weak_ptr<char> alive = alive_;
    runOnThread(mainThreadId(), [this, alive] {
        if (alive.lock()) applyImage();
    });
}

void ImageListConEle::applyImage() {
    image_.reset();
    if (logo_ && !imagePath_.empty()) logo_->SetBkImage(imagePath_.c_str());
}

LPCTSTR ImageListConEle::GetClass() const { return kClassName; }

LPVOID ImageListConEle::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, kClassName) == 0) return this;
    return CListContainerElementUI::GetInterface(name);
}

void ImageListConEle::style(bool hovered) {
    const DWORD color = hovered ? kHoverColor : kRestColor;
    if (itemType_ == 5) {
        if (tailLogo_) {
            tailLogo_->SetVisible(hovered);
            tailLogo_->SetEnabled(hovered);
        }
        setTextColor(itemNameHistory_, color);
    }
    if (itemType_ != 0 && itemType_ != 4 && itemName_) {
        if (CLabelUI* l = label(itemName_)) l->SetShowHtml(!hovered);
        itemName_->SetText(hovered ? plainText_.c_str() : text_.c_str());
        setTextColor(itemName_, color);
    }
    if (itemNameEnd_ && itemNameEnd_->IsVisible()) setTextColor(itemNameEnd_, color);
}

void ImageListConEle::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_MOUSELEAVE) {
        // The pointer went onto a child (the delete button): the row stays hovered, or the button it
        // shows would vanish under the pointer. The row hears the pointer leave its own rectangle.
        if (::PtInRect(&m_rcItem, event.ptMouse)) return;
        if (m_pManager) m_pManager->RemoveMouseLeaveNeeded(this);
        style(false);
    } else if (event.Type == UIEVENT_MOUSEENTER) {
        if (m_pManager) m_pManager->AddMouseLeaveNeeded(this);
        style(true);
    }
    CListContainerElementUI::DoEvent(event);
}
