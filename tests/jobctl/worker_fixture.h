// A job controller set up field by field for the tests of the worker
// hand-out and the scheduling loop: a job header and options, the work
// queues, a scripted planner, a monitor server that keeps what is published
// and a router that collects every reported status code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/date_time.h"
#include "foundation/status_routing.h"
#include "jobctl/job_controller.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_manager.h"
#include "jobctl/volume_planner.h"
#include "jobctl/work_queues.h"
#include "jobctl/worker_handout.h"
#include "runtime/dyn_array.h"
#include "runtime/semaphore.h"
#include "service/job_records.h"
#include "service/monitor_server.h"

namespace orv::test {

// Every status code of every chain reported, in order.
inline std::vector<StatusCode> reported_codes;

inline uint32_t CollectStatus(StatusReporter*, StatusObject* chain) {
  for (StatusObject* s = chain; s != nullptr; s = s->next) reported_codes.push_back(s->code);
  return chain != nullptr ? chain->code : 0;
}

inline bool WasReported(StatusCode code) {
  for (StatusCode c : reported_codes) {
    if (c == code) return true;
  }
  return false;
}

inline bool ChainHas(const Status& status, StatusCode code) {
  return STATUS_HasCode(status.get(), code);
}

// A planner that hands out its volumes in order, answers NextOperation from
// a table by the operation just done (0: the volume is done) and records
// what it was told.
struct ScriptedPlanner : VolumePlanner {
  std::vector<PlannedVolume> volumes;
  size_t next_volume = 0;
  std::map<uint16_t, uint16_t> next_operation;
  std::vector<std::pair<uint16_t, int32_t>> done;    // NextOperation calls
  std::vector<std::pair<uint16_t, int32_t>> failed;  // Failed calls
};

inline Status PlannerGive(VolumePlanner* p, PlannedVolume* out) {
  auto* planner = static_cast<ScriptedPlanner*>(p);
  if (planner->next_volume >= planner->volumes.size()) {
    return STATUS_New(kApbuNoMoreVolumes, nullptr, "");
  }
  *out = planner->volumes[planner->next_volume++];
  return Status();
}
inline uint16_t PlannerNext(VolumePlanner* p, const NetLocation*, const OperationResult* result) {
  auto* planner = static_cast<ScriptedPlanner*>(p);
  planner->done.emplace_back(result->op_code, result->result);
  auto it = planner->next_operation.find(result->op_code);
  return it != planner->next_operation.end() ? it->second : 0;
}
inline void PlannerFailed(VolumePlanner* p, const WorkItem*, const OperationResult* result) {
  static_cast<ScriptedPlanner*>(p)->failed.emplace_back(result->op_code, result->result);
}
inline constexpr PlannerOps kScriptedPlannerOps = {
    PlannerGive, PlannerGive, nullptr, PlannerNext, nullptr, PlannerFailed, nullptr};

inline PlannedVolume Planned(const char* volume, uint16_t operation, uint16_t key = 1,
                             uint32_t restrict_concurrency = 0, uint32_t service = 0) {
  PlannedVolume p{};
  LOC_Parse(&p.volume, volume);
  p.operation = operation;
  p.order_key = key;
  p.restrict_concurrency = restrict_concurrency;
  p.target_service = service;
  return p;
}

class WorkerControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reported_codes.clear();
    router_before_ = EH_SetStatusRouter(CollectStatus);
    std::memset(static_cast<void*>(&controller_), 0, sizeof controller_);
    header_.operation = kOpBackupFull;
    header_.unattended = 1;
    header_.max_processes = 2;
    std::strcpy(header_.identity.tag, kTagNamed);
    std::strcpy(header_.identity.name, "JOBTAPE");
    std::strcpy(header_.device, "JOBDEV");
    options_.crc_level = 3;
    options_.flag13 = 1;
    PTM_InitDateTime(&start_);
    start_.time = 0x5F5E1000;
    id_.number = 42;
    id_.moment = 0x5A8E6C21;
    planner_.ops = &kScriptedPlannerOps;
    manager_.current_set = 0x0203;
    controller_.job_header = &header_;
    controller_.job_options = &options_;
    controller_.start_time = &start_;
    controller_.operation_id = &id_;
    controller_.operation = kOpBackupFull;
    controller_.work_operation = kOpBackupFull;
    controller_.receive_buffer = request_;
    controller_.planner = &planner_;
    controller_.media_manager = &manager_;
    controller_.work_queues = APBU_NewWorkQueues();
    controller_.workers = CL_NewOfRecords(kWorkerListCapacity, kWorkerListBlock,
                                          sizeof(WorkerRecord*));
    controller_.pending_connections = CL_NewOfRecords(
        kPendingConnectionCapacity, kPendingConnectionBlock, sizeof(void*));
    APBU_SetAdmission(controller_.work_queues, controller_.workers, APBU_AdmitWorkItem);
  }

  void TearDown() override {
    Status ignored = APBU_StopWorkers(&controller_);
    CL_Destroy(controller_.workers);
    CL_Destroy(controller_.pending_connections);
    APBU_DeleteWorkQueues(controller_.work_queues);
    APBU_ClearSchedulingState(&controller_);
    if (controller_.monitor_server != nullptr) MON_DeleteServer(controller_.monitor_server);
    EH_SetStatusRouter(router_before_);
  }

  // A monitor server without thread or monitors: it only keeps records.
  JobMonitorServer* KeepingServer() {
    JobMonitorServer* server = MON_NewServer(nullptr, nullptr);
    Status status;
    server->lock_a = SEMA_New(1, &status);
    server->lock_b = SEMA_New(1, &status);
    controller_.monitor_server = server;
    return server;
  }

  // The request's command file path (a run request's text at +22).
  void SetRequestPath(const char* path) {
    std::memset(request_, 0, sizeof request_);
    std::strcpy(reinterpret_cast<char*>(request_ + 22), path);
  }

  // A worker record as the scheduler makes it, with the item for `volume`.
  WorkerRecord* NewWorker(uint32_t queue_class, uint8_t sequence, const char* drive_name,
                          const char* medium_name, uint8_t new_medium, const char* volume,
                          uint16_t operation) {
    OperationId id = id_;
    id.sequence = sequence;
    MediaIdentity medium{};
    std::strcpy(medium.tag, kTagNamed);
    std::strcpy(medium.name, medium_name);
    WorkerRecord* worker =
        APBU_NewWorkerRecord(queue_class, &medium, new_medium, drive_name, nullptr, &id);
    NetLocation location{};
    LOC_Parse(&location, volume);
    WorkItem* item = APBU_NewWorkItem(&location, 0, 0);
    item->operation = operation;
    APBU_AssignItem(worker, item);
    return worker;
  }

  JobController controller_;
  JobHeader header_{};
  JobOptions options_{};
  DateTime start_{};
  OperationId id_{};
  ScriptedPlanner planner_{};
  MediaManager manager_{};
  uint8_t request_[kRunRequestBufferSize] = {};
  StatusRouter router_before_ = nullptr;
};

}  // namespace orv::test
