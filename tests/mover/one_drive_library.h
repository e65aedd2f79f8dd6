// A virtual library of one drive that no changer serves (SCSI target 4 on
// adapter 0), with 64 KB blocks; media go straight into the drive.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "media/vtl_setup.h"

namespace orv::test {

inline void CreateOneDriveLibrary(const std::string& directory) {
  VtlLibraryOptions options;
  options.drives = 1;
  options.block_size = 65536;
  ASSERT_TRUE(VTL_CreateLibrary(directory, options).ok());
}

inline VtlPlace TheDrive() {
  VtlPlace place;
  place.changer = -1;
  place.drive = 0;
  return place;
}

// A medium of the condition (labelled with `header`) into the drive.
inline void InsertInDrive(const std::string& directory, uint16_t condition,
                          const std::string& header = "") {
  VtlMediumOptions medium;
  medium.condition = condition;
  medium.header = header;
  medium.block_size = 65536;
  uint32_t number = 0;
  ASSERT_TRUE(VTL_Insert(directory, TheDrive(), medium, &number).ok());
}

inline void TakeOutOfDrive(const std::string& directory) {
  uint32_t number = 0;
  ASSERT_TRUE(VTL_TakeOut(directory, TheDrive(), &number).ok());
}

}  // namespace orv::test
