// The data-set pass against a scripted target service whose deletes answer
// as the script says: a data set the target keeps for a reason that loses
// nothing is named by a warning, any other refusal is an error the pass
// counts, and the pass goes on with the next data set either way.
#include "mover/operation_driver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/status_routing.h"
#include "mover/operation_classes.h"
#include "mover/target_client.h"
#include "platform/tsa_interface.h"
#include "runtime/location_ops.h"
#include "runtime/path_ops.h"
#include "tests/mover/scripted_tsa.h"

namespace orv {
namespace {

using test::ScriptedDataSet;
using test::ScriptedRegistry;
using test::ScriptedTsa;

std::vector<std::string> g_marked;
std::map<std::string, std::vector<StatusCode>> g_reported;  // by the last text argument

Status NoTables(OperationObject*) { return nullptr; }
Status TakeAll(OperationObject*, PathName*, uint32_t, const DateTime*, const DateTime*, uint32_t,
               uint32_t* take) {
  *take = 1;
  return nullptr;
}
Status Mark(OperationObject*, PathName* path) {
  g_marked.emplace_back(PATH_FullText(path));
  return nullptr;
}

constexpr OperationTable kTakesAll = [] {
  OperationTable table = {};
  table.open_rule_tables = NoTables;
  table.close_rule_tables = NoTables;
  table.select_for_pass = TakeAll;
  table.mark_migrated = Mark;
  return table;
}();

class DataSetPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_marked.clear();
    g_reported.clear();
    list_ = OVSM_NewConnectionList(nullptr);
    before_router_ = EH_SetStatusRouter([](StatusReporter*, StatusObject* chain) -> uint32_t {
      // The data set's path is the last argument of each status that
      // names one; every code of the chain is kept under it.
      std::string path;
      std::vector<StatusCode> codes;
      for (const StatusObject* s = chain; s != nullptr; s = s->next) {
        codes.push_back(s->code);
        const StatusArgument* last =
            s->argument_count >= 2 ? &s->arguments[s->argument_count - 1] : nullptr;
        if (last != nullptr && last->letter == 's' && last->text != nullptr) path = last->text;
      }
      g_reported[path] = codes;
      return chain->code;
    });
  }
  void TearDown() override {
    OVSM_DeleteConnectionList(list_);
    EH_SetStatusRouter(before_router_);
  }

  ScriptedRegistry script_;
  TargetServiceConnectionList* list_ = nullptr;
  StatusRouter before_router_ = nullptr;
};

// One pass over a data set for each answer of the delete.
TEST_F(DataSetPassTest, KeptDataSetsAreWarningsOtherRefusalsAreCountedFailures) {
  struct Case {
    const char* name;
    uint32_t answer;
    StatusCode reported;  // 0: none
    bool failed;
  };
  const Case cases[] = {
      {"removed", platform::kTsaDataSetGone, kApbuChangedSinceSaved, false},
      {"changed", platform::kTsaChanged, kApbuChangedSinceSaved, false},
      {"written", platform::kTsaOpenForWriting, kApbuKeptBeingWritten, false},
      {"unknown", platform::kTsaWritersUnknown, kApbuKeptWritersUnknown, false},
      {"denied", platform::kSmsAccessDenied, kBsDeleteFailed, true},
      {"plain", 0, 0, false},
  };
  ScriptedTsa tsa;
  tsa.name = "SERVER.TSA";
  tsa.accepted = {{"u", "p"}};
  for (const Case& c : cases) {
    tsa.data_sets.push_back(ScriptedDataSet{std::string("DATA:") + c.name, false, 0, c.answer});
  }
  script_.tsas.push_back(tsa);
  NetLocation location;
  LOC_Clear(&location);
  LOC_Parse(&location, "SERVER/DATA:");
  TargetServiceSession* session = nullptr;
  ASSERT_TRUE(OVSM_OpenDataSet(list_, &location, "u", "p", &session).ok());
  ASSERT_TRUE(OVSM_CheckNameSpace(session, 2).ok());

  OperationObject op;
  op.table = &kTakesAll;
  op.name_space = 2;
  DataSetPass pass;
  APBU_InitDataSetPass(&pass, session, &op, nullptr, nullptr, nullptr);
  Status status = APBU_RunDataSetPass(&pass);
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  uint32_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/") + c.name;
    const auto it = g_reported.find(path);
    if (c.reported == 0) {
      EXPECT_EQ(it, g_reported.end());
      continue;
    }
    ASSERT_NE(it, g_reported.end());
    const std::vector<StatusCode>& codes = it->second;
    if (c.failed) {
      // The target's refusal heads the chain, the pass's own error ends it.
      EXPECT_EQ(codes.back(), c.reported);
      ++failures;
    } else {
      EXPECT_EQ(codes, std::vector<StatusCode>{c.reported});
    }
  }
  EXPECT_EQ(pass.failed, failures);
  EXPECT_EQ(pass.handled, 1u);
  EXPECT_EQ(pass.deleted, 1u);
  EXPECT_EQ(g_marked, std::vector<std::string>{"/plain"});
}

}  // namespace
}  // namespace orv
