// A media manager over a virtual tape library with one changer, the bound
// changer driver and the built message texts, for the media manager's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "changer/bind/driver_binding.h"
#include "database/messages/message_table.h"
#include "jobctl/media_candidate_list.h"
#include "jobctl/media_descriptions.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_manager_env.h"
#include "runtime/status_reporter.h"
#include "tests/changer/changer_fixture.h"

namespace orv::test {

// Two drives at adapter 0, targets 4 and 5, served by a 20-slot HP changer
// at target 6 with a bar-code reader (and the changer flags `flags`).
inline platform::VtlTopology TwoDriveLibrary(uint32_t slots = 20, uint32_t flags = 0) {
  platform::VtlTopology t;
  t.devices.push_back(Drive(0, 4, "DA"));
  t.devices.push_back(Drive(0, 5, "DB"));
  t.devices.push_back(ChangerDevice(0, 6, 0, "HP", "C1100"));
  t.changers.push_back(
      ChangerRecord(2, 20, slots, {0, 1}, platform::kVtlBarCodeReader | flags));
  return t;
}

// The operator's answers, taken in order (0 when none is left), and the
// prompts they answered.
inline std::vector<uint16_t> scripted_answers;
inline std::vector<uint32_t> asked_prompts;

// A reporter that asks through hooks which answer from scripted_answers.
inline void ScriptReporter(StatusReporter* reporter) {
  reporter->display_flag = 1;
  reporter->prompt_flag = 1;
  reporter->show_prompt_hook = [](StatusObject*, uint32_t prompt) {
    asked_prompts.push_back(prompt);
  };
  reporter->poll_answer_hook = [](uint32_t* answered, uint16_t* answer, uint32_t*, uint32_t*) {
    *answered = 1;
    *answer = scripted_answers.empty() ? 0 : scripted_answers.front();
    if (!scripted_answers.empty()) scripted_answers.erase(scripted_answers.begin());
  };
  scripted_answers.clear();
  asked_prompts.clear();
}

class MediaChangerTest : public ChangerTestOn<DbTest> {
 protected:
  void SetUp() override {
    ChangerTestOn::SetUp();
    messages_ = RSC_NewTable(SystemDirectory(ORV_RESOURCE_DIR), "4.0a");
    RSC_SetCurrent(messages_);
    ASSERT_TRUE(ALD_BindDriver(ORV_ALDRV_DIR, kJobControllerOrdinals, &driver_).ok());
    MUM_SetChangerDriver(&driver_);
  }
  void TearDown() override {
    for (Mald* m : malds_) MALD_Delete(m);
    if (manager_.drives != nullptr) MUM_DestroyManager(&manager_);
    CloseSession();
    MUM_SetChangerDriver(nullptr);
    ALD_UnbindDriver(&driver_);
    RSC_SetCurrent(nullptr);
    RSC_DeleteTable(messages_);
    ChangerTestOn::TearDown();
  }

  // Two drives and ten slots from element 10; the changer at 0/4.
  void Build(uint32_t flags) {
    CreateLibrary(HpLibrary(2, 10, flags | platform::kVtlBarCodeReader, true, 10));
    OpenSession();
    ASSERT_TRUE(Attach(0, 4, 0, &ald_).ok());
    MUM_InitManager(&manager_, nullptr, session_, nullptr);
    manager_.changer_present = 1;
  }
  // A candidate for the medium at `slot`, side `side`, as a refresh makes it.
  MediaCandidate AtSlot(uint32_t slot, uint32_t side) {
    Mald* mald = nullptr;
    EXPECT_TRUE(Status(ALD_MediaAtSlot(ald_, slot, side, &mald)).ok());
    malds_.push_back(mald);
    MediaCandidate c{};
    c.owner = &manager_;
    c.changer = ald_;
    c.has_element = 1;
    c.element = *mald;
    MUM_IdentityOfElement(&c.identity, mald);
    std::memcpy(c.slot_text, mald->bar_code, sizeof c.slot_text - 1);
    return c;
  }
  PromptListItem Item(uint32_t place) {
    PromptListItem item{};
    uint32_t listed = 0;
    EXPECT_TRUE(MUM_FillPromptItem(&manager_, place, &item, &listed).ok());
    EXPECT_EQ(listed, 1u);
    return item;
  }

  MessageTable* messages_ = nullptr;
  AldDriverTable driver_;
  Ald* ald_ = nullptr;
  MediaManager manager_{};
  std::vector<Mald*> malds_;
};

}  // namespace orv::test
