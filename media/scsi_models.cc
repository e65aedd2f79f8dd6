/*
 * Holds the table of supported changers and answers which identification texts belong to a model.
 * A row joins a vendor text and a product prefix to a model and to the way that model finds its
 * drives. ScsiModelRows hands out the whole table, and the library setup picks a row from it by
 * index to lay out a matching virtual changer. ScsiModelAccepts searches the same rows, so a
 * changer created from a row's own texts is accepted by that row's model.
 */
#include "media/scsi_models.h"

#include <cstring>

namespace orv {
namespace {

using M = ScsiChangerModel;
using P = DrivePlacement;

// The position of a row is its number: VTL_CreateLibrary takes it as options.row and stores it in
// the changer's record, so inserting or sorting rows changes what a stored number means. The
// offset places a drive only for kTargetOffset; with -3, a changer at target 5 has its drive at
// target 2. A type text stands only in the kByType and kOnlyOfType rows. Several vendors may share
// one model, as the TZ Media Changer rows do.
constexpr ScsiModelRow kRows[] = {
    {"ADIC", "DAT AutoChanger", M::kAdicDat, P::kTargetOffset, -3, nullptr, 1},
    {"ADIC", "VLS", M::kAdicVls, P::kReported, 0, nullptr, 0},
    {"AIWA", "AL-17D", M::kAiwa, P::kReported, 0, nullptr, 0},
    {"ARCHIVE", "Python", M::kArchive, P::kTargetOffset, 0, nullptr, 1},
    {"ARCHIVE", "4586", M::kArchive, P::kTargetOffset, 0, nullptr, 1},
    {"ATL", "ACL", M::kAtl, P::kReportedAnyAdapter, 0, nullptr, 0},
    {"BHTi", "Quad", M::kExabyte120, P::kByType, 0, "hi", 0},
    {"CIPHER", "TZ Media Changer", M::kTz, P::kTargetOffset, 0, nullptr, 1},
    {"DEC", "TLZ6", M::kArchive, P::kTargetOffset, 0, nullptr, 1},
    {"DEC", "TLZ7", M::kArchive, P::kTargetOffset, 0, nullptr, 1},
    {"DEC", "TZ Media Changer", M::kTz, P::kTargetOffset, 0, nullptr, 1},
    {"DILOG", "SA100", M::kDilog, P::kTargetOffset, -1, nullptr, 1},
    {"EXABYTE", "EXB-10e", M::kExabyte10, P::kOnlyOfType, 1, "ha", 1},
    {"EXABYTE", "EXB-10i", M::kExabyte10, P::kOnlyOfType, 1, "ha", 1},
    {"EXABYTE", "EXB-120", M::kExabyte120, P::kByType, 0, "ha", 0},
    {"EXABYTE", "EXB-60", M::kExabyte120, P::kByType, 0, "ha", 0},
    {"EXABYTE", "EXB-210", M::kExabyte210, P::kReported, 0, nullptr, 0},
    {"EXABYTE", "EXB-218", M::kExabyte210, P::kReported, 0, nullptr, 0},
    {"EXABYTE", "EXB-440", M::kExabyte210, P::kReported, 0, nullptr, 0},
    {"EXABYTE", "EXB-480", M::kExabyte210, P::kReported, 0, nullptr, 0},
    {"HP", "C11", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"HP", "C1553", M::kHpC1553, P::kTargetOffset, 0, nullptr, 1},
    {"HP", "C17", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"IDE", "IDE", M::kIde, P::kReported, 0, nullptr, 0},
    {"IDE", "MULTI", M::kIde, P::kReported, 0, nullptr, 0},
    {"LAGO SYS", "LS-340L", M::kLago, P::kTargetsAbove, 1, nullptr, 0},
    {"LAGO SYS", "LS-380L", M::kLago, P::kTargetsAbove, 1, nullptr, 0},
    {"Maxoptix", "MaxLyb", M::kIde, P::kReported, 0, nullptr, 0},
    {"MDI", "LB Library 5-5", M::kIde, P::kReported, 0, nullptr, 0},
    {"MDI", "LB Library 5-10", M::kIde, P::kReported, 0, nullptr, 0},
    {"MDI", "LB Library 5-11", M::kIde, P::kReported, 0, nullptr, 0},
    {"MDI", "LB Library 5-25", M::kIde, P::kReported, 0, nullptr, 0},
    {"MDI", "LB Library 5-16", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"MDI", "LB Library 5-32", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"MDI", "LB Library 5-88", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"MDI", "LB Library 5-144", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"MDI", "SE2000DC", M::kHpC1553, P::kTargetOffset, 0, nullptr, 1},
    {"MDI", "SEL20DX", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"MDI", "SEL20MX", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"MDI", "SEL41MX", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"MDI", "SEL114MX", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"MDI", "SEL187MX", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"NKK", "N-520", M::kNkk, P::kReported, 0, nullptr, 0},
    {"PINNACLE", "PMO-10GB", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"PINNACLE", "PMO-20GB", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"PINNACLE", "PMO-60GB", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"PINNACLE", "PMO-94GB", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"PINNACLE", "ALTA", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"PINNACLE", "ASPEN", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"PINNACLE", "ALPINE", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"PINNACLE", "MAMMOTH", M::kHpC11, P::kReported, 0, nullptr, 0},
    {"QUALSTAR", "TLS-4", M::kExabyte210, P::kReported, 0, nullptr, 0},
    {"Q", "TZ Media Changer", M::kTz, P::kTargetOffset, 0, nullptr, 1},
    {"REFLECTN", "RF10J", M::kIde, P::kReported, 0, nullptr, 0},
    {"REFLECTN", "RF11JM", M::kIde, P::kReported, 0, nullptr, 0},
    {"REFLECTN", "RF20JM", M::kIde, P::kReported, 0, nullptr, 0},
    {"REFLECTN", "RF25JM", M::kIde, P::kReported, 0, nullptr, 0},
    {"SONY", "OSL-", M::kSonyOsl, P::kReported, 0, nullptr, 0},
    {"SPECTRA", "STL-", M::kSpectra, P::kReported, 0, nullptr, 0},
    {"SPECTRA", "4000", M::kSpectra, P::kReported, 0, nullptr, 0},
    {"SPECTRA", "9000", M::kSpectra, P::kReported, 0, nullptr, 0},
    {"STK", "TZ Media Changer", M::kTz, P::kTargetOffset, 0, nullptr, 1},
    {"TAPEWRKS", "MINICHANGER", M::kTapeworks, P::kTargetOffset, 1, nullptr, 1},
    {"WangDAT", "MODEL LD4", M::kWangDat, P::kTargetOffset, 0, nullptr, 1},
};
// Stops the build when a row is added or lost without this count, and the one the header states,
// being looked at again.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 64);

}  // namespace

// The span points at constant static storage, so it stays valid for the whole run and the caller
// frees nothing.
std::span<const ScsiModelRow> ScsiModelRows() { return kRows; }

// Both texts must be NUL-terminated. The vendor is compared whole and with its case, so a trailing
// blank makes it differ. For kHpC11, "HP" with "C1716" fails on the C11 row and then matches the
// C17 row, while "C1553" matches neither and gives false.
bool ScsiModelAccepts(ScsiChangerModel model, const char* vendor, const char* product) {
  for (const ScsiModelRow& row : kRows) {
    if (row.model != model || std::strcmp(row.vendor, vendor) != 0) continue;
    // Comparing over the row's length makes its text a prefix: "STL-" accepts "STL-4" but not
    // "STL", whose end already differs from the '-'. A failed row doesn't end the search, since a
    // later one may fit.
    if (std::strncmp(row.product, product, std::strlen(row.product)) == 0) return true;
  }
  return false;
}

}  // namespace orv
