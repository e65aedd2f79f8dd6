#include "admin/period_count_fields.h"

#include "admin/rotation_ids.h"

namespace orv {

int GFS_PeriodSum(const GfsCounts& counts) { return counts[0] + counts[1] + counts[2] + counts[3]; }

gui::BOOL CPeriodCountFields::Attach(gui::CWnd* parent, const GfsCounts& stored, bool active) {
  for (size_t i = 0; i < fields_.size(); ++i) {
    const int minimum = active ? stored[i] : 0;
    if (!fields_[i].Attach(parent, kIdcCountField[i], kIdcCountSpin[i], kIdcCountPlace[i], minimum,
                           kGfsMaxCount, 2, stored[i])) {
      return gui::FALSE;
    }
  }
  if (active) {
    // Every level below the highest non-zero one is locked.
    int highest = -1;
    for (int i = 3; i >= 0 && highest < 0; --i) {
      if (stored[std::size_t(i)] != 0) highest = i;
    }
    for (int i = 0; i < highest; ++i) fields_[std::size_t(i)].Enable(gui::FALSE);
  }
  return gui::TRUE;
}

void CPeriodCountFields::Release() {
  for (CNumberField& field : fields_) field.Release();
}

GfsCounts CPeriodCountFields::Get() {
  GfsCounts counts{};
  for (size_t i = 0; i < fields_.size(); ++i) counts[i] = fields_[i].Get();
  return counts;
}

void CPeriodCountFields::Set(const GfsCounts& counts) {
  for (size_t i = 0; i < fields_.size(); ++i) fields_[i].Set(counts[i]);
}

}  // namespace orv
