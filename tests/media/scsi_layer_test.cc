// The SCSI layer over the virtual tape library: one constructor per changer
// model, drives where each model's handler looks, element walks, labels,
// bar codes, moves and scripted faults.
#include "media/scsi_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media/scsi_models.h"
#include "platform/vtl.h"
#include "tests/media/media_test_support.h"

namespace orv {
namespace {

using Constructor = std::function<ScsiChanger*(uint8_t, uint8_t, uint8_t)>;

// The 19 constructors by model.
ScsiChanger* Construct(ScsiChangerModel model, uint8_t t, uint8_t l, uint8_t a) {
  // There is no default case, so a compiler that checks enum switches can point out a model added
  // without its constructor; a value outside the enum falls through to null. Each constructor
  // takes target, LUN, adapter in that order.
  switch (model) {
    case ScsiChangerModel::kAdicDat:
      return SD_NewAdicDatChanger(t, l, a, nullptr);
    case ScsiChangerModel::kAdicVls:
      return SD_NewAdicVlsChanger(t, l, a);
    case ScsiChangerModel::kAiwa:
      return SD_NewAiwaChanger(t, l, a);
    case ScsiChangerModel::kArchive:
      return SD_NewArchiveChanger(t, l, a, nullptr);
    case ScsiChangerModel::kAtl:
      return SD_NewAtlChanger(t, l, a);
    case ScsiChangerModel::kExabyte120:
      return SD_NewExabyte120Changer(t, l, a);
    case ScsiChangerModel::kTz:
      return SD_NewTzChanger(t, l, a);
    case ScsiChangerModel::kDilog:
      return SD_NewDilogChanger(t, l, a, nullptr);
    case ScsiChangerModel::kExabyte10:
      return SD_NewExabyte10Changer(t, l, a, nullptr);
    case ScsiChangerModel::kExabyte210:
      return SD_NewExabyte210Changer(t, l, a);
    case ScsiChangerModel::kHpC11:
      return SD_NewHpC11Changer(t, l, a);
    case ScsiChangerModel::kHpC1553:
      return SD_NewHpC1553Changer(t, l, a, nullptr);
    case ScsiChangerModel::kIde:
      return SD_NewIdeChanger(t, l, a);
    case ScsiChangerModel::kLago:
      return SD_NewLagoChanger(t, l, a);
    case ScsiChangerModel::kNkk:
      return SD_NewNkkChanger(t, l, a);
    case ScsiChangerModel::kSonyOsl:
      return SD_NewSonyOslChanger(t, l, a);
    case ScsiChangerModel::kSpectra:
      return SD_NewSpectraChanger(t, l, a);
    case ScsiChangerModel::kTapeworks:
      return SD_NewTapeworksChanger(t, l, a, nullptr);
    case ScsiChangerModel::kWangDat:
      return SD_NewWangDatChanger(t, l, a);
  }
  return nullptr;
}

// The device of the library at an address, or none.
bool DriveAt(uint8_t adapter, uint8_t target, uint8_t lun) {
  ScsiDevice* device = SD_NewDevice(target, lun, adapter);
  bool drive = device != nullptr && SD_Probe(device);
  SD_DeleteDevice(device);
  return drive;
}

// Every row of the table can be set up, only its own model's constructor
// takes its changer, and the drives lie where its handler looks.
TEST(ScsiLayerTest, EveryRowAttachesThroughItsModelOnly) {
  auto rows = ScsiModelRows();
  // Pins the size of the model table, so adding or dropping a row means changing this number too.
  ASSERT_EQ(rows.size(), 64u);
  for (size_t r = 0; r < rows.size(); ++r) {
    const ScsiModelRow& row = rows[r];
    // A new directory for each row; its destructor clears the environment variable before the next
    // row sets it again.
    test::ScratchLibrary library;
    VtlLibraryOptions options;
    options.row = static_cast<int32_t>(r);
    // The library reports this product text instead of the row's own, and the product check below
    // accepts it as long as it begins with the row's text.
    if (row.model == ScsiChangerModel::kAdicVls) options.product = "VLS 8mm";
    if (row.placement == DrivePlacement::kReportedAnyAdapter) options.drive_on_next_adapter = true;
    ASSERT_TRUE(VTL_CreateLibrary(library.directory(), options).ok()) << r;
    // With an offset of 0 the drive shares the changer's target 4 and takes LUN 0, so the changer
    // has to move to LUN 1. With an offset of 1 the drive is at target 5 and the changer can stay
    // at LUN 0.
    uint8_t lun = row.placement == DrivePlacement::kTargetOffset && row.offset == 0 ? 1 : 0;
    // Tries each model against the one library. This relies on the enumerators running without
    // gaps from 0 to kScsiChangerModelCount - 1.
    for (uint32_t m = 0; m < kScsiChangerModelCount; ++m) {
      auto model = static_cast<ScsiChangerModel>(m);
      ScsiChanger* changer = Construct(model, 4, lun, 0);
      // Checks both directions: the row's own model must take the changer, and the others must
      // return null.
      EXPECT_EQ(changer != nullptr, model == row.model) << "row " << r << " model " << m;
      if (changer == nullptr) continue;
      char vendor[kScsiVendorSize];
      char product[kScsiProductSize];
      EXPECT_STREQ(SD_VendorId(changer, vendor), row.vendor);
      // Compares only as many characters as the row's product has, so a longer text from the
      // device still matches.
      EXPECT_EQ(std::strncmp(SD_ProductId(changer, product), row.product, std::strlen(row.product)),
                0);
      ASSERT_GE(changer->drive_count, 1u);
      switch (row.placement) {
        case DrivePlacement::kTargetOffset:
          // The changer is at target 4, so an offset of 1 means a drive at target 5.
          EXPECT_TRUE(DriveAt(0, static_cast<uint8_t>(4 + row.offset), 0)) << r;
          break;
        case DrivePlacement::kTargetsAbove:
        case DrivePlacement::kByType:
          // The drives fill the targets directly above the changer: drive 0 at 5, drive 1 at 6.
          for (uint32_t d = 0; d < changer->drive_count; ++d) {
            EXPECT_TRUE(DriveAt(0, static_cast<uint8_t>(5 + d), 0)) << r;
          }
          // Rows that name a drive type also need the device there to report that very type; the
          // first drive stands for the rest.
          if (row.type != nullptr) {
            ScsiDevice* drive = SD_NewDevice(5, 0, 0);
            ASSERT_NE(drive, nullptr);
            EXPECT_STREQ(SD_DeviceType(drive), row.type);
            SD_DeleteDevice(drive);
          }
          break;
        case DrivePlacement::kOnlyOfType:
          EXPECT_TRUE(DriveAt(0, 5, 0)) << r;
          break;
        case DrivePlacement::kReported:
        case DrivePlacement::kReportedAnyAdapter:
          for (uint32_t d = 0; d < changer->drive_count; ++d) {
            // For these rows the position is not computed but asked of the changer, one drive
            // element at a time.
            uint8_t target = 0;
            ASSERT_EQ(
                SD_DriveAddress(changer, changer->first_drive + static_cast<int32_t>(d), &target),
                0u);
            // Only the second drive (d == 1) moves to adapter 1, and only for rows set up with
            // drive_on_next_adapter; the others stay on the changer's adapter 0.
            uint8_t adapter =
                row.placement == DrivePlacement::kReportedAnyAdapter && d == 1 ? 1 : 0;
            EXPECT_TRUE(DriveAt(adapter, target, 0)) << r << " drive " << d;
          }
          break;
      }
      SD_DeleteChanger(changer);
    }
  }
}

// Tests call Build first to choose the kind of library; the element numbers they use rest on the
// layout checked at its end.
class ChangerTest : public ::testing::Test {
 protected:
  void Build(bool two_sided, bool must_eject = false) {
    VtlLibraryOptions options;
    options.row = 16;  // EXABYTE EXB-210
    options.slots = 6;
    options.drives = 2;
    options.two_sided = two_sided;
    options.drives_must_eject = must_eject;
    ASSERT_TRUE(VTL_CreateLibrary(library_.directory(), options).ok());
    changer_ = SD_NewExabyte210Changer(4, 0, 0);
    ASSERT_NE(changer_, nullptr);
    // import/export 0, drives 1 and 2, slots 3 to 8
    ASSERT_EQ(changer_->import_export, 0);
    ASSERT_EQ(changer_->first_drive, 1);
    ASSERT_EQ(changer_->first_slot, 3);
  }
  // Puts a medium into an element of changer 0 and returns its number, by which a test can find it
  // again in the stored state. It uses EXPECT because the ASSERT macros work only in functions
  // that return void.
  uint32_t Insert(int32_t element, const char* bar_code) {
    VtlPlace place;
    place.changer = 0;
    place.element = element;
    VtlMediumOptions medium;
    medium.bar_code = bar_code;
    uint32_t number = 0;
    EXPECT_TRUE(VTL_Insert(library_.directory(), place, medium, &number).ok());
    return number;
  }
  void TearDown() override { SD_DeleteChanger(changer_); }

  test::ScratchLibrary library_;
  ScsiChanger* changer_ = nullptr;
};

TEST_F(ChangerTest, WalksGoUpwardsAndEndAfterTheLastElement) {
  Build(false);
  struct Visit {
    std::vector<int32_t> seen;
    // No element is numbered -1, so by default the walk is never stopped.
    int32_t stop_at = -1;
  } visit;
  // The lambda captures nothing; its state travels through the context pointer. A return other
  // than 0 ends the walk and becomes the walk's own result.
  auto record = [](ScsiChanger*, int32_t element, void* context) {
    auto* v = static_cast<Visit*>(context);
    v->seen.push_back(element);
    return element == v->stop_at ? 1 : 0;
  };
  // Serves as both input and output: the walk starts at this element and leaves behind where it
  // ended.
  int32_t element = 0;
  EXPECT_EQ(SD_WalkElements(changer_, record, &visit, &element), 0);
  EXPECT_EQ(visit.seen, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(element, 9);  // past the last, not back at 0

  visit = Visit{{}, 6};
  element = 5;
  EXPECT_EQ(SD_WalkElements(changer_, record, &visit, &element), 1);
  EXPECT_EQ(visit.seen, (std::vector<int32_t>{5, 6}));
  // A stopped walk leaves the element it stopped at, 6, and not the one after it, whereas a
  // finished walk ends one past the last.
  EXPECT_EQ(element, 6);

  visit = Visit{};
  element = 8;
  EXPECT_EQ(SD_WalkElements(changer_, record, &visit, &element), 0);
  EXPECT_EQ(visit.seen, (std::vector<int32_t>{8}));  // no wrap to the low elements
  // Checks both edges of the ranges: drives are 1 and 2, so 3 is out; slots are 3 to 8, so 9 is
  // out.
  EXPECT_TRUE(SD_IsDriveElement(changer_, 2));
  EXPECT_FALSE(SD_IsDriveElement(changer_, 3));
  EXPECT_TRUE(SD_IsSlotElement(changer_, 8));
  EXPECT_FALSE(SD_IsSlotElement(changer_, 9));
  EXPECT_TRUE(SD_ElementLabelCleared(changer_, 0));
  EXPECT_FALSE(SD_ElementLabelCleared(changer_, 3));
}

TEST_F(ChangerTest, MovesCarryMediumLabelsAndBarCode) {
  // Two sided, as the turned move below would otherwise be refused.
  Build(true);
  uint32_t medium = Insert(3, "ABC001");
  uint32_t full = 0;
  ASSERT_EQ(SD_IsFull(changer_, 3, &full), 0u);
  EXPECT_EQ(full, 1u);
  char label[kScsiLabelSize];
  uint16_t kind = 0;
  EXPECT_EQ(SD_GetLabel(changer_, 3, label, &kind, 1), kMcNoLabel);
  // The last argument chooses the side. Side 1 gets UP and side 0 gets DOWN, so a turned medium
  // can be told from one that was not.
  ASSERT_EQ(SD_SetLabel(changer_, 3, "{SIDNA}UP", 0x2400, 1), 0u);
  ASSERT_EQ(SD_SetLabel(changer_, 3, "{SIDNA}DOWN", 0x2400, 0), 0u);

  // Into drive 1 turned over: the sides swap, the source is remembered.
  ASSERT_EQ(SD_MoveMedium(changer_, 1, 3, 1), 0u);
  // Side 1 now reads DOWN, the text written to side 0 before the turn, and the kind has come along
  // with it.
  ASSERT_EQ(SD_GetLabel(changer_, 1, label, &kind, 1), 0u);
  EXPECT_STREQ(label, "{SIDNA}DOWN");
  EXPECT_EQ(kind, 0x2400);
  int32_t source = -1;
  ASSERT_EQ(SD_SourceOfDrive(changer_, 1, &source), 0u);
  EXPECT_EQ(source, 3);
  char bar_code[kScsiBarCodeSize];
  ASSERT_EQ(SD_ReadBarCode(changer_, 1, bar_code), 0u);
  EXPECT_STREQ(bar_code, "ABC001");
  ASSERT_EQ(SD_IsFull(changer_, 3, &full), 0u);
  EXPECT_EQ(full, 0u);
  // Labels belong to the medium and not to the element, so the emptied slot has none left.
  EXPECT_EQ(SD_GetLabel(changer_, 3, label, &kind, 1), kMcNoLabel);

  // Refusals, each with a text.
  EXPECT_EQ(SD_MoveMedium(changer_, 4, 3, 0), kMcSourceEmpty);
  EXPECT_NE(SD_LastErrorText(changer_), nullptr);
  uint32_t other = Insert(4, "");
  // Drive 1 still holds the first medium, and the refused move leaves the second one in slot 4.
  EXPECT_EQ(SD_MoveMedium(changer_, 1, 4, 0), kMcDestinationFull);
  EXPECT_EQ(SD_MoveMedium(changer_, 1, 99, 0), kMcBadElement);
  ASSERT_EQ(SD_MoveMedium(changer_, 5, 1, 0), 0u);
  // A move that succeeds clears the text left by the refusals before it.
  EXPECT_EQ(SD_LastErrorText(changer_), nullptr);

  platform::VtlState state;
  ASSERT_EQ(platform::VtlReadState(library_.directory(), &state), 0u);
  // This array leaves out the drives: the import/export element is at index 0 and the slots follow
  // from 1. Element 5 is the third slot, hence 1 + 2 = 3, and element 4 is at 1 + 1 = 2.
  EXPECT_EQ(state.elements[1 + 2].medium,
            medium);  // slot 2 of the changer (element 5)
  EXPECT_EQ(state.elements[1 + 1].medium, other);
  // Only the one successful move into the drive counts; the refused moves add nothing.
  EXPECT_EQ(state.drives[0].load_count, 1u);
  std::string trace = library_.Trace();
  // The trace writes source before destination, the reverse of the argument order:
  // SD_MoveMedium(changer_, 1, 3, 1) appears as 3 -> 1.
  EXPECT_NE(trace.find("move 3 -> 1 turned"), std::string::npos);
  EXPECT_NE(trace.find("move 1 -> 5"), std::string::npos);
}

TEST_F(ChangerTest, OneSidedChangerRefusesToTurnAndEjectIsNeededFirst) {
  Build(false, true);
  Insert(3, "");
  EXPECT_EQ(SD_MoveMedium(changer_, 1, 3, 1), kMcCannotTurn);
  // The same move without the turn works, so the refusal left the medium in its slot.
  ASSERT_EQ(SD_MoveMedium(changer_, 1, 3, 0), 0u);
  EXPECT_TRUE(SD_DrivesMustEject(changer_));
  EXPECT_EQ(SD_MoveMedium(changer_, 3, 1, 0), kMcDriveNotEjected);
  // Sets the ejected flag directly in the stored state, in place of a drive command. The callback
  // must set write to true for the change to be stored, and return 0 for the call to succeed.
  ASSERT_EQ(platform::VtlTransact(library_.directory(),
                                  [](platform::VtlState& s, bool* write) {
                                    s.drives[0].drive_flags |= platform::kVtlEjected;
                                    *write = true;
                                    return 0u;
                                  }),
            0u);
  EXPECT_EQ(SD_MoveMedium(changer_, 3, 1, 0), 0u);
}

TEST_F(ChangerTest, KeptLabelsSurviveAPowerCycleAndForgetAllClearsThem) {
  Build(false);
  Insert(3, "");
  Insert(4, "");
  ASSERT_EQ(SD_SetLabel(changer_, 3, "{SIDNA}KEPT", 1, 1), 0u);
  // Only element 3 is kept. Both labels were set the same way, so what the power cycle leaves
  // shows the effect of this call alone.
  ASSERT_EQ(SD_KeepElementLabel(changer_, 3), 0u);
  ASSERT_EQ(SD_SetLabel(changer_, 4, "{SIDNA}LOST", 1, 1), 0u);
  ASSERT_TRUE(VTL_PowerCycle(library_.directory()).ok());
  char label[kScsiLabelSize];
  uint16_t kind = 0;
  ASSERT_EQ(SD_GetLabel(changer_, 3, label, &kind, 1), 0u);
  EXPECT_STREQ(label, "{SIDNA}KEPT");
  EXPECT_EQ(SD_GetLabel(changer_, 4, label, &kind, 1), kMcNoLabel);
  // Clears kept labels too, which the power cycle had spared.
  ASSERT_EQ(SD_ForgetAllLabels(changer_), 0u);
  EXPECT_EQ(SD_GetLabel(changer_, 3, label, &kind, 1), kMcNoLabel);
  // A label set to none is cleared too.
  ASSERT_EQ(SD_SetLabel(changer_, 4, "X", 1, 1), 0u);
  ASSERT_EQ(SD_SetLabel(changer_, 4, nullptr, 0, 1), 0u);
  EXPECT_EQ(SD_GetLabel(changer_, 4, label, &kind, 1), kMcNoLabel);
}

TEST_F(ChangerTest, ScriptedFaultsFireAtTheirOccurrenceForTheirCount) {
  Build(false);
  Insert(3, "");
  platform::VtlFault fault;
  fault.command = "move";
  // Matches the element as destination or as source: the first move goes into drive 1, the later
  // ones come out of it.
  fault.element = 1;
  // Occurrence 2 with times 2 lets the first matching move pass, fails the second and third, and
  // lets the fourth through. A failed move leaves the medium in the drive, so the same call can be
  // repeated.
  fault.occurrence = 2;
  fault.times = 2;
  fault.code = kMcMechanism;
  fault.text = "gripper stuck";
  ASSERT_TRUE(VTL_AddFault(library_.directory(), fault).ok());
  // Sets neither occurrence nor times; with the defaults it fires at the first read of element 0's
  // label and only once, so the second read gives the plain answer of no label.
  platform::VtlFault unreadable;
  unreadable.command = "getlabel";
  unreadable.element = 0;
  unreadable.code = kMcLabelUnreadable;
  ASSERT_TRUE(VTL_AddFault(library_.directory(), unreadable).ok());

  EXPECT_EQ(SD_MoveMedium(changer_, 1, 3, 0), 0u);            // first move into drive 1
  EXPECT_EQ(SD_MoveMedium(changer_, 3, 1, 0), kMcMechanism);  // second: fires
  EXPECT_STREQ(SD_LastErrorText(changer_), "gripper stuck");
  EXPECT_EQ(SD_MoveMedium(changer_, 3, 1, 0), kMcMechanism);  // and once more
  EXPECT_EQ(SD_MoveMedium(changer_, 3, 1, 0), 0u);            // then it is spent
  char label[kScsiLabelSize];
  uint16_t kind = 0;
  EXPECT_EQ(SD_GetLabel(changer_, 0, label, &kind, 1), kMcLabelUnreadable);
  EXPECT_EQ(SD_GetLabel(changer_, 0, label, &kind, 1), kMcNoLabel);
}

TEST_F(ChangerTest, BarCodesNeedAReader) {
  // Does not call Build, because this test needs another model and no reader. It sets changer_
  // itself, so TearDown still releases it.
  VtlLibraryOptions options;
  options.row = 20;  // HP C11
  options.bar_code_reader = false;
  ASSERT_TRUE(VTL_CreateLibrary(library_.directory(), options).ok());
  changer_ = SD_NewHpC11Changer(4, 0, 0);
  ASSERT_NE(changer_, nullptr);
  EXPECT_FALSE(SD_HasBarCodeReader(changer_));
  char bar_code[kScsiBarCodeSize];
  // The missing reader is what gets reported, even though no medium was ever inserted.
  EXPECT_EQ(SD_ReadBarCode(changer_, 3, bar_code), kMcNoBarCodeReader);
}

TEST(ScsiLayerTest, NoLibraryMeansNoDevices) {
  test::ScratchLibrary library;
  EXPECT_EQ(SD_NewDevice(4, 0, 0), nullptr);
  EXPECT_EQ(SD_NewExabyte210Changer(4, 0, 0), nullptr);
  uint32_t error = 0;
  // Here the missing library does show, as an error code beside the empty list, while a session's
  // MD_ScanScsiBuses returns an ok status for the same situation.
  EXPECT_TRUE(SD_ScanDevices(&error).empty());
  EXPECT_EQ(error, platform::kVtlNoLibrary);
}

}  // namespace
}  // namespace orv
