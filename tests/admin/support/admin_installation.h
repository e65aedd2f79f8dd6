// Installations for the administration program's tests, built with the
// record code: the System Control Database with its settings records,
// recipients, the trap record, media sets and name entries, the job-queue
// database, the installation registry that lists them, and the network file
// that names the server and its accounts. A loaded configuration document
// can be opened over one without a window, and the stored records can be
// read back as dump texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/config_document.h"
#include "adminlib/admin_session.h"
#include "runtime/status.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

// The server of every test installation (ORV_COMPUTERNAME) and its domain.
inline constexpr const char* kAdminServer = "TESTHOST";
inline constexpr const char* kAdminDomain = "KESTRALI";
// The server's shares of the scratch directories: installations are reached
// as \\TESTHOST\DATA<n>\<directory>.
inline constexpr const char* kAdminShare = "DATA";
// The library of every test installation.
inline constexpr const char* kAdminLibrary = "LIB";
// Creation and rotation times written into the library record.
inline constexpr uint32_t kAdminLibraryCreated = 1700000000;
inline constexpr uint32_t kAdminLastRotation = 1700600000;

struct AdminInstallationOptions {
  std::string name = "Main office";      // the job queue's and the registry's name
  uint8_t rotation_type = 1;             // 1 Tower of Hanoi, 2 GFS
  const char* service_user = "backup";
  const char* service_password = "Secret pw";
  bool account_is_admin = true;          // the test account listed as Admin
  bool trap_record = true;               // stored identifier 101, levels note and error
  bool system_entry = true;              // stored identifier 102, another system entry
  // Recipients besides the test account (user names; server kAdminServer).
  std::vector<std::string> recipients = {"KESTRALI\\OPERATOR"};
  int media_sets_in_use = 2;             // sets "LIB:n" with a sequence above 0
  const char* mail_volume = "C:\\MAIL\\VOLUME";  // null: no DBMAIL_VOLUME record
  std::vector<std::string> name_entries = {"KESTRALI\\ALICE", "KESTRALI\\BOB"};
  bool job_queue = true;                 // the job-queue database
  uint16_t queue_state = 3;
};

// The records the dumps read back.
enum class AdminRecords {
  kSystem, kNotify, kMediaLib, kRotation, kRestore, kHsm, kBackup, kArchive, kMailVolume,
  kMediaSet, kNameEntries,
};

// The test world: environment (computer name, network file, service ports),
// the record engine, the installation registry in a scratch directory, the
// network lister, the installation list and the cache set. One per test.
class AdminWorld {
 public:
  AdminWorld();
  ~AdminWorld();
  AdminWorld(const AdminWorld&) = delete;
  AdminWorld& operator=(const AdminWorld&) = delete;

  // Makes the installation in the scratch directory `directory` and
  // registers it; its number (0 when a step failed: the test fails).
  uint32_t MakeInstallation(const std::string& directory,
                            const AdminInstallationOptions& options = {});
  // The host directory and the system's path (through the server's share)
  // of a made installation.
  std::string HostDirectory(const std::string& directory) const { return dir_.File(directory); }
  std::string SystemPath(const std::string& directory) const;

  // Opens the installation's session and loads a document over it (no
  // window); the status of the session or the load in *status.
  std::unique_ptr<CConfigDocument> OpenDocument(uint32_t number, Status* status);
  // Makes the installation in `directory` and loads a document over it; null
  // when a step failed (the test fails); its number in *number when given.
  std::unique_ptr<CConfigDocument> OpenNewDocument(const std::string& directory,
                                                   const AdminInstallationOptions& options = {},
                                                   uint32_t* number = nullptr);

  // The test account (the process's DOMAIN\login), as the server sees it.
  std::string Account();

  // The job queue's state word, and a job entry (display state running
  // when `running`) added to or all entries removed from the queue.
  uint16_t QueueState(const std::string& directory);
  void SetQueueState(const std::string& directory, uint16_t state);
  void AddJob(const std::string& directory, bool running);
  void RemoveJobs(const std::string& directory);

  // Changes every stored record of the kind (a library-keyed kind, or the
  // media sets) with `change` and writes it, in one update, as a job or
  // another program would.
  void ChangeEach(const std::string& directory, AdminRecords records,
                  const std::function<void(DbTable*)>& change);
  // The text of every stored record of the kind, in key order.
  std::string Dump(const std::string& directory, AdminRecords records);

  CNetworkLister& lister() { return lister_; }
  CInstallationList& list() { return list_; }
  CDatabaseCacheSet& cache_set() { return *set_; }
  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  std::string share_;
  CNetworkLister lister_;
  CInstallationList list_{&lister_};
  std::unique_ptr<CDatabaseCacheSet> set_;
};

// The text of a table's working record as its dump shows it.
std::string DumpWorkingRecord(DbTable* table);

}  // namespace orv::test
