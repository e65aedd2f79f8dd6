// A fixture for the rotation pages' tests: a real installation with a
// loaded configuration document (tests/admin/support), the program's
// resources, and pages made over the document in a window of their own.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "admin/config_document.h"
#include "admin/config_page.h"
#include "guilib/resource_file_source.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "platform/gui/window_styles.h"
#include "tests/admin/rotation_test_support.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_resources.h"

namespace orv::test {

class RotationPageTest : public ::testing::Test {
 protected:
  void TearDown() override { Close(); }

  // The pages, their window and the document go.
  void Close() {
    gui::SetModalHook(nullptr);
    for (auto& page : pages_) page->ReleaseControls();
    pages_.clear();
    parent_.reset();
    if (document_ != nullptr) (void)document_->GetLink()->Close();
    document_.reset();
  }

  // Makes and opens an installation in scratch directory `directory` (a
  // name of its own for each case); the document is loaded.
  void Open(const AdminInstallationOptions& options = {}, std::string directory = "inst") {
    for (char& c : directory) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    document_ = world_.OpenNewDocument(directory, options);
    ASSERT_NE(document_, nullptr);
  }

  // A page of class Page over the document, made and loaded.
  template <class Page>
  Page* MakePage() {
    if (parent_ == nullptr) {
      parent_ = std::make_unique<gui::CWnd>();
      parent_->Create(nullptr, gui::RECT{0, 0, 620, 460}, "pages");
      parent_->ShowWindow(gui::SW_SHOW);
    }
    auto page = std::make_unique<Page>();
    Page* raw = page.get();
    raw->m_pDocument = document_.get();
    EXPECT_TRUE(raw->Create(gui::WS_CHILD | gui::WS_VISIBLE, gui::RECT{0, 0, 600, 440}, parent_.get(), 1));
    raw->LoadRecords();
    pages_.push_back(std::move(page));
    return raw;
  }

  // Records the message boxes (answered `box_answer`) and runs `dialog_body`
  // for every dialog that opens (its answer presses a button).
  void Answer(std::function<int(const gui::ModalInfo&)> dialog_body, int box_answer = gui::IDOK) {
    gui::SetModalHook([this, dialog_body, box_answer](const gui::ModalInfo& info) {
      if (info.template_id == 0) {
        boxes_.push_back(info.text);
        return box_answer;
      }
      dialogs_.push_back(info.template_id);
      Activate(info.window);
      return dialog_body ? dialog_body(info) : int(gui::IDCANCEL);
    });
  }

  AdminWorld world_;
  AdminResources resources_;
  std::unique_ptr<CConfigDocument> document_;
  std::unique_ptr<gui::CWnd> parent_;
  std::vector<std::unique_ptr<CConfigPage>> pages_;
  std::vector<std::string> boxes_;
  std::vector<gui::UINT> dialogs_;
};

}  // namespace orv::test
