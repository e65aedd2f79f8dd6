// The supported-changer table and the attach handler of every row, each on
// a virtual library laid out where the row's model puts its drives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "changer/ald.h"
#include "media/scsi_models.h"
#include "tests/changer/changer_fixture.h"

namespace orv {
namespace {

using platform::VtlTopology;

// What a table row is expected to hold. The texts are compared with the table's bytes and also
// name the changer that is built for the row; the index in kRows is the row number throughout.
struct RowText {
  const char* vendor;
  const char* product;
  uint16_t family;  // of the library each row's case builds
};

// The table in its order, with the family its handler gives.
const RowText kRows[] = {
    {"ADIC", "DAT AutoChanger", 0x2400},
    {"ADIC", "VLS", 0x2300},  // "VLS 8mm"
    {"AIWA", "AL-17D", 0x2401},
    {"ARCHIVE", "Python", 0x2400},
    {"ARCHIVE", "4586", 0x2400},
    {"ATL", "ACL", 0x2500},
    {"BHTi", "Quad", 0x2500},
    {"CIPHER", "TZ Media Changer", 0x2500},
    {"DEC", "TLZ6", 0x2400},
    {"DEC", "TLZ7", 0x2400},
    {"DEC", "TZ Media Changer", 0x2500},
    {"DILOG", "SA100", 0x2400},
    {"EXABYTE", "EXB-10e", 0x2300},
    {"EXABYTE", "EXB-10i", 0x2300},
    {"EXABYTE", "EXB-120", 0x2300},
    {"EXABYTE", "EXB-60", 0x2300},
    {"EXABYTE", "EXB-210", 0x2303},
    {"EXABYTE", "EXB-218", 0x2401},
    {"EXABYTE", "EXB-440", 0x2303},
    {"EXABYTE", "EXB-480", 0x2303},
    {"HP", "C11", 0x1600},
    {"HP", "C1553", 0x2400},
    {"HP", "C17", 0x1600},
    {"IDE", "IDE", 0x1600},
    {"IDE", "MULTI", 0x1600},
    {"LAGO SYS", "LS-340L", 0x2400},
    {"LAGO SYS", "LS-380L", 0x2300},
    {"Maxoptix", "MaxLyb", 0x1600},
    {"MDI", "LB Library 5-5", 0x1600},
    {"MDI", "LB Library 5-10", 0x1600},
    {"MDI", "LB Library 5-11", 0x1600},
    {"MDI", "LB Library 5-25", 0x1600},
    {"MDI", "LB Library 5-16", 0x1600},
    {"MDI", "LB Library 5-32", 0x1600},
    {"MDI", "LB Library 5-88", 0x1600},
    {"MDI", "LB Library 5-144", 0x1600},
    {"MDI", "SE2000DC", 0x2400},
    {"MDI", "SEL20DX", 0x1600},
    {"MDI", "SEL20MX", 0x1600},
    {"MDI", "SEL41MX", 0x1600},
    {"MDI", "SEL114MX", 0x1600},
    {"MDI", "SEL187MX", 0x1600},
    {"NKK", "N-520", 0x1600},
    {"PINNACLE", "PMO-10GB", 0x1600},
    {"PINNACLE", "PMO-20GB", 0x1600},
    {"PINNACLE", "PMO-60GB", 0x1600},
    {"PINNACLE", "PMO-94GB", 0x1600},
    {"PINNACLE", "ALTA", 0x1600},
    {"PINNACLE", "ASPEN", 0x1600},
    {"PINNACLE", "ALPINE", 0x1600},
    {"PINNACLE", "MAMMOTH", 0x1600},
    {"QUALSTAR", "TLS-4", 0x2303},
    {"Q", "TZ Media Changer", 0x2500},
    {"REFLECTN", "RF10J", 0x1600},
    {"REFLECTN", "RF11JM", 0x1600},
    {"REFLECTN", "RF20JM", 0x1600},
    {"REFLECTN", "RF25JM", 0x1600},
    {"SONY", "OSL-", 0x1600},
    {"SPECTRA", "STL-", 0x2300},
    {"SPECTRA", "4000", 0x2400},
    {"SPECTRA", "9000", 0x2300},
    {"STK", "TZ Media Changer", 0x2500},
    {"TAPEWRKS", "MINICHANGER", 0x2400},
    {"WangDAT", "MODEL LD4", 0x2400},
};
// The loops and the parameter range below use 64 as a plain number, so a row added to the table
// needs changes there too.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 64);

// The first 32 bytes are the text part of a row: 9 for the vendor, 17 for the product and 6 zeros.
// The handler is checked separately, since its address is not fixed.
std::vector<uint8_t> RowBytes(const SupportedChangerRow& row) {
  const auto* p = reinterpret_cast<const uint8_t*>(&row);
  return std::vector<uint8_t>(p, p + 32);
}

// Compares raw bytes and not strings, so that leftovers behind a NUL or a field at a wrong offset
// are found.
TEST(SupportedChangerTable, RowsHoldVendorProductAndZerosAtTheirOffsets) {
  const SupportedChangerRow* table = VLX_c_SupportedChangers();
  // Row 0 written out byte by byte: vendor @0 (9), product @9 (17), zero @26 (6).
  const std::vector<uint8_t> row0 = {'A', 'D', 'I', 'C', 0,   0,   0,   0,   0,   'D', 'A',
                                     'T', ' ', 'A', 'u', 't', 'o', 'C', 'h', 'a', 'n', 'g',
                                     'e', 'r', 0,   0,   0,   0,   0,   0,   0,   0};
  EXPECT_EQ(RowBytes(table[0]), row0);
  // "LB Library 5-144" fills the product field but for its NUL.
  const std::vector<uint8_t> row35 = {'M', 'D', 'I', 0,   0,   0,   0,   0,   0,   'L', 'B',
                                      ' ', 'L', 'i', 'b', 'r', 'a', 'r', 'y', ' ', '5', '-',
                                      '1', '4', '4', 0,   0,   0,   0,   0,   0,   0};
  EXPECT_EQ(RowBytes(table[35]), row35);
  for (size_t i = 0; i < 64; ++i) {
    // Starting from zeros supplies the NULs and the padding, so only the characters are copied.
    // "DAT AutoChanger" has 15 and fills bytes 9 to 23.
    std::vector<uint8_t> expected(32, 0);
    std::memcpy(expected.data(), kRows[i].vendor, std::strlen(kRows[i].vendor));
    std::memcpy(expected.data() + 9, kRows[i].product, std::strlen(kRows[i].product));
    EXPECT_EQ(RowBytes(table[i]), expected) << "row " << i;
    EXPECT_NE(table[i].handler, nullptr) << "row " << i;
  }
  // Row 64 closes the table: the marker stands in the vendor field, the rest is zero and there is
  // no handler.
  std::vector<uint8_t> end(32, 0);
  std::memcpy(end.data(), "**END**", 7);
  EXPECT_EQ(RowBytes(table[64]), end);
  EXPECT_EQ(table[64].handler, nullptr);
}

// Compares handler pointers by row number, so inserting a row into the table shifts the indexes
// used here.
TEST(SupportedChangerTable, HandlersAreSharedAsTheTableNamesThem) {
  const SupportedChangerRow* t = VLX_c_SupportedChangers();
  EXPECT_EQ(t[3].handler, t[4].handler);    // Python, 4586
  EXPECT_EQ(t[3].handler, t[8].handler);    // DEC TLZ6
  EXPECT_EQ(t[7].handler, t[61].handler);   // the TZ changers
  EXPECT_EQ(t[16].handler, t[51].handler);  // EXB-210, TLS-4
  EXPECT_NE(t[16].handler, t[17].handler);  // EXB-218 has a handler of its own
  EXPECT_EQ(t[20].handler, t[50].handler);  // HP C11, MAMMOTH
  EXPECT_EQ(t[23].handler, t[56].handler);  // IDE, RF25JM
  EXPECT_EQ(t[21].handler, t[36].handler);  // C1553, SE2000DC
}

// ---- One library per row ---------------------------------------------------------

class AttachRow : public test::ChangerTest, public ::testing::WithParamInterface<int> {
 protected:
  // The changer's SCSI target; the drives are placed relative to it. 4 leaves room for a drive
  // below it and for several above.
  static constexpr uint8_t kTarget = 4;

  // Lays the row's changer and drives out where its model puts them and
  // returns the drive names in the order the Ald must list them.
  std::vector<std::string> Build(int index) {
    // The model rows run parallel to the table, so the same index gives the placement and type for
    // this vendor and product.
    const ScsiModelRow& model = ScsiModelRows()[static_cast<size_t>(index)];
    std::string product = kRows[index].product;
    // The table holds only the start of the product name. The device has to report the full one,
    // as the handler turns down a VLS product it does not know.
    if (product == "VLS") product = "VLS 8mm";
    VtlTopology t;
    // Indexes into t.devices, in the order of the changer's drive elements. The order list beside
    // it holds the names as the Ald must list them.
    std::vector<uint8_t> drives;
    std::vector<std::string> order;
    uint8_t lun = 0;
    uint32_t changer_adapter = 0;
    switch (model.placement) {
      case DrivePlacement::kTargetOffset:
        // With offset 0 the drive sits on the changer's own target, so the changer moves to LUN 1;
        // otherwise it stays at LUN 0.
        lun = model.offset == 0 ? 1 : 0;
        t.devices.push_back(test::Drive(0, static_cast<uint8_t>(kTarget + model.offset), "DA"));
        drives = {0};
        order = {"DA"};
        break;
      case DrivePlacement::kTargetsAbove:
        // The drives take the targets directly above the changer, 5 and 6.
        t.devices.push_back(test::Drive(0, kTarget + 1, "DA"));
        t.devices.push_back(test::Drive(0, kTarget + 2, "DB"));
        drives = {0, 1};
        order = {"DA", "DB"};
        break;
      case DrivePlacement::kReported:
        // The drive elements name the drives in the opposite order of
        // their targets: the Ald follows the elements.
        t.devices.push_back(test::Drive(0, kTarget + 1, "DA"));
        t.devices.push_back(test::Drive(0, kTarget + 2, "DB"));
        // The first element names device 1, DB at target 6, and the second names device 0, DA at
        // target 5.
        drives = {1, 0};
        order = {"DB", "DA"};
        break;
      case DrivePlacement::kReportedAnyAdapter:
        // The second drive lies on the next adapter.
        t.devices.push_back(test::Drive(0, kTarget + 1, "DA"));
        t.devices.push_back(test::Drive(1, kTarget + 2, "DB"));
        drives = {0, 1};
        order = {"DA", "DB"};
        break;
      case DrivePlacement::kByType:
        // The SCSI list's order; a device of the type below the changer
        // and one of another type are left out.
        t.devices.push_back(test::Drive(0, kTarget + 2, "DB", model.type));
        t.devices.push_back(test::Drive(0, kTarget - 1, "DX", model.type));
        t.devices.push_back(test::Drive(0, kTarget + 1, "DA", model.type));
        t.devices.push_back(test::Drive(0, kTarget + 3, "DY", "zz"));
        // Devices 0 and 2 are the ones that qualify. DB at target 6 comes before DA at target 5
        // because it was added first, so an Ald sorted by target would fail.
        drives = {0, 2};
        order = {"DB", "DA"};
        break;
      case DrivePlacement::kOnlyOfType:
        // The only "ha" device of the session, wherever it lies.
        t.devices.push_back(test::Drive(0, kTarget + 5, "DA", "ha"));
        // Target 9 is not next to the changer, so only the type can lead to this drive.
        drives = {0};
        order = {"DA"};
        break;
    }
    // Taken before the changer is added, so the count of drives so far is the index the changer is
    // about to get.
    const uint32_t device = static_cast<uint32_t>(t.devices.size());
    t.devices.push_back(test::ChangerDevice(static_cast<uint8_t>(changer_adapter), kTarget, lun,
                                            kRows[index].vendor, product));
    // The second argument is the table row, which ties the virtual changer to the model under
    // test.
    t.changers.push_back(test::ChangerRecord(device, static_cast<uint32_t>(index), 10, drives, 0));
    CreateLibrary(t);
    // Build() chooses the LUN, and the test needs it to attach at the right address.
    lun_ = lun;
    return order;
  }

  uint8_t lun_ = 0;
};

// Runs once per table row. The library has to exist before the session is opened, and the attach
// then has to find the row's handler, list the drives in the model's order and set the family.
TEST_P(AttachRow, AttachesTheChangerWithItsDrivesAndFamily) {
  const int index = GetParam();
  const std::vector<std::string> order = Build(index);
  OpenSession();
  Ald* ald = nullptr;
  Status status = Attach(0, kTarget, lun_, &ald);
  ASSERT_TRUE(status.ok()) << "row " << index << " code " << std::hex << status.code();
  ASSERT_NE(ald, nullptr);
  EXPECT_EQ(ald->family, kRows[index].family) << "row " << index;
  // Stops the test on a wrong count, before the loop reads drives by index.
  ASSERT_EQ(ald->drives->count, order.size());
  for (uint32_t i = 0; i < order.size(); ++i) {
    MediaDevice* device = nullptr;
    ASSERT_TRUE(CL_Get(ald->drives, i, &device).ok());
    EXPECT_STREQ(device->name, order[i].c_str()) << "row " << index << " drive " << i;
    // The link goes both ways: each listed drive points back to its changer.
    EXPECT_EQ(device->attached_changer, ald);
  }
  std::string product = kRows[index].product;
  if (product == "VLS") product = "VLS 8mm";
  char text[kAldTextSize];
  // The description uses the product as the device reports it, so "VLS 8mm" and not the table's
  // "VLS".
  EXPECT_EQ(std::string(ALD_Description(ald, text)),
            std::string(kRows[index].vendor) + " " + product);
  // Adapter and target only; the LUN is not part of the text, even where Build() put the changer
  // at LUN 1.
  EXPECT_STREQ(ALD_Location(ald, text), "0,4");
  EXPECT_STREQ(ALD_Revision(ald, text), "2.10");
  // Slots are numbered from 0, so -1 stands for no remembered source and no cleaning slot.
  EXPECT_EQ(ald->remembered_source, -1);
  EXPECT_EQ(ald->cleaning_slot, -1);
  // One below the 10 that Build() passes to ChangerRecord.
  EXPECT_EQ(ald->high_restriction, 9u);
  EXPECT_EQ(session_->changers->count, 1u);
}

// The end of Range is exclusive, so the parameters are rows 0 to 63.
INSTANTIATE_TEST_SUITE_P(EveryRow, AttachRow, ::testing::Range(0, 64));

// ---- Attach failures -----------------------------------------------------------------

class AttachFailure : public test::ChangerTest {
 protected:
  // A failed attach must not leave a changer registered in the session.
  void ExpectNothingAttached() { EXPECT_EQ(session_->changers->count, 0u); }
};

// The model of row 63 has its drive on the changer's own target, 4. The drive the changer reports
// exists, but at target 5, and is not accepted in its place.
TEST_F(AttachFailure, AOneDriveModelWithoutItsDriveGivesMd6) {
  VtlTopology t;
  t.devices.push_back(test::Drive(0, 5, "DA"));  // not at the changer's own target
  t.devices.push_back(test::ChangerDevice(0, 4, 1, "WangDAT", "MODEL LD4"));
  t.changers.push_back(test::ChangerRecord(1, 63, 10, {0}, 0));
  CreateLibrary(t);
  OpenSession();
  Ald* ald = nullptr;
  EXPECT_EQ(Attach(0, 4, 1, &ald).code(), kMdDrivesNotFound);
  // The caller's pointer stays null after the failure.
  EXPECT_EQ(ald, nullptr);
  ExpectNothingAttached();
}

TEST_F(AttachFailure, ACountOfDrivesByTypeThatDiffersGivesMd6) {
  VtlTopology t;
  for (uint8_t k = 1; k <= 3; ++k)
    t.devices.push_back(test::Drive(0, 4 + k, "D" + std::to_string(k)));
  // The changer reports four drives, but D4 has a type of its own. The search by type finds only
  // the three at targets 5 to 7, and 3 against 4 fails the attach.
  t.devices.push_back(test::Drive(0, 8, "D4", "hi"));
  t.devices.push_back(test::ChangerDevice(0, 4, 0, "EXABYTE", "EXB-120"));
  t.changers.push_back(test::ChangerRecord(4, 14, 10, {0, 1, 2, 3}, 0));
  CreateLibrary(t);
  OpenSession();
  Ald* ald = nullptr;
  EXPECT_EQ(Attach(0, 4, 0, &ald).code(), kMdDrivesNotFound);
  ExpectNothingAttached();
}

// "VLS 9mm" begins like the table's "VLS" and so gets as far as the handler's row, but no drive
// goes with this product. The code is the same as for drives that are not found.
TEST_F(AttachFailure, AnUnknownVlsProductGivesMd6) {
  VtlTopology t;
  t.devices.push_back(test::Drive(0, 5, "DA"));
  t.devices.push_back(test::ChangerDevice(0, 4, 0, "ADIC", "VLS 9mm"));
  t.changers.push_back(test::ChangerRecord(1, 1, 10, {0}, 0));
  CreateLibrary(t);
  OpenSession();
  Ald* ald = nullptr;
  EXPECT_EQ(Attach(0, 4, 0, &ald).code(), kMdDrivesNotFound);
  ExpectNothingAttached();
}

// The drive is where this model expects it, at target 4, but the changer's list of drive elements
// is empty. That has a code of its own, apart from drives that are reported and not found.
TEST_F(AttachFailure, AChangerReportingNoDrivesGivesMd43) {
  VtlTopology t;
  t.devices.push_back(test::Drive(0, 4, "DA"));
  t.devices.push_back(test::ChangerDevice(0, 4, 1, "WangDAT", "MODEL LD4"));
  t.changers.push_back(test::ChangerRecord(1, 63, 10, {}, 0));
  CreateLibrary(t);
  OpenSession();
  Ald* ald = nullptr;
  EXPECT_EQ(Attach(0, 4, 1, &ald).code(), kMdNoDrives);
  ExpectNothingAttached();
}

TEST_F(AttachFailure, AReportedDriveWithoutMediaDeviceGivesMd5) {
  VtlTopology t;
  t.devices.push_back(test::Drive(0, 5, "DA"));
  t.devices.push_back(test::Drive(0, 6, "DB"));
  t.devices.push_back(test::ChangerDevice(0, 4, 0, "HP", "C1100"));
  t.changers.push_back(test::ChangerRecord(2, 20, 10, {0, 1}, 0));
  CreateLibrary(t);
  // DB is to have no media device in this session, although the changer still reports it as its
  // second drive.
  OpenSession({"DB"});
  Ald* ald = nullptr;
  EXPECT_EQ(Attach(0, 4, 0, &ald).code(), kMdNoMediaDevice);
  ExpectNothingAttached();
}

// The search for a reported drive starts at the changer's adapter and goes upwards. The changer is
// on adapter 1 and DB on adapter 0, so DB is not found. The reverse case, a drive on a higher
// adapter, is among the layouts of Build().
TEST_F(AttachFailure, AnAtlDriveOnNoAdapterFromTheChangersOnGivesMd5) {
  VtlTopology t;
  t.devices.push_back(test::Drive(1, 5, "DA"));
  t.devices.push_back(test::Drive(0, 6, "DB"));  // below the changer's adapter
  t.devices.push_back(test::ChangerDevice(1, 4, 0, "ATL", "ACL2640"));
  t.changers.push_back(test::ChangerRecord(2, 5, 10, {0, 1}, 0));
  CreateLibrary(t);
  OpenSession();
  Ald* ald = nullptr;
  EXPECT_EQ(Attach(1, 4, 0, &ald).code(), kMdNoMediaDevice);
  ExpectNothingAttached();
}

// The second attach is an error and still hands out the existing Ald, so a caller can go on with
// it. No second entry is added to the session.
TEST_F(AttachFailure, ASecondAttachGivesMd7WithTheSameAld) {
  VtlTopology t;
  t.devices.push_back(test::Drive(0, 5, "DA"));
  t.devices.push_back(test::ChangerDevice(0, 4, 0, "HP", "C1100"));
  t.changers.push_back(test::ChangerRecord(1, 20, 10, {0}, 0));
  CreateLibrary(t);
  OpenSession();
  Ald* first = nullptr;
  ASSERT_TRUE(Attach(0, 4, 0, &first).ok());
  Ald* again = nullptr;
  EXPECT_EQ(Attach(0, 4, 0, &again).code(), kMdAlreadyAttached);
  EXPECT_EQ(again, first);
  EXPECT_EQ(session_->changers->count, 1u);
}

// The changer reports one drive but two of its type exist, so target 4 + 1 = 5 decides. DX at
// target 9 is listed first, so taking the first match would give the wrong drive.
TEST_F(AttachFailure, TheExb10TakesTheDriveAtTargetPlusOneWhenTwoAreOfItsType) {
  VtlTopology t;
  t.devices.push_back(test::Drive(0, 9, "DX"));
  t.devices.push_back(test::Drive(0, 5, "DA"));
  t.devices.push_back(test::ChangerDevice(0, 4, 0, "EXABYTE", "EXB-10e"));
  t.changers.push_back(test::ChangerRecord(2, 12, 10, {1}, 0));
  CreateLibrary(t);
  OpenSession();
  Ald* ald = nullptr;
  ASSERT_TRUE(Attach(0, 4, 0, &ald).ok());
  MediaDevice* device = nullptr;
  ASSERT_TRUE(CL_Get(ald->drives, 0, &device).ok());
  EXPECT_STREQ(device->name, "DA");
}

}  // namespace
}  // namespace orv
