// Moves against the library's trace and state: drive and slot choice,
// load, unload, import, export, cleaning, the walks and learning, with the
// display codes and the waits on an injected clock.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/changer/changer_fixture.h"

namespace orv {
namespace {

using platform::kVtlDrivesMustEject;
using platform::kVtlFormatted;
using platform::kVtlLabelStored;
using platform::kVtlTwoSided;
using platform::kVtlUnformatted;
using Lines = std::vector<std::string>;
using Codes = std::vector<uint32_t>;

// A drive's medium with a data session left open, and whether its writer
// still lives (this process, writing) or has ended (its lock is ours now).
enum class LeftOpen { kNo, kByEndedWriter, kByLivingWriter };

// Tests run an operation and then compare two records of it: the move lines from Moves() and the
// display codes in displays_. Moves() hands out the lines since its last call, so a bare call to
// it discards the moves of the preparation. displays_ keeps growing until a test clears it.
class AldMoves : public test::OneChangerTest {
 protected:
  // The injected clock belongs to a test, so the platform must let go of it before another test
  // runs. Sessions still being written are closed before the base fixture takes the changer away.
  void TearDown() override {
    StopWriting();
    platform::SetClock(nullptr);
    test::OneChangerTest::TearDown();
  }

  // Emptying the list matters as much as closing: this also runs inside a test and again in
  // TearDown, and no session may be closed twice.
  void StopWriting() {
    for (MdDataSession* writer : writers_) MD_CloseDataSession(writer);
    writers_.clear();
  }

  // Puts a medium straight into drive `index` and identifies it there.
  void InDrive(uint32_t index, uint16_t condition, const std::string& header,
               LeftOpen left_open = LeftOpen::kNo) {
    const uint32_t medium = Insert(static_cast<int32_t>(index), condition, header, "", true);
    if (left_open == LeftOpen::kByEndedWriter) {
      // The open session is written straight into the medium's image, so no process stands behind
      // it. The header's count must match the one entry added. The image file goes out of scope at
      // the end of this block, before the drive is looked at.
      platform::VtlImageFile file;
      platform::VtlImage image;
      ASSERT_EQ(file.Open(vtl_, medium, true), 0u);
      ASSERT_EQ(file.ReadHead(&image), 0u);
      image.sessions.emplace_back();
      image.sessions.back().name = "LEFT";
      image.sessions.back().first_record = platform::kVtlRecordsOffset;
      image.header.session_count = 1;
      ASSERT_EQ(file.WriteHead(image), 0u);
    }
    MdVolume* volume = MD_RefreshDeviceStatus(drive_[index], 1);
    ASSERT_NE(volume, nullptr);
    // The status is dropped, so a medium that cannot be identified does not fail the helper; the
    // drive tests also put unformatted media in.
    Status(MD_IdentifyVolume(volume)).reset();
    if (left_open == LeftOpen::kByLivingWriter) {
      // This process writes a session; the medium read again shows it open.
      MdDataSession* writer = nullptr;
      ASSERT_TRUE(MD_OpenDataSessionForWrite(volume, "LIVE", "", "", "", "", "", "", &writer).ok());
      writers_.push_back(writer);
      ASSERT_TRUE(MD_VolumeIdentify(volume).ok());
    }
    if (left_open != LeftOpen::kNo) {
      // An ended and a living writer both leave the volume in the state kVolumeInUse. That state
      // alone therefore cannot decide whether a drive may be taken, and the tests below depend on
      // the load telling the two apart.
      EXPECT_EQ(volume->state, kVolumeInUse);
    }
  }

  // Sessions this process is writing. They stay open, and bar their drives, until StopWriting
  // closes them.
  std::vector<MdDataSession*> writers_;

  // Builds a line in the form of the trace. Both arguments are element numbers, not slot or drive
  // indexes: in the default changer, drive 0 is element 1 and the import/export element is 0.
  std::string Move(int32_t from, int32_t to, bool turned = false) {
    return "move " + std::to_string(from) + " -> " + std::to_string(to) + (turned ? " turned" : "");
  }

  // The device pointer works both ways. Null leaves the choice of drive to the changer, which
  // writes its choice back; a set pointer asks for that very drive.
  Status LoadSlot(MediaDevice** device, uint32_t slot, uint32_t side = 1) {
    return Status(ALD_LoadSlot(ald_, device, slot, side));
  }
};

TEST_F(AldMoves, DriveChoiceTakesTheLastEmptyDriveElseTheFirstNotInUse) {
  constexpr LeftOpen kNo = LeftOpen::kNo;
  constexpr LeftOpen kEnded = LeftOpen::kByEndedWriter;
  constexpr LeftOpen kLiving = LeftOpen::kByLivingWriter;
  struct Case {
    const char* name;
    // Per drive: -1 empty, else (condition, session left open).
    std::vector<std::pair<int, LeftOpen>> drives;
    int chosen;  // -1: MD-64
  } cases[] = {
      {"unformatted, empty, empty", {{kVtlUnformatted, kNo}, {-1, kNo}, {-1, kNo}}, 2},
      {"in use, unformatted, ready",
       {{kVtlFormatted, kLiving}, {kVtlUnformatted, kNo}, {kVtlFormatted, kNo}},
       1},
      {"all in use", {{kVtlFormatted, kLiving}, {kVtlFormatted, kLiving}, {kVtlFormatted, kLiving}},
       -1},
      // A session whose writer ended holds nothing: the drive is taken.
      {"left by ended writers",
       {{kVtlFormatted, kEnded}, {kVtlFormatted, kLiving}, {kVtlFormatted, kEnded}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new changer. The writers of the previous case go first, since their
    // sessions are open on drives of the changer about to be closed.
    StopWriting();
    CloseSession();
    Build(0);
    for (uint32_t i = 0; i < 3; ++i) {
      if (c.drives[i].first >= 0) {
        InDrive(i, static_cast<uint16_t>(c.drives[i].first), "TAPE", c.drives[i].second);
      }
    }
    Insert(Slot(5), kVtlFormatted, "NEW");
    MediaDevice* device = nullptr;
    Status status = LoadSlot(&device, 5);
    if (c.chosen < 0) {
      EXPECT_EQ(status.code(), kMdNoDriveToLoad);
      // When no drive can be taken, the refusal comes before any movement, so the medium stays in
      // slot 5.
      EXPECT_TRUE(Moves().empty());
    } else {
      ASSERT_TRUE(status.ok()) << std::hex << status.code();
      EXPECT_EQ(device, drive_[c.chosen]);
      // Drive elements start at 1, so drive 2 in the first case is element 3.
      EXPECT_EQ(Moves().back(), Move(Slot(5), 1 + c.chosen));
    }
  }
}

// Three refusals are checked in turn: a device the changer does not own, an own drive whose
// reservation was given up, and a reserved drive with a living writer. None of them moves a
// medium.
TEST_F(AldMoves, AGivenDriveMustBeOursReservedAndNotInUse) {
  Build(0);
  Insert(Slot(0), kVtlFormatted, "A");
  MediaDevice stranger{};
  MediaDevice* device = &stranger;
  EXPECT_EQ(LoadSlot(&device, 0).code(), kMdNotDriveOfChanger);
  MD_UnlockDevice(drive_[1]);
  device = drive_[1];
  EXPECT_EQ(LoadSlot(&device, 0).code(), kMdNotReservedHere);
  InDrive(0, kVtlFormatted, "BUSY", LeftOpen::kByLivingWriter);
  device = drive_[0];
  EXPECT_EQ(LoadSlot(&device, 0).code(), kMdNoDriveToLoad);
  EXPECT_TRUE(Moves().empty());
  // Once that writer has ended, its session left open no longer bars the drive.
  StopWriting();
  EXPECT_TRUE(LoadSlot(&device, 0).ok());
  EXPECT_EQ(device, drive_[0]);
}

// Loading into a full drive takes three steps in the trace: the first load, the return of FIRST to
// slot 2, and the load of SECOND. The source is remembered as an element number and replaced by
// each load. In the display codes a load shows 91 alone, while the unload before it shows 93 and
// then 1.
TEST_F(AldMoves, ALoadReturnsTheDrivesMediumToItsSourceSlot) {
  Build(0);
  const uint32_t first = Insert(Slot(2), kVtlFormatted, "FIRST");
  const uint32_t second = Insert(Slot(5), kVtlFormatted, "SECOND");
  MediaDevice* device = drive_[0];
  ASSERT_TRUE(LoadSlot(&device, 2).ok());
  EXPECT_EQ(ald_->remembered_source, Slot(2));
  EXPECT_EQ(displays_, Codes{91});  // a load sends no 1
  displays_.clear();
  ASSERT_TRUE(LoadSlot(&device, 5).ok());
  EXPECT_EQ(Moves(), (Lines{Move(Slot(2), 1), Move(1, Slot(2)), Move(Slot(5), 1)}));
  EXPECT_EQ(MediumAt(Slot(2)), first);
  EXPECT_EQ(MediumAt(1), second);
  EXPECT_EQ(ald_->remembered_source, Slot(5));
  EXPECT_EQ(displays_, (Codes{93, 1, 91}));
}

TEST_F(AldMoves, AMediumAlreadyInTheDriveSideUpDoesNotMove) {
  Build(0);
  Insert(Slot(1), kVtlFormatted, "HERE");
  MediaDevice* device = drive_[0];
  ASSERT_TRUE(LoadSlot(&device, 1).ok());
  Moves();
  Mald* mald = nullptr;
  ASSERT_TRUE(Status(ALD_MediaInDevice(ald_, drive_[0], &mald)).ok());
  // No drive is asked for, yet the call answers with the drive that already holds the medium. The
  // empty trace shows that neither a return to the slot nor a second load took place.
  MediaDevice* none = nullptr;
  EXPECT_TRUE(Status(ALD_LoadMedia(ald_, &none, mald)).ok());
  EXPECT_EQ(none, drive_[0]);
  EXPECT_TRUE(Moves().empty());
  MALD_Delete(mald);
}

// The medium is in the right drive but with the wrong side up. It is turned in a single move from
// element 1 back to element 1, without a stop at its slot, and the drive element then carries the
// turned flag.
TEST_F(AldMoves, SideZeroInItsOwnDriveIsEjectedAndTurnedOver) {
  Build(kVtlTwoSided | kVtlDrivesMustEject);
  Insert(Slot(1), kVtlFormatted, "TWO");
  MediaDevice* device = drive_[0];
  ASSERT_TRUE(LoadSlot(&device, 1).ok());
  Moves();
  Mald* side1 = nullptr;
  ASSERT_TRUE(Status(ALD_MediaInDevice(ald_, drive_[0], &side1)).ok());
  Mald* side0 = nullptr;
  ASSERT_TRUE(Status(MALD_OtherSide(side1, &side0)).ok());
  ASSERT_TRUE(Status(ALD_LoadMedia(ald_, &device, side0)).ok());
  EXPECT_EQ(Moves(), Lines{Move(1, 1, true)});
  platform::VtlState state = State();
  EXPECT_EQ(Element(state, 1, false).flags & platform::kVtlTurned, platform::kVtlTurned);
  // Both sides are separate objects describing one medium, so each has to be deleted.
  MALD_Delete(side0);
  MALD_Delete(side1);
}

// The target drive 0 is reserved and free, so the refusal comes from drive 1, where the medium is
// now. The reservation of the drive a medium is taken from counts as well.
TEST_F(AldMoves, ALoadRefusesAMediumInADriveNotReservedHere) {
  Build(0);
  Insert(Slot(1), kVtlFormatted, "ELSEWHERE");
  MediaDevice* device = drive_[1];
  ASSERT_TRUE(LoadSlot(&device, 1).ok());
  Moves();
  Mald* mald = nullptr;
  ASSERT_TRUE(Status(ALD_MediaInDevice(ald_, drive_[1], &mald)).ok());
  MD_UnlockDevice(drive_[1]);  // another process may be writing there now
  device = drive_[0];
  EXPECT_EQ(Status(ALD_LoadMedia(ald_, &device, mald)).code(), kMdNotReservedHere);
  EXPECT_TRUE(Moves().empty());
  MALD_Delete(mald);
}

TEST_F(AldMoves, UnloadTakesTheRequestedSlotThenTheRememberedThenTheReportedThenTheFirstFree) {
  Build(0);
  Insert(Slot(0), kVtlFormatted, "M0");
  MediaDevice* device = drive_[0];
  ASSERT_TRUE(LoadSlot(&device, 0).ok());
  Insert(Slot(0), kVtlFormatted, "FILLER0");  // the source is full again
  Insert(Slot(3), kVtlFormatted, "FILLER3");
  Moves();
  displays_.clear();
  int32_t slot = 3;  // full: the remembered source is next, full too
  // Slot 3 was asked for and is full, and the remembered slot 0 has been filled again, so the
  // search takes slot 1, the first free one. The variable comes back with the slot really used,
  // and the remembered source is cleared.
  ASSERT_TRUE(Status(ALD_UnloadDevice(ald_, drive_[0], &slot)).ok());
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(ald_->remembered_source, -1);
  EXPECT_EQ(Moves(), Lines{Move(1, Slot(1))});
  EXPECT_EQ(displays_, (Codes{93, 1}));

  // An empty requested slot is taken as it is, also outside the restriction.
  ASSERT_TRUE(LoadSlot(&device, 1).ok());
  // The restriction ends at slot 4, but the request for slot 8 is honoured, since it binds the
  // search and not an explicit choice.
  ASSERT_TRUE(Status(ALD_SetSlotRestriction(ald_, 0, 4)).ok());
  slot = 8;
  ASSERT_TRUE(Status(ALD_UnloadDevice(ald_, drive_[0], &slot)).ok());
  EXPECT_EQ(slot, 8);

  // The changer-reported source when nothing is remembered.
  ASSERT_TRUE(LoadSlot(&device, 8).ok());
  // Clearing the remembered source by hand leaves only the changer's own report, which still names
  // slot 8. A slot of -1 means that none is asked for.
  ald_->remembered_source = -1;
  slot = -1;
  ASSERT_TRUE(Status(ALD_UnloadDevice(ald_, drive_[0], &slot)).ok());
  EXPECT_EQ(slot, 8);

  // An empty drive: success, the variable alone.
  slot = 7;
  EXPECT_TRUE(Status(ALD_UnloadDevice(ald_, drive_[0], &slot)).ok());
  EXPECT_EQ(slot, 7);
}

// A slot past the end, a drive no longer reserved and a device of no changer each have their own
// code. The medium stays in drive 0 through all of them.
TEST_F(AldMoves, UnloadRefusals) {
  Build(0);
  Insert(Slot(0), kVtlFormatted, "M0");
  MediaDevice* device = drive_[0];
  ASSERT_TRUE(LoadSlot(&device, 0).ok());
  Moves();
  int32_t slot = 10;  // past the slots it would name another element
  Status status(ALD_UnloadDevice(ald_, drive_[0], &slot));
  EXPECT_EQ(status.code(), kMdSlotRange);
  EXPECT_EQ(status->arguments[0].value, 10u);
  MD_UnlockDevice(drive_[0]);
  slot = -1;
  EXPECT_EQ(Status(ALD_UnloadDevice(ald_, drive_[0], &slot)).code(), kMdNotReservedHere);
  MediaDevice stranger{};
  EXPECT_EQ(Status(ALD_UnloadDevice(ald_, &stranger, &slot)).code(), kMdNotDriveOfChanger);
  EXPECT_TRUE(Moves().empty());
}

// Within the range 2 to 5, slot 2 is passed over as the cleaning slot although it is empty, and
// slot 3 is full, so the import goes to slot 4. Slots 0 and 1 are empty too, but lie below the
// range.
TEST_F(AldMoves, TheFreeSlotSearchSkipsTheCleaningSlotAndTheRestriction) {
  Build(0);
  ASSERT_TRUE(Status(ALD_SetSlotRestriction(ald_, 2, 5)).ok());
  ald_->cleaning_slot = 2;
  Insert(Slot(3), kVtlFormatted, "FULL");
  Insert(0, kVtlFormatted, "IMPORTED");
  ASSERT_TRUE(Status(ALD_ImportMedia(ald_, -1)).ok());
  EXPECT_EQ(Moves(), Lines{Move(0, Slot(4))});
  EXPECT_EQ(displays_, (Codes{94, 1}));
}

// The only empty slot just below, at and just above the restriction's high
// bound: the search takes the first two and finds nothing for the third.
TEST_F(AldMoves, TheFreeSlotSearchReachesTheHighBoundAndNoFurther) {
  constexpr uint32_t kLow = 2, kHigh = 6;
  // With the range 2 to 6, the values are 5, 6 and 7. The search finds 5 and 6; with only slot 7
  // empty it reports no free slot.
  for (uint32_t empty : {kHigh - 1, kHigh, kHigh + 1}) {
    SCOPED_TRACE(empty);
    CloseSession();
    Build(0);
    ASSERT_TRUE(Status(ALD_SetSlotRestriction(ald_, kLow, kHigh)).ok());
    for (uint32_t slot = 0; slot < 10; ++slot) {
      if (slot != empty) Insert(Slot(slot), kVtlFormatted, "FULL");
    }
    Insert(0, kVtlFormatted, "IMPORTED");
    // Anything the rebuilding left in the trace is read off here, so the checks see only the
    // import.
    Moves();
    Status status(ALD_ImportMedia(ald_, -1));
    if (empty <= kHigh) {
      ASSERT_TRUE(status.ok()) << std::hex << status.code();
      EXPECT_EQ(Moves(), Lines{Move(0, Slot(empty))});
    } else {
      EXPECT_EQ(status.code(), kMdNoFreeSlot);
      EXPECT_TRUE(Moves().empty());
    }
  }
}

TEST_F(AldMoves, ImportAndExportRefusalsInOrder) {
  Build(0, 10, false);
  // Slot 99 does not exist either, but the missing import/export element is reported, so that
  // check comes before the slot is looked at.
  EXPECT_EQ(Status(ALD_ExportMedia(ald_, 99)).code(), kMdNoImportExport);
  EXPECT_EQ(Status(ALD_ImportMedia(ald_, -1)).code(), kMdNoImportExport);
  CloseSession();
  Build(0);
  Status status(ALD_ExportMedia(ald_, 4));
  EXPECT_EQ(status.code(), kMdSlotEmpty);
  EXPECT_EQ(status->arguments[0].value, 4u);
  status = Status(ALD_ImportMedia(ald_, 10));
  EXPECT_EQ(status.code(), kMdSlotRange);
  EXPECT_EQ(status->arguments[0].value, 10u);
  // The range is narrowed to two slots, and both are then filled, so the import finds no place
  // although slots 0 to 7 are empty.
  ASSERT_TRUE(Status(ALD_SetSlotRestriction(ald_, 8, 9)).ok());
  Insert(Slot(8), kVtlFormatted, "8");
  Insert(Slot(9), kVtlFormatted, "9");
  EXPECT_EQ(Status(ALD_ImportMedia(ald_, -1)).code(), kMdNoFreeSlot);
  // Refusals made before the arm moves send no display code, not even the closing 1.
  EXPECT_TRUE(displays_.empty());
  EXPECT_TRUE(Moves().empty());
  ASSERT_TRUE(Status(ALD_ExportMedia(ald_, 9)).ok());
  EXPECT_EQ(Moves(), Lines{Move(Slot(9), 0)});
  EXPECT_EQ(displays_, (Codes{95, 1}));
}

// The medium in drive 0 came from slot 2, and the import now fills that slot. The remembered
// source is cleared, because it would name a place that is no longer free.
TEST_F(AldMoves, AnImportIntoTheRememberedSourceForgetsIt) {
  Build(0);
  Insert(Slot(2), kVtlFormatted, "LOADED");
  MediaDevice* device = drive_[0];
  ASSERT_TRUE(LoadSlot(&device, 2).ok());
  Insert(0, kVtlFormatted, "IMPORTED");
  ASSERT_TRUE(Status(ALD_ImportMedia(ald_, 2)).ok());
  EXPECT_EQ(ald_->remembered_source, -1);
}

// Every cleaning test starts with a data medium from slot 0 in drive 0 and the cleaning cartridge
// in slot 9. The drive must therefore be emptied before it can be cleaned, and the cartridge is
// the second move.
class AldCleaning : public AldMoves {
 protected:
  void SetUp() override {
    AldMoves::SetUp();
    Build(0);
    ald_->cleaning_slot = 9;
    Insert(Slot(9), platform::kVtlCleaning, "");
    Insert(Slot(0), kVtlFormatted, "DATA");
    MediaDevice* device = drive_[0];
    ASSERT_TRUE(LoadSlot(&device, 0).ok());
    // This read comes after cleaning_slot was set, which is one of the things that make the Mald a
    // cleaning cartridge.
    ASSERT_TRUE(Status(ALD_MediaAtSlot(ald_, 9, 1, &cartridge_)).ok());
    ASSERT_EQ(cartridge_->cleaning, 1u);
    // The setup's own load leaves a move and a display code behind; both are dropped so that the
    // tests see only the cleaning.
    Moves();
    displays_.clear();
    platform::SetClock(&clock_);
  }
  void TearDown() override {
    MALD_Delete(cartridge_);
    AldMoves::TearDown();
  }
  Mald* cartridge_ = nullptr;
  // As a member, the clock outlives TearDown, which takes it out of the platform before it is
  // destroyed.
  test::FakeClock clock_;
};

// Emptying the drive shows 93 and 1, the cartridge's load 96, the wait 34, and its return 97 and
// 1. The single sleep of 30000 milliseconds lies between load and return. The data medium stays in
// slot 0 afterwards and is not loaded again.
TEST_F(AldCleaning, ACartridgeStaysThirtySecondsAndGoesBack) {
  ASSERT_TRUE(Status(ALD_CleanDevice(ald_, drive_[0], cartridge_)).ok());
  EXPECT_EQ(Moves(), (Lines{Move(1, Slot(0)), Move(Slot(9), 1), Move(1, Slot(9))}));
  EXPECT_EQ(displays_, (Codes{93, 1, 96, 34, 97, 1}));
  EXPECT_EQ(clock_.sleeps, std::vector<uint32_t>{30000});
  EXPECT_EQ(State().drives[0].clean_count, 1u);
}

TEST_F(AldCleaning, AMediumThatIsNoCleaningCartridgeMovesNothing) {
  Mald* data = nullptr;
  ASSERT_TRUE(Status(ALD_MediaAtSlot(ald_, 9, 1, &data)).ok());
  // The medium is the real cartridge with only its flag cleared, so the refusal rests on the flag
  // alone. It comes before the drive is emptied.
  data->cleaning = 0;
  EXPECT_EQ(Status(ALD_CleanDevice(ald_, drive_[0], data)).code(), kMdNotCleaning);
  EXPECT_TRUE(Moves().empty());
  EXPECT_TRUE(displays_.empty());
  MALD_Delete(data);
}

TEST_F(AldCleaning, AReturnFindingTheDriveEmptyCountsAsDone) {
  Fault("move", 1, 3, kMcSourceEmpty, "already out");  // the unload, the load, the return
  ASSERT_TRUE(Status(ALD_CleanDevice(ald_, drive_[0], cartridge_)).ok());
  EXPECT_EQ(displays_, (Codes{93, 1, 96, 34, 97, 1}));
}

// Each attempt is preceded by a wait of 30 seconds, so twelve failures give twelve sleeps and none
// after the last. The changer's code heads the status with its text attached, and kMdDeviceTrouble
// follows as the next status in the chain.
TEST_F(AldCleaning, TwelveFailedReturnsGiveTheCodeWithTheScsiText) {
  Fault("move", 1, 3, kMcHardware, "gripper jammed", 12);
  Status status(ALD_CleanDevice(ald_, drive_[0], cartridge_));
  EXPECT_EQ(status.code(), kMcHardware);
  ASSERT_NE(status->extra, nullptr);
  EXPECT_EQ(status->extra->kind, kExtraDataText);
  EXPECT_STREQ(static_cast<const char*>(status->extra->data), "gripper jammed");
  ASSERT_NE(status->next, nullptr);
  EXPECT_EQ(status->next->code, kMdDeviceTrouble);
  EXPECT_EQ(clock_.sleeps, std::vector<uint32_t>(12, 30000));
  // The list holds the codes up to the first wait, then 97 and 34 for each failed return, and a
  // single closing 1: 4 + 24 + 1 = 29 codes.
  Codes expected = {93, 1, 96, 34};
  for (int i = 0; i < 12; ++i) {
    expected.push_back(97);
    expected.push_back(34);
  }
  expected.push_back(1);
  EXPECT_EQ(displays_, expected);
}

// The fault hits the second move, the cartridge's load. That answer counts as success and ends the
// cleaning at once, so neither the wait code 34 nor the return code 97 appears.
TEST_F(AldCleaning, ALoadAnsweringCleanedNeedsNoReturn) {
  Fault("move", 1, 2, kMcCleanedAtLoad, "cleaned");
  ASSERT_TRUE(Status(ALD_CleanDevice(ald_, drive_[0], cartridge_)).ok());
  EXPECT_EQ(displays_, (Codes{93, 1, 96, 1}));
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(AldMoves, NoVolumeAfter301PollsGivesMd36) {
  Build(0);
  Insert(Slot(0), kVtlFormatted, "SILENT");
  // The fault count lies far above the number of polls, so the drive stays silent until the load
  // gives up.
  Fault("poll", -1, 1, 1, "", 100000, 0);
  test::FakeClock clock;
  platform::SetClock(&clock);
  MediaDevice* device = drive_[0];
  EXPECT_EQ(LoadSlot(&device, 0).code(), kMdNoVolumeInTime);
  // There are 301 polls but 300 sleeps of 1000 milliseconds, since no wait follows the last poll.
  // The injected clock records them instead of waiting five minutes.
  EXPECT_EQ(clock.sleeps, std::vector<uint32_t>(300, 1000));
}

// The changer's code stays in front, and what follows depends on it: a mechanism failure is
// followed by kMdDeviceTrouble, kMcCleanedAtLoad by kMdNoVolumeInTime, and a full destination by
// nothing. The medium stays at element 0 after each failure, so the same import can be tried three
// times.
TEST_F(AldMoves, ScsiFailuresCarryTheTextAndMd42OrMd36) {
  Build(0);
  Insert(0, kVtlFormatted, "IN");
  Fault("move", 0, 1, kMcMechanism, "arm stuck");
  Status status(ALD_ImportMedia(ald_, 1));
  EXPECT_EQ(status.code(), kMcMechanism);
  EXPECT_STREQ(static_cast<const char*>(status->extra->data), "arm stuck");
  EXPECT_EQ(status->next->code, kMdDeviceTrouble);
  // The closing 1 is sent although the move failed, so the display does not stay on 94.
  EXPECT_EQ(displays_, (Codes{94, 1}));
  Fault("move", 0, 1, kMcCleanedAtLoad, "not ready");
  status = Status(ALD_ImportMedia(ald_, 1));
  EXPECT_EQ(status.code(), kMcCleanedAtLoad);
  EXPECT_EQ(status->next->code, kMdNoVolumeInTime);
  Fault("move", 0, 1, kMcDestinationFull, "full");
  status = Status(ALD_ImportMedia(ald_, 1));
  EXPECT_EQ(status.code(), kMcDestinationFull);
  EXPECT_EQ(status->next, nullptr);
}

// ---- Walks ------------------------------------------------------------------------

struct Visit {
  int32_t element;
  uint32_t side;
  bool operator==(const Visit&) const = default;
};
using Visits = std::vector<Visit>;

// Collects the visits of a walk and names the one to stop at. The default element -1 matches no
// visit, so a Walker left as it is runs to the end.
struct Walker {
  Visits seen;
  Visit stop_at{-1, 0};
  StatusObject* fail = nullptr;
};

// The visit is recorded before it is compared, so the stopping place is the last entry in seen. At
// other places *keep is left as the walk set it.
StatusObject* Until(void* user, uint32_t* keep, Mald* mald) {
  auto* w = static_cast<Walker*>(user);
  w->seen.push_back({mald->element, mald->side});
  if (Visit{mald->element, mald->side} == w->stop_at) *keep = 1;
  return nullptr;
}

class AldWalks : public AldMoves {
 protected:
  // A two-sided changer with slots from element 4 (slot 3 is element 7).
  void SetUp() override {
    AldMoves::SetUp();
    Build(kVtlTwoSided, 8, true, 4);
    Insert(Slot(1), kVtlFormatted, "");  // element 5
    Insert(Slot(3), kVtlFormatted, "");  // element 7
    Insert(Slot(6), kVtlFormatted, "");  // element 10
  }
};

// Side 1 of an element comes before side 0. The stop at element 7, side 1 hands back a Mald for
// that place; passed in again, it makes the second walk start with side 0 of the same element.
// That walk reaches the end and leaves the pointer null.
TEST_F(AldWalks, DoUntilStopsAtAKeptSideAndResumesOnTheOtherSideOfThatElement) {
  Walker w;
  w.stop_at = {7, 1};
  Mald* resume = nullptr;
  uint32_t stopped = 0;
  ASSERT_TRUE(Status(ALD_DoUntil(ald_, Until, &stopped, &w, &resume)).ok());
  EXPECT_EQ(stopped, 1u);
  ASSERT_NE(resume, nullptr);
  EXPECT_EQ(resume->element, 7);
  EXPECT_EQ(w.seen, (Visits{{5, 1}, {5, 0}, {7, 1}}));
  w.seen.clear();
  ASSERT_TRUE(Status(ALD_DoUntil(ald_, Until, &stopped, &w, &resume)).ok());
  EXPECT_EQ(stopped, 0u);
  EXPECT_EQ(resume, nullptr);
  EXPECT_EQ(w.seen, (Visits{{7, 0}, {10, 1}, {10, 0}}));
}

// Unlike a stop through keep, a returned status ends the walk as a failure and reaches the caller
// unchanged. Side 0 of element 7 and all of element 10 are left out.
TEST_F(AldWalks, DoVisitsBothSidesAndStopsAtTheFirstStatus) {
  Walker w;
  auto visit = [](void* user, Mald* mald) -> StatusObject* {
    auto* walker = static_cast<Walker*>(user);
    walker->seen.push_back({mald->element, mald->side});
    if (mald->element == 7 && mald->side == 1)
      return STATUS_New(kMdSlotEmpty, nullptr, "").release();
    return nullptr;
  };
  EXPECT_EQ(Status(ALD_Do(ald_, visit, &w)).code(), kMdSlotEmpty);
  EXPECT_EQ(w.seen, (Visits{{5, 1}, {5, 0}, {7, 1}}));
}

// Slots 2 to 7 are elements 6 to 11, so element 5 is left out, while 7 and 10 are visited on both
// sides.
TEST_F(AldWalks, RestrictedSlotsAreNotVisited) {
  ASSERT_TRUE(Status(ALD_SetSlotRestriction(ald_, 2, 7)).ok());
  Walker w;
  uint32_t stopped = 9;
  Mald* resume = nullptr;
  ASSERT_TRUE(Status(ALD_DoUntil(ald_, Until, &stopped, &w, &resume)).ok());
  EXPECT_EQ(w.seen, (Visits{{7, 1}, {7, 0}, {10, 1}, {10, 0}}));
}

TEST_F(AldWalks, LearnLoadsEveryUnknownSideIntoTheDrive) {
  StoreLabel(Slot(6), 1, "KNOWN", kVtlLabelStored);  // side 0 of it stays unknown
  struct Learned {
    std::vector<uint32_t> media;
  } learned;
  auto loaded = [](void* user, uint32_t* keep, MdVolume* volume) -> StatusObject* {
    // A load without a volume is recorded as 0, so it would show as a wrong entry in the list and
    // not crash the test.
    static_cast<Learned*>(user)->media.push_back(volume != nullptr ? volume->medium : 0);
    *keep = 0;
    return nullptr;
  };
  Mald* resume = nullptr;
  ASSERT_TRUE(Status(ALD_Learn(ald_, drive_[0], &resume, nullptr, loaded, &learned)).ok());
  EXPECT_EQ(resume, nullptr);
  // Elements 5 and 7 are loaded once per side, but of element 10 only side 0 is unknown, which
  // gives five loads. Four returns lie between them, making nine moves, and the last medium stays
  // in the drive.
  EXPECT_EQ(learned.media, (std::vector<uint32_t>{1, 1, 2, 2, 3}));
  EXPECT_EQ(Moves(), (Lines{Move(5, 1), Move(1, 5), Move(5, 1, true), Move(1, 5), Move(7, 1),
                            Move(1, 7), Move(7, 1, true), Move(1, 7), Move(10, 1, true)}));
}

// The filter lets side 1 through, so three sides are loaded with two returns between them. Once
// the drive is no longer reserved, the next walk ends with the status of the load that fails,
// instead of going on to other media.
TEST_F(AldWalks, LearnSkipsWhatTheFilterRefusesAndEndsAtALoadFailure) {
  auto only_side_1 = [](void*, Mald* mald) -> int { return mald->side == 1 ? 1 : 0; };
  Mald* resume = nullptr;
  ASSERT_TRUE(Status(ALD_Learn(ald_, drive_[0], &resume, only_side_1, nullptr, nullptr)).ok());
  EXPECT_EQ(Moves(), (Lines{Move(5, 1), Move(1, 5), Move(7, 1), Move(1, 7), Move(10, 1)}));
  MD_UnlockDevice(drive_[0]);
  EXPECT_EQ(Status(ALD_Learn(ald_, drive_[0], &resume, nullptr, nullptr, nullptr)).code(),
            kMdNotReservedHere);
}

}  // namespace
}  // namespace orv
