// Resources read from a resource file (see resource_file_source.h).
#include "guilib/resource_file_source.h"

#include <span>

#include "database/messages/gui_records.h"
#include "database/messages/resource_file.h"
#include "engine/ct_engine.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

namespace orv {
namespace {

// A damaged engine file in a resource file must not stop the program: while
// one is read, damage answers an error word instead.
class DamageIsAnError {
 public:
  // CT_SetFatalOnDamage returns the setting it replaces. Keeping that and putting it back lets
  // guards nest, and the destructor restores it on every return path of the scope that holds one.
  DamageIsAnError() : previous_(CT_SetFatalOnDamage(false)) {}
  ~DamageIsAnError() { (void)CT_SetFatalOnDamage(previous_); }

 private:
  bool previous_;
};

}  // namespace

std::unique_ptr<CResourceFileSource> CResourceFileSource::Open(const std::string& directory,
                                                               const std::string& index_name,
                                                               const std::string& data_name) {
  // A node size of 0 or an empty directory answers null here, before a path is allocated that
  // would need deleting.
  if (CT_NodeSize() == 0 || directory.empty()) return nullptr;
  PathName* path = PATH_New(kPathDefaultCapacity);
  // A nonzero result means the directory could not be parsed; the path is still owned here then
  // and must be deleted before returning.
  if (PATH_ParseFullName(path, platform::OwnDirectoryToSystem("PROGRAM", directory).c_str()) != 0) {
    PATH_Delete(path);
    return nullptr;
  }
  Status status;
  ResourceFile* file = RSC_NewNamedResourceFile(path, kGuiResourceVersion, index_name.c_str(),
                                                data_name.c_str(), &status);
  if (file == nullptr) return nullptr;
  // The guard must stand before RSC_CheckFile, so that damage found by the check comes back as a
  // result and leads to null.
  DamageIsAnError guard;
  // A true answer means the check failed. No object owns the file yet, so it is closed here by
  // hand.
  if (RSC_CheckFile(file)) {
    DB_DeleteDatabase(file);
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique. From here on the new object owns
  // the file, and its destructor closes it.
  return std::unique_ptr<CResourceFileSource>(new CResourceFileSource(file));
}

CResourceFileSource::~CResourceFileSource() { DB_DeleteDatabase(file_); }

// Shared by all the Load methods. `data` is written only when the record was read and its head
// matches; on false it keeps what it held.
bool CResourceFileSource::Read(uint16_t type, gui::UINT id, std::vector<uint8_t>* data) const {
  DamageIsAnError guard;
  uint8_t* record = nullptr;
  uint32_t length = 0;
  Status status = RSC_ReadRecord(file_, type, id, &record, &length);
  // A Status that tests true is an error, hence the negation.
  bool found = !status;
  if (found) {
    // RSC_ReadRecord checked the stated length against the record; the
    // key in the head must also be the one asked for.
    const ResourceRecordHead head = RSC_DecodeRecordHead(record);
    found = head.type == type && head.id == id;
    // The bytes after the head are copied out, so `data` stays valid once the record is freed
    // below. A head.length of 20 gives exactly 20 bytes, without the head.
    if (found) data->assign(record + kRscRecordHeadSize, record + kRscRecordHeadSize + head.length);
  }
  // Reached on success and on failure alike, so no path may return before it.
  MEM_Free(record);
  return found;
}

// Like the loaders below, it pairs a record type with its decoder. The && keeps the decoder from
// running on data that was never read.
bool CResourceFileSource::LoadString(gui::UINT id, std::string* text) const {
  std::vector<uint8_t> data;
  return Read(kRscTypeGuiString, id, &data) && RSC_DecodeGuiString(data, text);
}

bool CResourceFileSource::LoadDialog(gui::UINT id, gui::DialogTemplate* dialog) const {
  std::vector<uint8_t> data;
  return Read(kRscTypeGuiDialog, id, &data) && RSC_DecodeDialog(data, dialog);
}

bool CResourceFileSource::LoadMenu(gui::UINT id, gui::MenuTemplate* menu) const {
  std::vector<uint8_t> data;
  return Read(kRscTypeGuiMenu, id, &data) && RSC_DecodeMenu(data, menu);
}

bool CResourceFileSource::LoadAccelerators(gui::UINT id, gui::AcceleratorTable* table) const {
  std::vector<uint8_t> data;
  return Read(kRscTypeGuiAccelerators, id, &data) && RSC_DecodeAccelerators(data, table);
}

bool CResourceFileSource::LoadBitmap(gui::UINT id, gui::Bitmap* bitmap) const {
  std::vector<uint8_t> data;
  gui::BitmapImage stored;
  // Decoding goes into a local image, so the caller's bitmap is untouched when the record is
  // missing or does not decode.
  if (!Read(kRscTypeGuiBitmap, id, &data) || !RSC_DecodeBitmap(data, &stored)) return false;
  // Each index becomes its colour, turned from 0x00BBGGRR to 0x00RRGGBB.
  bitmap->width = stored.width;
  bitmap->height = stored.height;
  bitmap->pixels.clear();
  bitmap->pixels.reserve(stored.pixels.size());
  for (uint8_t index : stored.pixels) {
    const uint32_t c = stored.colours[index];
    // Swaps the outer bytes, keeps the middle one and drops the top one: 0x00112233 becomes
    // 0x330000 | 0x2200 | 0x11 = 0x00332211.
    bitmap->pixels.push_back(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
  }
  return true;
}

std::unique_ptr<CResourceFileSource> OpenFamilyResourceLibrary(const std::string& program_directory) {
  return CResourceFileSource::Open(program_directory, kGuiLibraryIndexName, kGuiLibraryDataName);
}

std::unique_ptr<CResourceFileSource> OpenProgramResources(const std::string& program_directory,
                                                          uint16_t program_number) {
  return CResourceFileSource::Open(program_directory, RSC_GuiOwnIndexName(program_number),
                                   RSC_GuiOwnDataName(program_number));
}

// Tests only whether each file can be found, not its contents, so an empty list does not promise
// that OpenProgramResources succeeds.
std::vector<std::string> MissingProgramResourceFiles(const std::string& program_directory,
                                                     uint16_t program_number) {
  const std::string directory = platform::OwnDirectoryToSystem("PROGRAM", program_directory);
  std::vector<std::string> missing;
  for (const std::string& base :
       {RSC_GuiOwnIndexName(program_number), RSC_GuiOwnDataName(program_number)}) {
    const std::string name = base + kRscExtension;
    platform::FileInfo info{};
    // Either slash counts as a separator, so a directory that already ends in one does not get a
    // second.
    const bool separated = !directory.empty() && (directory.back() == '\\' || directory.back() == '/');
    if (!platform::StatFile(directory + (separated ? "" : "\\") + name, &info)) {
      // The bare file name is reported, without the directory.
      missing.push_back(name);
    }
  }
  return missing;
}

}  // namespace orv
