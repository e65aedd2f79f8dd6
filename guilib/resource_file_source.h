// Resources of the windowed programs read from a resource file of the
// record engine (built by tools/rsc/rsc_build from the resource sources):
// the family's resource library, or a program's own resource file.
//
// Each lookup opens the files, reads one record and closes them again, as
// the message table does. A record is checked before use (its layout, its
// lengths, its terminators); a damaged record or file answers "not found"
// and never stops the program. The engine must be running (CBaseApp starts
// it before it opens any).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/resources.h"

namespace orv {

struct ResourceFile;

class CResourceFileSource : public gui::ResourceSource {
 public:
  // The resource file of the given base names in `directory` (a host path);
  // null when its files are missing, unreadable or of another version.
  static std::unique_ptr<CResourceFileSource> Open(const std::string& directory,
                                                   const std::string& index_name,
                                                   const std::string& data_name);
  ~CResourceFileSource() override;

  bool LoadString(gui::UINT id, std::string* text) const override;
  bool LoadDialog(gui::UINT id, gui::DialogTemplate* dialog) const override;
  bool LoadMenu(gui::UINT id, gui::MenuTemplate* menu) const override;
  bool LoadAccelerators(gui::UINT id, gui::AcceleratorTable* table) const override;
  bool LoadBitmap(gui::UINT id, gui::Bitmap* bitmap) const override;

 private:
  explicit CResourceFileSource(ResourceFile* file) : file_(file) {}
  // The data of record (type, id); false when it is missing or damaged.
  bool Read(uint16_t type, gui::UINT id, std::vector<uint8_t>* data) const;

  ResourceFile* file_;
};

// The family's resource library in the program's directory, and nowhere
// else (never along a search path); null when it is not there.
std::unique_ptr<CResourceFileSource> OpenFamilyResourceLibrary(const std::string& program_directory);
// The program's own resource file in its directory; null when it is not
// there.
std::unique_ptr<CResourceFileSource> OpenProgramResources(const std::string& program_directory,
                                                          uint16_t program_number);
// The files of the program's own resource file ("KPG5NDX.RSF",
// "KPG5DAT.RSF") that are not in its directory, in that order.
std::vector<std::string> MissingProgramResourceFiles(const std::string& program_directory,
                                                     uint16_t program_number);

}  // namespace orv
