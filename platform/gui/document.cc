// Documents and document templates (see document.h).
#include "platform/gui/document.h"

#include <algorithm>

#include "platform/gui/frame_wnd.h"
#include "platform/gui/resources.h"
#include "platform/gui/runtime_class.h"
#include "platform/gui/win_app.h"

namespace orv::gui {
namespace {

// The element at `position` of a walked list, moving the position on (0
// past the end).
template <class T>
T* NextAt(const std::vector<T*>& list, POSITION& position) {
  // A position is an index plus one, so 0 can mean the end. With two elements, 1 gives list[0] and
  // moves on to 2, and 2 gives list[1] and moves on to 0. A position left over from a longer list
  // ends the walk the same way.
  if (position == 0 || position > list.size()) {
    position = 0;
    return nullptr;
  }
  T* element = list[position - 1];
  position = position < list.size() ? position + 1 : 0;
  return element;
}

}  // namespace

CDocument::~CDocument() {
  // The views are unlinked directly, not through RemoveView, which for the last view could call
  // OnCloseDocument and delete this object a second time.
  for (CView* view : views_) view->m_pDocument = nullptr;
  views_.clear();
  if (template_ != nullptr) template_->RemoveDocument(this);
}

void CDocument::AddView(CView* view) {
  // A view is listed at most once; RemoveView relies on that, since it erases a single entry.
  if (view == nullptr || std::find(views_.begin(), views_.end(), view) != views_.end()) return;
  views_.push_back(view);
  view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view) {
  auto it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) return;
  views_.erase(it);
  if (view->m_pDocument == this) view->m_pDocument = nullptr;
  // This may delete the document, so no member may be touched after it. While OnCloseDocument is
  // destroying frames, closing_ keeps the last departing view from starting a second close.
  if (views_.empty() && m_bAutoDelete && !closing_) OnCloseDocument();
}

CView* CDocument::GetNextView(POSITION& position) const { return NextAt(views_, position); }

void CDocument::SetTitle(const char* title) {
  title_ = title != nullptr ? title : "";
  for (CView* view : views_) {
    if (CFrameWnd* frame = view->GetParentFrame(); frame != nullptr && frame->GetSafeHwnd() != nullptr) {
      frame->SetWindowText(title_.c_str());
    }
  }
}

void CDocument::OnCloseDocument() {
  // The frames go first; their views leave the list as they go, and the
  // document must outlive that.
  closing_ = true;
  // The frames are gathered before any is destroyed, because their views leave views_ as they go
  // and would upset a loop over it. A frame that holds several views is listed once, so it is
  // destroyed once.
  std::vector<CFrameWnd*> frames;
  for (CView* view : views_) {
    CFrameWnd* frame = view->GetParentFrame();
    if (frame != nullptr && std::find(frames.begin(), frames.end(), frame) == frames.end()) frames.push_back(frame);
  }
  for (CFrameWnd* frame : frames) frame->DestroyWindow();
  closing_ = false;
  if (m_bAutoDelete) delete this;
}

CDocTemplate::CDocTemplate(UINT resource_id, const CRuntimeClass* document_class, const CRuntimeClass* frame_class,
                           const CRuntimeClass* view_class)
    : resource_id_(resource_id), document_class_(document_class), frame_class_(frame_class),
      view_class_(view_class) {}

CDocTemplate::~CDocTemplate() {
  // With the back pointer cleared, a document that outlives the template skips RemoveDocument in
  // its destructor.
  for (CDocument* document : documents_) document->SetDocTemplate(nullptr);
}

CDocument* CDocTemplate::GetNextDoc(POSITION& position) const { return NextAt(documents_, position); }

void CDocTemplate::AddDocument(CDocument* document) {
  if (document == nullptr || std::find(documents_.begin(), documents_.end(), document) != documents_.end()) return;
  documents_.push_back(document);
  document->SetDocTemplate(this);
}

void CDocTemplate::RemoveDocument(CDocument* document) {
  auto it = std::find(documents_.begin(), documents_.end(), document);
  if (it == documents_.end()) return;
  documents_.erase(it);
  document->SetDocTemplate(nullptr);
}

CDocument* CMultiDocTemplate::OpenDocumentFile(const char* path, BOOL visible) {
  if (path != nullptr || document_class_ == nullptr || frame_class_ == nullptr || view_class_ == nullptr) {
    return nullptr;
  }
  auto* document = dynamic_cast<CDocument*>(document_class_->CreateObject());
  if (document == nullptr) return nullptr;
  auto* frame = dynamic_cast<CMDIChildWnd*>(frame_class_->CreateObject());
  auto* view = dynamic_cast<CView*>(view_class_->CreateObject());
  CWinApp* app = AfxGetApp();
  auto* main = app != nullptr ? dynamic_cast<CFrameWnd*>(app->m_pMainWnd) : nullptr;
  // The untitled document's name: the template's string and a number.
  std::string title;
  if (!AfxLoadString(resource_id_, &title)) title = "Untitled";
  // Only the part before the first newline is used: a string "Sheet\nSheet files" gives "Sheet1",
  // then "Sheet2". The number advances even when a later step fails.
  title = title.substr(0, title.find('\n')) + std::to_string(++untitled_count_);
  if (frame == nullptr || view == nullptr || !frame->Create(title.c_str(), main)) {
    delete view;
    delete frame;
    delete document;
    return nullptr;
  }
  // Until here a failure deletes the frame by hand; from here the frame frees itself with its
  // window, so the later failure path calls DestroyWindow instead.
  frame->SetAutoDelete(true);
  frame->SetMenuId(resource_id_);
  if (!visible) frame->ShowWindow(SW_HIDE);
  AddDocument(document);
  // The view gets its document before its window is made. The document does not delete itself yet,
  // so RemoveView on the failure path leaves it for the explicit delete.
  document->AddView(view);
  if (!view->Create(frame, frame->GetClientArea(), nullptr, 0xE900)) {
    document->RemoveView(view);
    delete view;
    frame->DestroyWindow();
    delete document;
    return nullptr;
  }
  view->SetAutoDelete(true);
  frame->SetActiveView(view);
  frame->RecalcLayout();
  // From here on the document goes with its last view.
  document->m_bAutoDelete = TRUE;
  document->SetTitle(title.c_str());
  // This runs last among the set-up steps, so the view already has its window, document, frame and
  // title.
  view->OnInitialUpdate();
  if (visible) frame->MDIActivate();
  return document;
}

}  // namespace orv::gui
