// Data-set locator: finds the target-service agent that offers a location
// and opens a target-service session on it, trying the installation's own
// knowledge first (volume records with their target services' logins, then
// the target-service records) and only then the network's data requesters
// and TSAs. Also the target name of a local directory, the second login
// pair of the system record and the installation's database directory.
//
// The locator reads the process's System Control Database (its files open).
#pragma once

#include <cstdint>

#include "mover/target_client.h"
#include "runtime/net_location.h"
#include "runtime/path.h"
#include "runtime/status.h"
#include "service/app_codes.h"

namespace orv {

struct MessageTable;

inline constexpr StatusCode kApNoControlDatabase = MakeStatusCode(kModuleAp, 0x0D);
inline constexpr StatusCode kApNoVolumeRecord = MakeStatusCode(kModuleAp, 0x1A);
inline constexpr StatusCode kApNoTargetServiceRecord = MakeStatusCode(kModuleAp, 0x1B);
inline constexpr StatusCode kApNotReachable = MakeStatusCode(kModuleAp, 0x1C);

// The process's connection list (made by AP_InitTargetConnections).
TargetServiceConnectionList* AP_TargetConnections();
void AP_SetTargetConnections(TargetServiceConnectionList* list);

// Makes the process's connection list with the two stored pairs of the
// system record (directory-service account first, then the service account)
// and registers its deletion as an exit handler. The target service of this
// computer is pointed at the installation (the System Control Database's
// directory), whose targets.conf it reads. Its stored pairs go only to
// target services that a DBTS record names (AP_IsNamedTarget).
Status AP_InitTargetConnections();

// True when a DBTS record has this TSA name and target-service name (both
// without regard to case).
bool AP_IsNamedTarget(void* context, const char* tsa, const char* target);

Status AP_LocateDataSet(TargetServiceConnectionList* list, NetLocation* location,
                        TargetServiceSession** session);
Status AP_BuildTargetName(const PathName* directory, NetLocation* location, PathName** path);
// New copies (free them with std::free); the password is clear text.
Status AP_ReadSecondServiceAccount(char** user, char** password);
Status AP_ReadServiceAccountPair(char** user, char** password);
Status AP_NewDatabaseDirectoryPath(const char* name, PathName** path);
Status AP_FindKeywordEntryFrom(MessageTable* table, uint32_t value, uint8_t* entry, uint32_t size);
void AP_LocalizePath(PathName* path);

}  // namespace orv
