// The rotation group in the configuration notebook over a real
// installation: a rotation type chosen on the media library page and the
// tab of a type page clicked at once gives the new type's pages (the page
// clicked is the new one, not the one the switch removed), the weekly
// operations page shows the reset record, and the records hold the new
// type's defaults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "admin/config_child_frame.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/gfs_schedule_page.h"
#include "admin/media_library_page.h"
#include "admin/rotation_ids.h"
#include "admin/weekly_operations_page.h"
#include "database/control/media_lib_record.h"
#include "database/control/rotation_record.h"
#include "guilib/resource_file_source.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/document.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "tests/admin/rotation_test_support.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_resources.h"
#include "tests/admin/support/notebook_host.h"

namespace orv {
namespace {

class RotationNotebookTest : public ::testing::Test {
 protected:
  void TearDown() override { gui::SetModalHook(nullptr); }

  CConfigNotebookView* Open(uint32_t number) { return host_.Open(number); }

  test::AdminWorld world_;
  test::AdminResources resources_;
  test::NotebookHost host_{&world_};
};

TEST_F(RotationNotebookTest, TypeChangeThenATypePageTabGivesTheNewTypesPages) {
  test::AdminInstallationOptions options;
  options.media_sets_in_use = 0;
  CConfigNotebookView* view = Open(world_.MakeInstallation("inst", options));
  ASSERT_NE(view, nullptr);
  view->CloseGroup();  // the system group, whatever of it was made
  view->CreateRotationGroup();
  ASSERT_EQ(view->tab_count(), 4);
  ASSERT_NE(view->hanoi_schedule_page(), nullptr);
  CMediaLibraryPage* library = view->media_library_page();
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(view->weekly_operations_page()->GetDlgItem(kIdcChangeMediaDaily)->IsWindowEnabled());

  static_cast<gui::CComboBox*>(library->GetDlgItem(kIdcRotationType))->SetCurSel(0);  // GFS
  std::vector<std::string> boxes;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    boxes.push_back(info.text);
    return int(gui::IDOK);
  });
  view->SelectPage(2);
  EXPECT_EQ(boxes, std::vector<std::string>{test::Text(kIdsChangeRotationType)});
  EXPECT_EQ(view->tab_count(), 4);
  EXPECT_EQ(view->hanoi_schedule_page(), nullptr);
  EXPECT_EQ(view->hanoi_media_sets_page(), nullptr);
  ASSERT_NE(view->gfs_schedule_page(), nullptr);
  ASSERT_NE(view->gfs_media_sets_page(), nullptr);
  EXPECT_EQ(view->current_page(), view->tab(2).page);
  EXPECT_EQ(view->tab(2).page, view->gfs_schedule_page());
  EXPECT_TRUE(view->gfs_schedule_page()->IsWindowVisible());
  EXPECT_FALSE(view->weekly_operations_page()->GetDlgItem(kIdcChangeMediaDaily)->IsWindowEnabled());

  CConfigDocument* document = view->GetConfigDocument();
  EXPECT_TRUE(document->IsGfsRotation());
  EXPECT_EQ(DB_GetRotation(document->GetRotationRecord()).planned_media_sets, 17);
  // Saving the group writes the new pages' values into the reset record.
  EXPECT_TRUE(view->SaveCurrentGroup());
  EXPECT_EQ(DB_GetRotation(document->GetRotationRecord()).rotation_days, 0x20);
  EXPECT_EQ(DB_GetRotation(document->GetRotationRecord()).change_media_daily, 0);
  EXPECT_EQ(boxes.size(), 1u);
}

}  // namespace
}  // namespace orv
