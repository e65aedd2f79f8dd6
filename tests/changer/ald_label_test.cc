// Label state of Malds, slot restrictions and the simple Ald operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/changer/changer_fixture.h"

namespace orv {
namespace {

using platform::kVtlBarCodeReader;
using platform::kVtlLabelKeep;
using platform::kVtlLabelStored;
using platform::kVtlLabelUnreadable;
using platform::kVtlTwoSided;

// Owns one Mald and deletes it at the end of the scope, also when an ASSERT leaves the test early.
// Its pointer is handed directly to calls that return a Mald through an out parameter.
struct MaldHolder {
  Mald* mald = nullptr;
  ~MaldHolder() { MALD_Delete(mald); }
};

// A test first calls Build to set up the changer behind ald_, then puts media and labels into its
// elements, and only then asks for a Mald. That order matters, because the label flags of the Mald
// come from what the changer holds when the element is read.
class AldLabels : public test::OneChangerTest {
 protected:
  // A fatal assertion cannot be used in a function that returns a value, so a failed read is only
  // recorded and the caller may get a holder whose mald is null.
  MaldHolder AtSlot(uint32_t slot, uint32_t side = 1) {
    MaldHolder h;
    EXPECT_TRUE(Status(ALD_MediaAtSlot(ald_, slot, side, &h.mald)).ok());
    return h;
  }
};

// Each medium goes in as formatted, and the stored text then decides the flags. The cleaning and
// unformatted markers clear the formatted flag, and the blank marker sets blank but leaves
// formatted on. An empty text and no label at all both count as unknown. Other text, including the
// marker in small letters, is an ordinary label.
TEST_F(AldLabels, StoredTextsGiveTheirStates) {
  Build(0);
  struct Case {
    const char* stored;  // nullptr: no label stored
    uint32_t unknown, blank, formatted, cleaning;
  } cases[] = {
      {"<<<...CLEANING MEDIA...>>>", 0, 0, 0, 1},
      {"<<<...UNFORMATTED MEDIA...>>>", 0, 0, 0, 0},
      {"<<<...BLANK MEDIA...>>>", 0, 1, 1, 0},
      {"<<<...blank media...>>>", 0, 0, 1, 0},  // compared case-sensitively
      {"", 1, 0, 1, 0},
      {nullptr, 1, 0, 1, 0},
      {"MONDAY 1", 0, 0, 1, 0},
  };
  uint32_t slot = 0;
  for (const Case& c : cases) {
    Insert(Slot(slot), platform::kVtlFormatted);
    if (c.stored != nullptr) StoreLabel(Slot(slot), 1, c.stored, kVtlLabelStored);
    MaldHolder h = AtSlot(slot);
    ASSERT_NE(h.mald, nullptr);
    // A std::string must not be built from a null pointer, so the case without a label gets a
    // printable name for the failure messages.
    const std::string name = c.stored != nullptr ? c.stored : "(none)";
    EXPECT_EQ(h.mald->label_unknown, c.unknown) << name;
    EXPECT_EQ(h.mald->blank, c.blank) << name;
    EXPECT_EQ(h.mald->formatted, c.formatted) << name;
    EXPECT_EQ(h.mald->cleaning, c.cleaning) << name;
    // A missing or empty label is unknown but not a failed read; the failure flag is kept for
    // labels the changer cannot read.
    EXPECT_EQ(h.mald->label_read_failed, 0u) << name;
    EXPECT_STREQ(h.mald->label, c.stored != nullptr ? c.stored : "") << name;
    ++slot;
  }
}

TEST_F(AldLabels, CleanBarCodesInCapitalsAreCleaningCartridges) {
  Build(kVtlBarCodeReader);
  Insert(Slot(0), platform::kVtlCleaning, "", "CLEAN042");
  Insert(Slot(1), platform::kVtlFormatted, "", "clean043");
  Insert(Slot(2), platform::kVtlFormatted, "", "DATA0044");
  MaldHolder upper = AtSlot(0);
  EXPECT_EQ(upper.mald->cleaning, 1u);
  EXPECT_EQ(upper.mald->formatted, 0u);
  EXPECT_STREQ(upper.mald->bar_code, "CLEAN042");
  EXPECT_EQ(upper.mald->bar_code_read, 1u);
  // Stored in the changer, not kept over a power cycle.
  platform::VtlState state = State();
  const platform::VtlLabel& stored = Element(state, Slot(0), false).labels[1];
  EXPECT_EQ(stored.text, "<<<...CLEANING MEDIA...>>>");
  EXPECT_EQ(stored.kind, 1);
  EXPECT_EQ(stored.flags & kVtlLabelKeep, 0);
  EXPECT_EQ(AtSlot(1).mald->cleaning, 0u);
  EXPECT_EQ(AtSlot(2).mald->cleaning, 0u);
}

// The slot number outranks everything the medium says about itself: neither the data bar code nor
// the stored label MONDAY 1 survives, and the Mald shows the cleaning marker. The cleaning slot
// has to be set before the slot is read.
TEST_F(AldLabels, TheCleaningSlotHoldsTheCleaningCartridgeWhateverItsBarCode) {
  Build(kVtlBarCodeReader);
  ald_->cleaning_slot = 3;
  Insert(Slot(3), platform::kVtlFormatted, "", "DATA0001");
  StoreLabel(Slot(3), 1, "MONDAY 1", kVtlLabelStored);
  MaldHolder h = AtSlot(3);
  EXPECT_EQ(h.mald->cleaning, 1u);
  EXPECT_STREQ(h.mald->label, "<<<...CLEANING MEDIA...>>>");
}

// The same unreadable label is placed at the import/export element and in slot 4. Both read as
// failed and unknown, with an empty text instead of LEFTOVER. Afterwards the changer has dropped
// the label at element 0, while slot 4 still has its unreadable flag.
TEST_F(AldLabels, AnUnreadableLabelLeavesNothingAndIsClearedOnlyAtTheImportExportElement) {
  Build(0);
  Insert(0, platform::kVtlFormatted);  // the import/export element
  StoreLabel(0, 1, "LEFTOVER", kVtlLabelStored | kVtlLabelUnreadable);
  Insert(Slot(4), platform::kVtlFormatted);
  StoreLabel(Slot(4), 1, "LEFTOVER", kVtlLabelStored | kVtlLabelUnreadable);

  MaldHolder slot = AtSlot(4);
  EXPECT_EQ(slot.mald->label_read_failed, 1u);
  EXPECT_EQ(slot.mald->label_unknown, 1u);
  EXPECT_STREQ(slot.mald->label, "");

  // The import/export element is only reached by a walk.
  struct Seen {
    // These starting values cannot come from a correct visit, so a walk that misses element 0
    // fails the checks below.
    uint32_t read_failed = 9, unknown = 9;
    std::string label = "unset";
  } seen;
  // The visitor is a plain callback without captures, so its results travel through the user
  // pointer. Returning null lets the walk go on.
  auto visit = [](void* user, Mald* mald) -> StatusObject* {
    if (mald->element == 0) {
      auto* s = static_cast<Seen*>(user);
      s->read_failed = mald->label_read_failed;
      s->unknown = mald->label_unknown;
      s->label = mald->label;
    }
    return nullptr;
  };
  ASSERT_TRUE(Status(ALD_Do(ald_, visit, &seen)).ok());
  EXPECT_EQ(seen.read_failed, 1u);
  EXPECT_EQ(seen.unknown, 1u);
  EXPECT_EQ(seen.label, "");
  platform::VtlState state = State();
  EXPECT_EQ(Element(state, 0, false).labels[1].flags & kVtlLabelStored, 0);
  EXPECT_NE(Element(state, Slot(4), false).labels[1].flags & kVtlLabelUnreadable, 0);
}

// The last argument asks for the label to be kept, which shows as the keep flag in the changer.
// The Mald passed in is brought up to date by the call itself: it changes from unknown to blank
// and takes kind 7 without being read again.
TEST_F(AldLabels, SetLabelStoresReloadsAndKeepsWhenAsked) {
  Build(0);
  Insert(Slot(0), platform::kVtlFormatted);
  MaldHolder h = AtSlot(0);
  EXPECT_EQ(h.mald->label_unknown, 1u);
  ASSERT_TRUE(Status(MALD_SetLabel(h.mald, "<<<...BLANK MEDIA...>>>", 7, 1)).ok());
  EXPECT_EQ(h.mald->blank, 1u);
  EXPECT_EQ(h.mald->label_unknown, 0u);
  EXPECT_EQ(h.mald->kind, 7u);
  platform::VtlState state = State();
  EXPECT_NE(Element(state, Slot(0), false).labels[1].flags & kVtlLabelKeep, 0);
}

TEST_F(AldLabels, OtherSideNeedsATwoSidedChanger) {
  Build(0);
  Insert(Slot(0), platform::kVtlFormatted);
  MaldHolder h = AtSlot(0);
  // The pointer starts as a non-null dummy, so finding null afterwards shows that the refused call
  // cleared it.
  Mald* other = reinterpret_cast<Mald*>(1);
  EXPECT_EQ(Status(MALD_OtherSide(h.mald, &other)).code(), kMdNotTwoSided);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(MALD_InDevice(h.mald), nullptr);
}

// The medium is read at side 1, and its other side comes back as a separate Mald with the label
// stored for side 0. Each has its own holder and is deleted on its own.
TEST_F(AldLabels, OtherSideOnATwoSidedChangerReadsThatSidesLabel) {
  Build(kVtlTwoSided);
  Insert(Slot(0), platform::kVtlFormatted);
  StoreLabel(Slot(0), 0, "SIDE B", kVtlLabelStored);
  MaldHolder h = AtSlot(0);
  MaldHolder other;
  ASSERT_TRUE(Status(MALD_OtherSide(h.mald, &other.mald)).ok());
  EXPECT_EQ(other.mald->side, 0u);
  EXPECT_STREQ(other.mald->label, "SIDE B");
}

// The changer has slots 0 to 9. A slot past the end and an empty slot are errors that carry the
// slot number, but an empty drive is a success with a null Mald, so callers must test the pointer
// as well as the status.
TEST_F(AldLabels, SlotsOutOfRangeOrEmptyAndEmptyDrives) {
  Build(0);
  Mald* mald = reinterpret_cast<Mald*>(1);
  Status status(ALD_MediaAtSlot(ald_, 10, 1, &mald));
  EXPECT_EQ(status.code(), kMdSlotRange);
  EXPECT_EQ(status->arguments[0].value, 10u);
  EXPECT_EQ(mald, nullptr);
  status = Status(ALD_MediaAtSlot(ald_, 2, 1, &mald));
  EXPECT_EQ(status.code(), kMdSlotEmpty);
  EXPECT_EQ(status->arguments[0].value, 2u);
  mald = reinterpret_cast<Mald*>(1);
  EXPECT_TRUE(Status(ALD_MediaAtDevice(ald_, 1, &mald)).ok());
  EXPECT_EQ(mald, nullptr);
  EXPECT_EQ(ALD_HasImportExport(ald_), 1u);
}

// Both bounds are checked before either is stored, so a bad one leaves the range at 0 to 9. A low
// bound above the high one, such as 5 and 2, is accepted.
TEST_F(AldLabels, SlotRestrictions) {
  Build(0);
  Status status(ALD_SetSlotRestriction(ald_, 10, 5));
  EXPECT_EQ(status.code(), kMdSlotRange);
  EXPECT_EQ(status->arguments[0].value, 10u);
  status = Status(ALD_SetSlotRestriction(ald_, 2, 10));
  EXPECT_EQ(status.code(), kMdSlotRange);
  EXPECT_EQ(status->arguments[0].value, 10u);
  EXPECT_EQ(ald_->low_restriction, 0u);  // nothing changed
  EXPECT_EQ(ald_->high_restriction, 9u);
  ASSERT_TRUE(Status(ALD_SetSlotRestriction(ald_, 5, 2)).ok());
  EXPECT_EQ(ald_->low_restriction, 5u);
  EXPECT_EQ(ald_->high_restriction, 2u);
  ASSERT_TRUE(Status(ALD_SetSlotRestriction(ald_, 6, 9)).ok());
  // The low bound asked for drops from 6 to 4, but the place where the search starts stays at 6.
  ASSERT_TRUE(Status(ALD_SetSlotRestriction(ald_, 4, 9)).ok());
  EXPECT_EQ(ald_->search_start, 6u);  // raised, never lowered
}

TEST_F(AldLabels, RestrictedDevicesAndDevicesOfNoChanger) {
  Build(0);
  ASSERT_TRUE(Status(ALD_SetDeviceAsRestricted(ald_, drive_[1])).ok());
  EXPECT_EQ(ald_->restricted[1], 1u);
  EXPECT_EQ(ald_->restricted[0], 0u);
  // This device is a valid object that the changer does not own, so both lookups must fail to find
  // it among the drives.
  MediaDevice stranger{};
  EXPECT_EQ(Status(ALD_SetDeviceAsRestricted(ald_, &stranger)).code(), kClNotFound);
  Mald* mald = nullptr;
  EXPECT_EQ(Status(ALD_MediaInDevice(ald_, &stranger, &mald)).code(), kClNotFound);
}

TEST_F(AldLabels, ForgetAllForgetsLabelsNotKept) {
  Build(0);
  Insert(Slot(0), platform::kVtlFormatted);
  // Only the stored flag is given, not the keep flag, so this label falls to ALD_ForgetAll. The
  // medium stays in its slot and now reads as unknown.
  StoreLabel(Slot(0), 1, "MONDAY 1", kVtlLabelStored);
  ASSERT_TRUE(Status(ALD_ForgetAll(ald_)).ok());
  MaldHolder h = AtSlot(0);
  EXPECT_EQ(h.mald->label_unknown, 1u);
}

}  // namespace
}  // namespace orv
