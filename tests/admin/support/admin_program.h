// For the administration program's windowed tests: the program directory
// (the registry directory of an AdminWorld, so the program's installation
// list sees the world's installations) with the program's resources, the
// family's library and the message files copied from the program's build
// directory, a mailbox directory of its own, and a resource source that
// answers with a small stand-in template for a configuration page whose
// own template is not (yet) among the program's resources; and a fixture
// with all of these in force.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "adminlib/admin_session.h"
#include "guilib/resource_file_source.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "platform/gui/window_styles.h"
#include "platform/msgbox/orvmsg.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/program_messages.h"
#include "tests/guilib/qt_ready.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

// The ids of the twelve configuration page templates.
inline constexpr gui::UINT kPageTemplates[] = {18812, 18820, 18819, 18818, 18817, 18839,
                                               18815, 18824, 18821, 18833, 18813, 18814};

class PageTemplateFallback : public gui::ResourceSource {
 public:
  explicit PageTemplateFallback(const gui::ResourceSource* inner) : inner_(inner) {}
  bool LoadString(gui::UINT id, std::string* text) const override { return inner_->LoadString(id, text); }
  bool LoadDialog(gui::UINT id, gui::DialogTemplate* dialog) const override {
    if (inner_->LoadDialog(id, dialog)) return true;
    for (gui::UINT page : kPageTemplates) {
      if (page != id) continue;
      *dialog = gui::DialogTemplate{};
      dialog->style = gui::WS_CHILD;
      dialog->cx = 240;
      dialog->cy = 120;
      gui::DialogItemTemplate edit;
      edit.window_class = "EDIT";
      edit.id = 1000;
      edit.style = gui::WS_CHILD | gui::WS_VISIBLE | gui::WS_BORDER | gui::WS_TABSTOP;
      edit.x = 10;
      edit.y = 10;
      edit.cx = 100;
      edit.cy = 12;
      dialog->items.push_back(edit);
      return true;
    }
    return false;
  }
  bool LoadBitmap(gui::UINT id, gui::Bitmap* bitmap) const override { return inner_->LoadBitmap(id, bitmap); }
  bool LoadMenu(gui::UINT id, gui::MenuTemplate* menu) const override { return inner_->LoadMenu(id, menu); }
  bool LoadAccelerators(gui::UINT id, gui::AcceleratorTable* table) const override {
    return inner_->LoadAccelerators(id, table);
  }

 private:
  const gui::ResourceSource* inner_;
};

// While alive: the program directory is the world's registry directory.
// Without a started application, the program's own resources (with the page
// stand-ins) are the current source.
class AdminProgramDirectory {
 public:
  explicit AdminProgramDirectory(AdminWorld* world) : directory_(world->HostDirectory("registry")) {
    for (const char* name : {"KPG5NDX.RSF", "KPG5DAT.RSF", "KGUINDX.RSF", "KGUIDAT.RSF", "kestrali.hlp"}) {
      std::filesystem::copy_file(std::filesystem::path(ORV_ADMIN_DIR) / name,
                                 std::filesystem::path(directory_.path()) / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    own_ = OpenProgramResources(ORV_ADMIN_DIR, 5);
    fallback_ = std::make_unique<PageTemplateFallback>(own_.get());
    gui::AfxSetResourceHandle(fallback_.get());
  }
  ~AdminProgramDirectory() {
    if (gui::AfxGetResourceHandle() == fallback_.get()) gui::AfxSetResourceHandle(nullptr);
    // No installation stays current for the next test.
    CInstallationList(nullptr).SelectInstallation(0);
  }
  AdminProgramDirectory(const AdminProgramDirectory&) = delete;
  AdminProgramDirectory& operator=(const AdminProgramDirectory&) = delete;

  const std::string& path() const { return directory_.path(); }
  const std::string& mailboxes() const { return directory_.mailboxes().path(); }
  gui::ResourceSource* source() const { return fallback_.get(); }

 private:
  ProgramDirectory directory_;
  std::unique_ptr<CResourceFileSource> own_;
  std::unique_ptr<PageTemplateFallback> fallback_;
};

// A test over the world's installations: the program directory in force,
// the windowed layer ready, and the statuses reported recorded.
class AdminProgramTest : public ::testing::Test {
 protected:
  AdminWorld world_;
  AdminProgramDirectory program_{&world_};
  QtReady qt_;
  CapturedStatuses captured_;
};

}  // namespace orv::test
