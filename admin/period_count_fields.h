// The four period counts of a GFS rotation (weeks, months, quarters, years)
// as number fields with spins, shared by the GFS schedule page and the
// period counts dialog. The counts of an active library can grow but not
// shrink, and the levels below its highest non-zero one are locked.
#pragma once

#include "admin/gfs_sets.h"
#include "admin/number_field.h"

namespace orv {

class CPeriodCountFields {
 public:
  // Takes over the four fields of `parent`; `stored` are the counts as the
  // record holds them (the minimums of an active library).
  gui::BOOL Attach(gui::CWnd* parent, const GfsCounts& stored, bool active);
  void Release();
  GfsCounts Get();
  void Set(const GfsCounts& counts);
  CNumberField& field(int index) { return fields_[size_t(index)]; }

 private:
  std::array<CNumberField, 4> fields_;
};

// The sum weeks + months + quarters + years.
int GFS_PeriodSum(const GfsCounts& counts);

}  // namespace orv
