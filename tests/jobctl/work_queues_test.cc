// Work queues: order by volume sequence, requeueing in front, the admission
// test over the worker list, and operations without a queue.
#include "jobctl/work_queues.h"

#include <gtest/gtest.h>

#include <vector>

#include "jobctl/jobctl_codes.h"

namespace orv {
namespace {

// Builds an item with no volume and does not queue it. Only the order key, the operation and the
// two admission inputs matter to these tests; with `restrict` left at 0 the item asks for no limit
// on its target service.
WorkItem* Item(uint16_t key, uint16_t operation = kOpBackupFull, uint32_t restrict = 0,
               uint32_t ts = 0) {
  WorkItem* item = APBU_NewWorkItem(nullptr, restrict, ts);
  item->order_key = key;
  item->operation = operation;
  return item;
}

class WorkQueuesTest : public ::testing::Test {
 protected:
  // The list holds pointers, so each worker record is deleted through its element before the list
  // itself is destroyed.
  void TearDown() override {
    APBU_DeleteWorkQueues(queues_);
    for (uint32_t i = 0; i < workers_->count; ++i) {
      WorkerRecord* w = nullptr;
      (void)CL_Get(workers_, i, &w);
      APBU_DeleteWorker(w);
    }
    CL_Destroy(workers_);
  }
  // Takes items until a take fails or succeeds with a null item, which is how an empty queue ends
  // the loop. The caller then owns the items and must delete them.
  std::vector<WorkItem*> Drain(int queue_class) {
    std::vector<WorkItem*> out;
    WorkItem* item = nullptr;
    while (APBU_TakeItem(queues_, queue_class, &item).ok() && item != nullptr) out.push_back(item);
    return out;
  }
  WorkQueues* queues_ = APBU_NewWorkQueues();
  DynArray* workers_ = CL_NewOfRecords(kDynArrayNoLimit, 10, sizeof(WorkerRecord*));
};

// Keys 5, 3, 5, 1 come out as 1, 3, 5, 5, and the two fives keep their order: indexes 3, 1, 0, 2.
TEST_F(WorkQueuesTest, EqualKeysKeepTheirArrivalOrder) {
  WorkItem* items[] = {Item(5), Item(3), Item(5), Item(1)};
  for (WorkItem* item : items) ASSERT_TRUE(APBU_EnqueueItem(queues_, item).ok());
  EXPECT_EQ(APBU_CountQueuedItems(queues_), 4u);
  const std::vector<WorkItem*> out = Drain(kQueueBackup);
  EXPECT_EQ(out, (std::vector<WorkItem*>{items[3], items[1], items[0], items[2]}));
  for (WorkItem* item : out) APBU_DeleteWorkItem(item);
}

// Requeueing ignores the order key: key 9 comes out ahead of key 1.
TEST_F(WorkQueuesTest, RequeuedItemComesFirst) {
  WorkItem* low = Item(1);
  WorkItem* back = Item(9);
  ASSERT_TRUE(APBU_EnqueueItem(queues_, low).ok());
  ASSERT_TRUE(APBU_RequeueItem(queues_, back).ok());
  const std::vector<WorkItem*> out = Drain(kQueueBackup);
  EXPECT_EQ(out, (std::vector<WorkItem*>{back, low}));
  for (WorkItem* item : out) APBU_DeleteWorkItem(item);
}

TEST_F(WorkQueuesTest, QueueClassesOfOperations) {
  struct Case {
    uint16_t code;
    int queue_class;
  } cases[] = {{kOpMaintenance, 0}, {kOpVerify, 0},  {kOpArchiveAll, 1}, {kOpArchiveList, 1},
               {kOpBackupFull, 2},  {0x1107, 2},     {0x1108, 2},        {kOpBackupList, 2},
               {kOpMigrateAll, 3},  {0x1105, 3},     {0x110A, -1},       {kOpRotationJob, -1}};
  for (const Case& c : cases) EXPECT_EQ(APBU_QueueOfOperation(c.code), c.queue_class) << c.code;
  // An operation without class is not queued, so no worker ever takes it.
  WorkItem* orphan = Item(1, 0x110A);
  // Success here does not mean the item was queued. The count stays 0, so the item still belongs
  // to the test, which deletes it.
  EXPECT_TRUE(APBU_EnqueueItem(queues_, orphan).ok());
  EXPECT_EQ(APBU_CountQueuedItems(queues_), 0u);
  APBU_DeleteWorkItem(orphan);
  WorkItem* item = nullptr;
  // A class outside 0 to 3 gives success with a null item, not an error.
  EXPECT_TRUE(APBU_TakeItem(queues_, 7, &item).ok());
  EXPECT_EQ(item, nullptr);
  EXPECT_FALSE(APBU_HasAdmissibleItem(queues_, -1));
}

TEST_F(WorkQueuesTest, RestrictedTargetServiceWaitsForItsWorker) {
  APBU_SetAdmission(queues_, workers_, APBU_AdmitWorkItem);
  WorkerRecord* worker = APBU_NewWorkerRecord(kQueueBackup, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_STREQ(worker->drive_name, "(NULL)");
  EXPECT_EQ(worker->last_result, kNoWorkerResult);
  ASSERT_TRUE(CL_Append(workers_, &worker).ok());
  // From here the worker occupies target service 7 with a restricted item.
  APBU_AssignItem(worker, Item(1, kOpBackupFull, 1, 7));

  WorkItem* same_service = Item(2, kOpBackupFull, 1, 7);
  ASSERT_TRUE(APBU_EnqueueItem(queues_, same_service).ok());
  EXPECT_FALSE(APBU_HasAdmissibleItem(queues_, kQueueBackup));
  WorkItem* item = nullptr;
  // A queue that holds only blocked items reports a status, unlike an empty one, so a caller can
  // tell waiting from finished.
  Status none = APBU_TakeItem(queues_, kQueueBackup, &item);
  EXPECT_EQ(none.code(), kApbuNoAdmissibleItem);

  WorkItem* other = Item(3, kOpBackupFull, 1, 8);
  ASSERT_TRUE(APBU_EnqueueItem(queues_, other).ok());
  EXPECT_TRUE(APBU_HasAdmissibleItem(queues_, kQueueBackup));
  ASSERT_TRUE(APBU_TakeItem(queues_, kQueueBackup, &item).ok());
  // Key 3 is taken although key 2 is ahead of it: the take passes over the blocked item and leaves
  // it queued.
  EXPECT_EQ(item, other);
  APBU_DeleteWorkItem(item);

  // Once the worker's item is done, the waiting item is admitted.
  APBU_DeleteWorkItem(worker->item);
  // The item has just been freed, so the pointer is cleared before the next take tests admission
  // against the worker list.
  worker->item = nullptr;
  worker->idle = 1;
  EXPECT_TRUE(APBU_IsIdleWorker(worker));
  ASSERT_TRUE(APBU_TakeItem(queues_, kQueueBackup, &item).ok());
  EXPECT_EQ(item, same_service);
  APBU_DeleteWorkItem(item);
}

// Conflict is not the same as sharing a queue class: 0x1102 and 0x1104 conflict across classes 1
// and 3, while 0x1102 and 0x1106 do not across classes 1 and 2.
TEST(WorkOperations, Conflicts) {
  EXPECT_TRUE(APBU_OperationsConflict(0x1106, 0x1108));
  EXPECT_TRUE(APBU_OperationsConflict(4, 0x110B));
  EXPECT_TRUE(APBU_OperationsConflict(0x1102, 0x1104));
  EXPECT_TRUE(APBU_OperationsConflict(0x110D, 0x110D));
  EXPECT_FALSE(APBU_OperationsConflict(0x1102, 0x1106));
  EXPECT_FALSE(APBU_OperationsConflict(0x110D, 0x1106));
}

}  // namespace
}  // namespace orv
