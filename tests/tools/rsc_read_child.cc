// Reads the message resource file of a directory, as a program of another
// process would: rsc_read_child <directory> <type>:<id> ...
// Prints "version <found>" and then one line a record: "<type>:<id> = <text>"
// for texts, "<type>:<id> = <hex bytes>" for binary records, "<type>:<id> !
// <code>" when the lookup fails. Exit code 3 when the file's check fails.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/ct_engine.h"
#include "database/messages/message_table.h"
#include "runtime/path.h"
#include "platform/host_path.h"
#include "runtime/memory.h"
#include "runtime/path_ops.h"

namespace {

bool IsBinaryType(unsigned type) {
  return type == 5 || type == 7 || type == 8 || type == 10 || type == 11 ||
         (type >= 16 && type < 32);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv;
  if (argc < 2) return 2;
  if (CT_Init(3, 132, 4) != 0) return 4;
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(argv[1]).c_str());
  MessageTable* table = RSC_NewTable(directory, "4.0a");
  RSC_SetCurrent(table);
  Status check = RSC_CheckTableFile(table);
  if (check) {
    std::printf("check failed 0x%X\n", check.code());
    return 3;
  }
  std::printf("version %s\n", table->file->found_version);
  for (int i = 2; i < argc; ++i) {
    char* colon = nullptr;
    unsigned long type = std::strtoul(argv[i], &colon, 0);
    unsigned long id = std::strtoul(colon + 1, nullptr, 0);
    void* data = nullptr;
    uint32_t length = 0;
    Status status = RSC_Get(RSC_GetCurrent(), &data, static_cast<uint16_t>(type),
                            static_cast<uint32_t>(id), &length);
    if (status) {
      std::printf("%s ! 0x%X\n", argv[i], status.code());
      continue;
    }
    std::string shown;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (IsBinaryType(type)) {
      char hex[4];
      for (uint32_t k = 0; k < length; ++k) {
        std::snprintf(hex, sizeof(hex), k == 0 ? "%02X" : " %02X", bytes[k]);
        shown += hex;
      }
    } else {
      shown = reinterpret_cast<const char*>(bytes);
    }
    std::printf("%s = %s\n", argv[i], shown.c_str());
    MEM_Free(data);
  }
  RSC_DeleteTable(table);
  CT_ReleaseTables();
  return 0;
}
