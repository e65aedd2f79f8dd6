// Candidate flags, ranking and drive priorities of the media manager, from
// crafted media records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "jobctl/media_candidate.h"
#include "jobctl/media_drives.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// The set ids differ from one another, so an expected flag shows which of the input's sets a
// medium was matched against; kOther matches none of them.
constexpr uint16_t kCurrent = 100;
constexpr uint16_t kAlternate = 101;
constexpr uint16_t kState = 102;
constexpr uint16_t kOther = 103;
constexpr int32_t kJobTime = 1700000000;

// A medium that earns no flag in a backup job: current set, half of its 64 MiB free, not retired
// or suspect. Each case spoils one thing about it. The tag must have at least seven characters,
// since exactly seven are copied, without a terminator.
DbMediaRecord Medium(const char* tag = "{SIDNA}", uint16_t set = kCurrent) {
  DbMediaRecord m{};
  std::memcpy(m.prefix, tag, 7);
  std::memcpy(m.label, "M", 1);
  m.media_set_id = set;
  m.total_space = 64.0 * 1048576;
  m.free_space = 32.0 * 1048576;
  m.overwrite_type = 3;
  // One minute before the job is still the same day, so the change-daily check leaves this medium
  // alone.
  m.last_clean_time = kJobTime - 60;
  return m;
}

// Mixed usage is allowed and the record counts as coming from the database. A case that wants the
// mixing flags, or wants the space ignored, has to switch these off itself.
CandidateFlagInput Job(uint16_t job, uint16_t operation) {
  CandidateFlagInput in{};
  in.job_operation = job;
  in.operation = operation;
  in.current_set = kCurrent;
  in.alternate_set = kAlternate;
  in.state_set = kState;
  in.job_time = kJobTime;
  in.from_database = true;
  in.allows_mixed_usage = true;
  return in;
}

struct FlagCase {
  const char* name;
  DbMediaRecord medium;
  CandidateFlagInput input;
  uint32_t flags;
};

TEST(CandidateFlags, EveryBitOfAMediumRecord) {
  // The change-daily cases compare days in local time. In UTC the job runs at 22:13:20, so 60
  // seconds earlier is the same day on any machine.
  test::ScopedTimeZone zone("UTC0");
  std::vector<FlagCase> cases;
  // Medium and input are taken by value, so a case keeps the state it was added with even when the
  // same variable is altered for the next one.
  auto add = [&](const char* name, DbMediaRecord m, CandidateFlagInput in, uint32_t flags) {
    cases.push_back({name, m, in, flags});
  };
  const CandidateFlagInput backup = Job(0x1106, 4358);
  // The job is 4353 while the operation is 4358, the same operation as in the backup input. The
  // retired medium below therefore gets a different flag from the job operation alone.
  const CandidateFlagInput rotation = Job(4353, 4358);
  const CandidateFlagInput archive = Job(0x1102, 4354);
  add("clean", Medium(), backup, 0);
  add("blank label", Medium("{SIDBL}"), backup, kCandBlankLabel);
  // {BLANK} counts as a foreign tag here; the blank label that gets its own flag is {SIDBL}.
  for (const char* tag : {"{_TPA_}", "{_DUP_}", "{XPORT}", "{BLANK}"}) {
    add(tag, Medium(tag), backup, kCandForeignTag);
  }
  add("other job, other set", Medium("{SIDNA}", kOther), backup, kCandNotCurrentSet);
  DbMediaRecord retired = Medium();
  retired.is_retired = 1;
  add("other job, retired", retired, backup, kCandRetiredOther);
  add("rotation, retired", retired, rotation, kCandRetiredRotation);
  add("rotation, state set", Medium("{SIDNA}", kState), rotation, kCandStateSet);
  add("rotation, alternate", Medium("{SIDNA}", kAlternate), rotation, kCandAlternateSet);
  add("rotation, other", Medium("{SIDNA}", kOther), rotation, kCandOtherRotationSet);
  DbMediaRecord suspect = Medium();
  suspect.is_suspect = 1;
  add("suspect", suspect, backup, kCandSuspect);
  DbMediaRecord little = Medium();
  little.free_space = 1000;
  little.total_space = 0;
  add("1000 bytes, total unknown", little, backup, kCandLittleSpace);
  little.total_space = 1e9;
  add("1000 bytes, total known", little, backup, kCandLittleSpace);
  // No free space gives the full flag alone, not little space as well.
  DbMediaRecord full = Medium();
  full.free_space = 0;
  add("full", full, backup, kCandFull);
  DbMediaRecord saves = Medium();
  saves.save_space = 5e6;
  CandidateFlagInput no_mix = backup;
  no_mix.allows_mixed_usage = false;
  add("backup on saves, no mixing", saves, no_mix, kCandHoldsSaves);
  add("backup on saves, mixing", saves, backup, 0);
  DbMediaRecord ckpt = Medium();
  ckpt.ckpt_space = 5e6;
  CandidateFlagInput archive_no_mix = archive;
  archive_no_mix.allows_mixed_usage = false;
  add("archive on checkpoints only", ckpt, archive_no_mix, kCandOnlyCheckpoints);
  // Mixing stays allowed in this input, so the checkpoints on the medium raise the cleanable flag
  // and not the one for media holding only checkpoints.
  CandidateFlagInput cleanable = archive;
  cleanable.has_cleanable_checkpoints = true;
  add("archive, cleanable checkpoints", ckpt, cleanable, kCandCleanableCheckpoints);
  CandidateFlagInput daily = backup;
  daily.rotation.change_media_daily = 1;
  DbMediaRecord yesterday = Medium();
  yesterday.last_clean_time = kJobTime - 86400;
  add("change daily, a day ago", yesterday, daily, kCandUsedEarlierDay);
  add("change daily, a minute ago", Medium(), daily, 0);
  // The full medium is used again: with from_database off, its zero free space must raise nothing.
  CandidateFlagInput placeholder = backup;
  placeholder.from_database = false;
  add("placeholder ignores space", full, placeholder, 0);

  for (const FlagCase& c : cases) {
    // The whole flag word is compared, so a stray extra bit fails a case just as a missing one
    // does.
    EXPECT_EQ(MUM_MediumFlags(c.medium, c.medium.media_set_id, c.input), c.flags) << c.name;
  }
}

TEST(CandidateFlags, ChangeDailyComparesRotationDays) {
  test::ScopedTimeZone zone("UTC0");
  // Rotation at 06:00: 05:00 belongs to the day before.
  const int32_t day = 1700006400 - 1700006400 % 86400;  // a midnight
  // 07:00 and 23:00 both lie after the 06:00 change, so they share a rotation day.
  EXPECT_FALSE(MUM_DifferentRotationDays(day + 7 * 3600, day + 23 * 3600, 6, 0));
  // These two times share a calendar date but lie on either side of 06:00, so they count as
  // different days.
  EXPECT_TRUE(MUM_DifferentRotationDays(day + 5 * 3600, day + 7 * 3600, 6, 0));
  // The reverse case: 05:00 on the next date still belongs to the rotation day that began at 06:00
  // the day before.
  EXPECT_FALSE(MUM_DifferentRotationDays(day + 7 * 3600, day + 86400 + 5 * 3600, 6, 0));
}

TEST(CandidateFlags, ReclaimableCheckpointsSumKeptDaysIn64Bits) {
  CandidateFlagInput in = Job(0x1102, 4354);
  DbMediaRecord m = Medium();
  m.ckpt_space = 5e6;
  m.needs_ckpt_cleaned = 1;
  m.last_operation = 4358;
  // 0xF0000000 plus 0x20000000 is 0x110000000, later than the job time 0x7F000000, so the
  // checkpoints must still be kept. Cut to 32 bits the sum would be 0x10000000, which lies before
  // the job time, and they would be given up too early.
  m.last_update_time = 0xF0000000u;
  in.rotation.backup_days_kept = 0x20000000u;  // the 32-bit sum would wrap to the past
  in.job_time = static_cast<int32_t>(0x7F000000);
  EXPECT_FALSE(MUM_CheckpointsReclaimable(m, in));
  m.last_update_time = 1000;
  // The kept time is in seconds: 1000 + 86400 = 87400 is long past at the job time, so the
  // checkpoints may go.
  in.rotation.backup_days_kept = 86400;
  EXPECT_TRUE(MUM_CheckpointsReclaimable(m, in));
  // Reclaimable checkpoints count as room: 33554432 bytes free plus 5000000 of checkpoints.
  EXPECT_DOUBLE_EQ(MUM_UsableSpace(m, in), m.free_space + m.ckpt_space);
  // The checkpoints are as expired as before, but on a write-once medium their space cannot be had
  // back.
  m.overwrite_type = 1;  // write once
  EXPECT_FALSE(MUM_CheckpointsReclaimable(m, in));
}

// The candidate starts zeroed and the copy stops one short of the field, so the name stays
// terminated.
MediaCandidate Ranked(uint32_t flags, uint16_t id, const char* name) {
  MediaCandidate c{};
  c.flags = flags;
  c.medium_identifier = id;
  std::strncpy(c.identity.name, name, sizeof c.identity.name - 1);
  return c;
}

// The identifiers run against the flags on purpose: F has the lowest identifier, 0, yet comes last
// because it is full, and B with 9 precedes A with 1. Among the unflagged, X leads by identifier
// 2, and Y and Z, both 5, fall back to the name.
TEST(CandidateRanking, FlagsThenIdentifierThenName) {
  std::vector<MediaCandidate> list = {
      Ranked(kCandLittleSpace, 1, "A"), Ranked(kCandBlankLabel, 9, "B"), Ranked(0, 5, "Z"),
      Ranked(0, 5, "Y"),                Ranked(0, 2, "X"),               Ranked(kCandFull, 0, "F")};
  std::sort(list.begin(), list.end(), [](const MediaCandidate& a, const MediaCandidate& b) {
    return MUM_CompareFully(&a, &b) < 0;
  });
  std::string order;
  for (const MediaCandidate& c : list) order += c.identity.name;
  EXPECT_EQ(order, "XYZBAF");
  // The flag order alone keeps equal flags equal.
  MediaCandidate a = Ranked(0, 1, "A"), b = Ranked(0, 2, "B");
  EXPECT_EQ(MUM_CompareByFlags(&a, &b), 0);
  // All seventeen low bits together still leave a medium qualified, whereas a refusal alone rules
  // it out.
  EXPECT_TRUE(MUM_IsQualified(0x1FFFF));
  EXPECT_FALSE(MUM_IsQualified(kCandRefused));
  // A blank label still counts as clean, but little space does not, although it is among the flags
  // that a sort merely ranks lower.
  EXPECT_TRUE(MUM_IsClean(kCandBlankLabel));
  EXPECT_FALSE(MUM_IsClean(kCandLittleSpace));
}

TEST(DrivePriority, OperationsNearLineSetsAndSetRestriction) {
  DriveEntry plain{};
  // The three priorities differ, so the result tells which field was read: 2 for backup, 3 for
  // archive, 4 for restore. A result of 1 comes from no field, and 0 means the drive is not to be
  // used.
  plain.backup_priority = 2;
  plain.archive_priority = 3;
  plain.restore_priority = 4;
  DriveEntry restricted = plain;
  restricted.set_restrict = 1;
  // With near-line sets in play, a restricted drive serves the near-line set and an unrestricted
  // one the other sets; the opposite pairing gives 0. Without them, as in none, the restriction
  // has no effect: operation 4354 gets 3 on both drives.
  const NearLineInput none{true, false, false};
  const NearLineInput near_set{true, true, true};
  const NearLineInput far_set{true, true, false};
  struct Case {
    const DriveEntry* entry;
    uint16_t operation;
    NearLineInput near_line;
    uint8_t priority;
  } cases[] = {
      {&plain, 0x1201, none, 4},          {&plain, 0x1301, none, 1},
      {&plain, 4354, none, 3},            {&restricted, 4354, none, 3},
      {&plain, 4354, near_set, 0},        {&restricted, 4354, near_set, 3},
      {&plain, 4355, far_set, 3},         {&restricted, 4364, far_set, 0},
      {&plain, 4358, none, 2},            {&restricted, 4358, none, 2},
      {&plain, 4360, far_set, 2},         {&restricted, 4360, far_set, 0},
      {&restricted, 4363, near_set, 2},   {&plain, 4356, none, 0},
      {&plain, 4358, {false, false, false}, 0},  {&plain, 0x110D, none, 0}, {&plain, 0x1000, none, 0},
  };
  for (const Case& c : cases) {
    // The restriction is cast to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(MUM_DrivePriorityFor(*c.entry, c.operation, c.near_line), c.priority)
        << std::hex << c.operation << " restrict " << int(c.entry->set_restrict);
  }
}

}  // namespace
}  // namespace orv
