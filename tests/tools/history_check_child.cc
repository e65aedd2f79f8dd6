// Crash-test subject for the check of a volume's File History Database: one
// run of the check as orvcheck runs it ("check") or of the maintenance
// worker's database maintenance ("maint"), see history_check_run.h. Run with
// ORV_FAILPOINT_WRITES=K it ends after its K-th engine write.
//
// usage: history_check_child <installation host directory> check|maint
#include "tests/tools/history_check_run.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  return orv::test::RunHistoryCheck(argv[1], argv[2]);
}
