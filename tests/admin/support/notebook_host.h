// For the tests of the configuration notebook over real installations: a
// main frame and the program's document template (with the test's own view
// when it gives one), and an installation of the world opened into a
// configuration window as the program opens it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "admin/config_child_frame.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "adminlib/admin_session.h"
#include "platform/gui/document.h"
#include "platform/gui/frame_wnd.h"
#include "platform/gui/win_app.h"
#include "tests/admin/support/admin_installation.h"

namespace orv::test {

class NotebookHost {
 public:
  // `view_class` is the notebook view the template makes (the program's own
  // unless a test records what its pages do).
  explicit NotebookHost(AdminWorld* world,
                        const gui::CRuntimeClass* view_class = RUNTIME_CLASS(CConfigNotebookView))
      : world_(world) {
    gui::EnsureTestApplication();
    EXPECT_TRUE(main_.Create(nullptr, gui::RECT{0, 0, 800, 600}, "main"));
    main_.ShowWindow(gui::SW_SHOW);
    app_.m_pMainWnd = &main_;
    doc_template_ = std::make_unique<gui::CMultiDocTemplate>(
        18001, RUNTIME_CLASS(CConfigDocument), RUNTIME_CLASS(CConfigChildFrame), view_class);
  }
  ~NotebookHost() {
    main_.DestroyWindow();
    app_.m_pMainWnd = nullptr;
  }
  NotebookHost(const NotebookHost&) = delete;
  NotebookHost& operator=(const NotebookHost&) = delete;

  // Installation `number` opened into a configuration window as the program
  // opens it: its document, loaded; null when no document could be made.
  CConfigDocument* OpenDocument(uint32_t number) {
    world_->list().SelectInstallation(number);
    auto* document = dynamic_cast<CConfigDocument*>(doc_template_->OpenDocumentFile(nullptr, gui::TRUE));
    if (document == nullptr) return nullptr;
    auto session = std::make_unique<CAdminSession>();
    Status status = world_->cache_set().OpenInstallationSession(number, session.get());
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    status = document->LoadConfiguration(session.release(), number);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return document;
  }
  // The notebook of installation `number`'s loaded document; null when no
  // document could be made.
  CConfigNotebookView* Open(uint32_t number) { return ViewOf(OpenDocument(number)); }
  static CConfigNotebookView* ViewOf(CConfigDocument* document) {
    if (document == nullptr) return nullptr;
    gui::POSITION position = document->GetFirstViewPosition();
    return dynamic_cast<CConfigNotebookView*>(document->GetNextView(position));
  }

  gui::CMDIFrameWnd& main() { return main_; }
  gui::CMultiDocTemplate& doc_template() { return *doc_template_; }

 private:
  AdminWorld* world_;
  gui::CWinApp app_{"admin"};
  gui::CMDIFrameWnd main_;
  std::unique_ptr<gui::CMultiDocTemplate> doc_template_;
};

}  // namespace orv::test
