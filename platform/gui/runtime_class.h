// Run-time classes: a class that declares itself creatable names a
// CRuntimeClass from which the library makes objects of it (views and pages
// made by run-time class), and the creation context handed to a new view.
#pragma once

#include "platform/gui/cmd_target.h"

namespace orv::gui {

struct CRuntimeClass {
  const char* m_lpszClassName;
  CCmdTarget* (*m_pfnCreateObject)();
  // A new object of the class (null when the class cannot be created).
  CCmdTarget* CreateObject() const { return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr; }
};

class CDocument;
class CView;
class CFrameWnd;

// What a view is created with.
struct CCreateContext {
  const CRuntimeClass* m_pNewViewClass = nullptr;
  CDocument* m_pCurrentDoc = nullptr;
  void* m_pNewDocTemplate = nullptr;
  CView* m_pLastView = nullptr;
  CFrameWnd* m_pCurrentFrame = nullptr;
};

}  // namespace orv::gui

#define RUNTIME_CLASS(theClass) (theClass::GetThisClass())
#define DECLARE_DYNCREATE(theClass)                      \
 public:                                                  \
  static const ::orv::gui::CRuntimeClass* GetThisClass(); \
  const ::orv::gui::CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
#define IMPLEMENT_DYNCREATE(theClass)                                                         \
  const ::orv::gui::CRuntimeClass* theClass::GetThisClass() {                                 \
    static const ::orv::gui::CRuntimeClass rc = {                                             \
        #theClass, []() -> ::orv::gui::CCmdTarget* { return new theClass; }};                 \
    return &rc;                                                                               \
  }
