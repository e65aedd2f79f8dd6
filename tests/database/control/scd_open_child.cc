// Child program: opens the System Control Database of a directory as a
// console program does and writes what it found.
//
// usage: scd_open_child <directory> <output file>
//   writes the found version and the current library name, one a line;
//   exit 0 when the open succeeded, 3 without the engine, 4 when the object
//   could not be made, 5 when the open failed (the first code is written).
#include <cstdio>

#include "engine/ct_engine.h"
#include "database/control/system_control_db.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

int main(int argc, char** argv) {
  using namespace orv;
  if (argc != 3) return 2;
  if (CT_Init(3, 132, 4) != 0) return 3;
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(argv[1]).c_str());
  Status status;
  SystemControlDatabase* db =
      DB_NewSystemControlDatabase(directory, kScdCurrentVersion, 0, kScdExtension, &status);
  if (db == nullptr) return 4;
  status = DB_OpenDatabase(db);
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 6;
  if (status) {
    std::fprintf(out, "%x\n", status.code());
  } else {
    std::fprintf(out, "%s\n%s\n", db->found_version, db->current_library);
  }
  std::fclose(out);
  const int result = status ? 5 : 0;
  status.reset();
  DB_DeleteDatabase(db);
  return result;
}
