// The administration program's built resources, in force for a test's life.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/ct_engine.h"
#include "guilib/resource_file_source.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"

namespace orv::test {

// The program's resources (its own file over the family's) are current while
// alive.
class AdminResources {
 public:
  AdminResources() {
    gui::EnsureTestApplication();
    // The resource files are read through the record engine.
    engine_started_ = CT_NodeSize() == 0 && CT_Init(3, 132, 4) == 0;
    resources_ = OpenProgramResources(ORV_ADMIN_DIR, 5);
    EXPECT_NE(resources_, nullptr);
    gui::AfxSetResourceHandle(resources_.get());
  }
  ~AdminResources() {
    gui::AfxSetResourceHandle(nullptr);
    resources_.reset();
    if (engine_started_) {
      CT_CloseAll();
      CT_ReleaseTables();
    }
  }
  AdminResources(const AdminResources&) = delete;
  AdminResources& operator=(const AdminResources&) = delete;

 private:
  bool engine_started_ = false;
  std::unique_ptr<CResourceFileSource> resources_;
};

}  // namespace orv::test
