// Child program for the media manager's set-up with real processes: sets
// the media driver session up from the installation's device records (or
// from the library when there are none) once the go file exists.
// usage: media_setup_child <system directory> <go file>
// exit 0: set up; 2: usage; 3: engine; 4: database; 5: driver; 6: no go
// file in time; 7: the set-up failed.
#include <sys/stat.h>
#include <unistd.h>

#include "changer/ald.h"
#include "changer/bind/driver_binding.h"
#include "database/control/system_control_db.h"
#include "database/core/process_control_db.h"
#include "engine/ct_engine.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_manager_env.h"
#include "jobctl/media_session_setup.h"
#include "media/media_driver.h"
#include "tests/database/core/db_test_database.h"

int main(int argc, char** argv) {
  using namespace orv;
  if (argc != 3) return 2;
  if (CT_Init(3, 132, 4) != 0) return 3;
  Status status;
  SystemControlDatabase* db = DB_NewSystemControlDatabase(test::SystemDirectory(argv[1]),
                                                          kScdCurrentVersion, 0, kScdExtension,
                                                          &status);
  if (db == nullptr || DB_OpenDatabaseFiles(db)) return 4;
  DB_SetProcessControlDatabase(db);
  AldDriverTable driver;
  if (!ALD_BindDriver(ORV_ALDRV_DIR, kJobControllerOrdinals, &driver).ok()) return 5;
  MUM_SetChangerDriver(&driver);
  struct stat st;
  int waited = 0;
  for (; waited < 2000 && ::stat(argv[2], &st) != 0; ++waited) ::usleep(5000);
  if (waited == 2000) return 6;
  MdSession* session = MD_NewSession();
  MediaManager manager{};
  MUM_InitManager(&manager, nullptr, session, nullptr);
  status = MUM_AttachRecordedDevices(&manager);
  const int result = status ? 7 : 0;
  status.reset();
  MUM_DestroyManager(&manager);
  for (uint32_t i = 0; i < session->changers->count; ++i) {
    Ald* ald = nullptr;
    if (CL_Get(session->changers, i, &ald).ok()) ALD_Delete(ald);
  }
  CL_Clear(session->changers);
  MD_CloseSession(session);
  MUM_SetChangerDriver(nullptr);
  ALD_UnbindDriver(&driver);
  DB_SetProcessControlDatabase(nullptr);
  DB_DeleteDatabase(db);
  return result;
}
