// Documents and document templates.
//
// A document holds the data its views show; it keeps the list of its views
// (the first view is the one its frame was made with), a title that the
// frames of its views show, and a modified flag. A document made by a
// template deletes itself when its last view goes (OnCloseDocument).
//
// A multiple-document template pairs a document class, a frame class (an
// MDI child frame) and a view class under one resource id (the title and
// the menu of its frames); OpenDocumentFile makes a new document, its frame
// inside the main frame's client area and the view, and runs the view's
// initial update.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/cmd_target.h"

namespace orv::gui {

class CView;
class CFrameWnd;
class CDocTemplate;
struct CRuntimeClass;

// A place in a list being walked: 0 past the end, else index + 1.
using POSITION = uintptr_t;

class CDocument : public CCmdTarget {
 public:
  CDocument() = default;
  // Leaves its template; its views no longer name it.
  ~CDocument() override;

  void AddView(CView* view);
  // Takes the view out of the list (the view no longer names the
  // document); a document made by a template closes after its last view.
  void RemoveView(CView* view);
  POSITION GetFirstViewPosition() const { return views_.empty() ? 0 : 1; }
  CView* GetNextView(POSITION& position) const;
  size_t ViewCount() const { return views_.size(); }

  // The title; every frame of the document's views shows it.
  void SetTitle(const char* title);
  const std::string& GetTitle() const { return title_; }
  void SetModifiedFlag(BOOL modified = TRUE) { modified_ = modified != 0; }
  BOOL IsModified() const { return modified_ ? TRUE : FALSE; }

  // Asked before `frame` closes; FALSE keeps it open.
  virtual BOOL CanCloseFrame(CFrameWnd* frame) { return TRUE; }
  // Destroys the frames of the document's views, then the document itself
  // when it deletes itself.
  virtual void OnCloseDocument();

  CDocTemplate* GetDocTemplate() const { return template_; }
  void SetDocTemplate(CDocTemplate* doc_template) { template_ = doc_template; }
  // TRUE: the document deletes itself when it closes (template documents).
  BOOL m_bAutoDelete = FALSE;

 private:
  std::vector<CView*> views_;
  std::string title_;
  bool modified_ = false;
  bool closing_ = false;
  CDocTemplate* template_ = nullptr;
};

class CDocTemplate : public CCmdTarget {
 public:
  CDocTemplate(UINT resource_id, const CRuntimeClass* document_class, const CRuntimeClass* frame_class,
               const CRuntimeClass* view_class);
  // Its documents stay; they no longer name the template.
  ~CDocTemplate() override;

  // Makes a new document with a frame and a view (no file is read: `path`
  // must be null); the frame shows when `visible`. Null when a part cannot
  // be made.
  virtual CDocument* OpenDocumentFile(const char* path, BOOL visible = TRUE) = 0;

  POSITION GetFirstDocPosition() const { return documents_.empty() ? 0 : 1; }
  CDocument* GetNextDoc(POSITION& position) const;
  size_t DocumentCount() const { return documents_.size(); }
  void AddDocument(CDocument* document);
  void RemoveDocument(CDocument* document);
  UINT GetResourceId() const { return resource_id_; }

 protected:
  UINT resource_id_;
  const CRuntimeClass* document_class_;
  const CRuntimeClass* frame_class_;
  const CRuntimeClass* view_class_;

 private:
  std::vector<CDocument*> documents_;
};

// Documents each in their own MDI child frame.
class CMultiDocTemplate : public CDocTemplate {
 public:
  using CDocTemplate::CDocTemplate;
  CDocument* OpenDocumentFile(const char* path, BOOL visible = TRUE) override;

 private:
  // Numbers the untitled documents' default titles.
  unsigned untitled_count_ = 0;
};

}  // namespace orv::gui
