/*
 * Loads the changer driver library and turns a list of ordinals into a table of function
 * addresses. Each ordinal is translated to an export name through a fixed list, and the name is
 * looked up in the loaded library. Binding is all or nothing: the first name not found closes the
 * library and empties the table. Addresses in the table are good only until the driver is unbound.
 */
#include "changer/bind/driver_binding.h"

#include <cerrno>
#include <cstring>

#include "media/md_codes.h"

#include "platform/dynamic_library.h"
#include "platform/spawn.h"

namespace orv {
namespace {

struct Export {
  uint16_t ordinal;
  const char* name;
};

// The driver's exports in ordinal order.
constexpr Export kExports[] = {
    {1, "ALD_CleanDevice"},
    {2, "ALD_Delete"},
    {3, "ALD_Description"},
    {4, "ALD_Do"},
    {5, "ALD_DoUntil"},
    {6, "ALD_ExportMedia"},
    {7, "ALD_ForgetAll"},
    {8, "ALD_HasImportExport"},
    {9, "ALD_ImportMedia"},
    {10, "ALD_Learn"},
    {11, "ALD_LoadMedia"},
    {12, "ALD_Location"},
    {13, "ALD_MediaAtDevice"},
    {14, "ALD_MediaInDevice"},
    {15, "ALD_New"},
    {16, "ALD_Revision"},
    {17, "ALD_SetDisplayMethod"},
    {18, "ALD_SetSlotRestriction"},
    {19, "ALD_UnloadDevice"},
    {20, "ALD_Update"},
    {21, "ALD_MediaAtSlot"},
    {22, "ALD_SetDeviceAsRestricted"},
    {23, "ALD_LoadSlot"},
    {40, "VLX_c_SupportedChangers"},
    {60, "MALD_Delete"},
    {61, "MALD_InDevice"},
    {62, "MALD_BarCode"},
    {63, "MALD_OtherSide"},
    {64, "MALD_SetLabel"},
};

}  // namespace

const char* ALD_ExportName(uint16_t ordinal) {
  // The ordinals have gaps, 23 being followed by 40, so the list is searched rather than indexed.
  // Ordinal 24, for example, gives null.
  for (const Export& e : kExports) {
    if (e.ordinal == ordinal) return e.name;
  }
  return nullptr;
}

Status ALD_BindDriver(const std::string& directory, std::span<const uint16_t> ordinals,
                      AldDriverTable* table) {
  *table = AldDriverTable{};
  // What failed is said after the system's number: which file, and why.
  const auto not_loaded = [](uint32_t error, const std::string& file, const std::string& why) {
    Status status = STATUS_New(MakeStatusCode(kModuleWin32, error), nullptr, "");
    STATUS_Chain(&status, STATUS_New(kMdDriverNotLoaded, nullptr, "%s%s", file.c_str(), why.c_str()));
    return status;
  };
  std::string dir = directory;
  if (dir.empty() && !platform::OwnProgramDirectory(&dir)) {
    // Saved at once, because building the message strings below may change errno.
    const int unread = errno;
    return not_loaded(platform::kWinModuleNotFound, kChangerDriverFile,
                      std::string("the program's own directory, where it lies, cannot be found: "
                                  "/proc/self/exe cannot be read (") +
                          std::strerror(unread) + ")");
  }
  uint32_t error = 0;
  std::string why;
  void* library = platform::LoadLibraryFrom(dir, kChangerDriverFile, &error, &why);
  if (library == nullptr) return not_loaded(error, dir + "/" + kChangerDriverFile, why);
  for (uint16_t ordinal : ordinals) {
    const char* name = ALD_ExportName(ordinal);
    void* entry = platform::LibrarySymbol(library, name);
    if (entry == nullptr) {
      // The entries found so far point into this library, so the table is emptied along with
      // closing it.
      platform::CloseLibrary(library);
      *table = AldDriverTable{};
      return not_loaded(platform::kWinProcNotFound, dir + "/" + kChangerDriverFile,
                        std::string("it has no function ") + (name != nullptr ? name : "") +
                            ", so it is not the driver these programs were built with");
    }
    // The highest ordinal in kExports is 64, the last index of entry. Adding a larger one there
    // means raising kAldHighestOrdinal too.
    table->entry[ordinal] = entry;
  }
  table->library = library;
  return nullptr;
}

void ALD_UnbindDriver(AldDriverTable* table) {
  // Function pointers fetched earlier with AldEntry dangle after this, so callers must have
  // finished with them.
  platform::CloseLibrary(table->library);
  *table = AldDriverTable{};
}

}  // namespace orv
