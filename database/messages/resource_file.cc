/*
 * Reads and writes records of the resource database through the engine's index and data files. A
 * lookup in RSC_ReadRecord opens the files through the object's operation table, finds the
 * record's position by key, reads and checks the block, and gives the files back before returning.
 * RSC_AddRecord works inside an update bracket instead, storing data before key. The two
 * constructors choose different operation tables and file names. Reading the version may pass
 * through the owning message table, whose lookup then returns here.
 */
#include "database/messages/resource_file.h"

#include <cstring>
#include <string>

#include "engine/ct_btree.h"
#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "database/core/db_status.h"
#include "database/messages/message_table.h"
#include "foundation/message_text.h"
#include "platform/file_modes.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace orv {
namespace {

constexpr uint16_t kMinimumRecordLength = 4;

// The zero row ends the list. RSC_NewNamedResourceFile copies rows 0 and 1, so the index must stay
// first and the data file second.
constexpr DatabaseFileDef kCurrentFiles[] = {
    {kDbIndexFile, kRscIndexFile, 0, "KSTRNDX", kRscKeySize, kDbExtensionSize,
     kDbModeFixedNormal, 0, 0, 0, nullptr},
    {kDbDataFile, kRscDataFile, 0, "KSTRDAT", kMinimumRecordLength, kDbExtensionSize,
     kDbModeVarNormal, 0, 0, 0, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

constexpr DatabaseFileDef kOldFiles[] = {
    {kDbIndexFile, kRscIndexFile, 0, "RMCNDX", kRscKeySize, kDbExtensionSize,
     kDbModeFixedNormal, 0, 0, 0, nullptr},
    {kDbDataFile, kRscDataFile, 0, "RMCDAT", kMinimumRecordLength, kDbExtensionSize,
     kDbModeVarNormal, 0, 0, 0, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// The message resource file is the installation's own and names the worker
// programs, so its files are judged when they are opened; a file set of
// other names (the windowed programs' resources beside their program) is
// opened as it is.
constexpr DatabaseOps kResourceFileOps = {
    DB_DestroyDatabase,   DB_CloseDatabaseFiles, DB_CloseDatabase, nullptr,
    RSC_FileDefinitions,  RSC_CheckFile,         RSC_OpenFiles,
    RSC_ReadVersion,      RSC_WriteVersion};
// Differs from the table above only in the open slot, so guard_writes, which RSC_OpenFiles reads,
// has no effect on such a file set.
constexpr DatabaseOps kNamedResourceFileOps = {
    DB_DestroyDatabase,   DB_CloseDatabaseFiles, DB_CloseDatabase, nullptr,
    RSC_FileDefinitions,  RSC_CheckFile,         DB_OpenDatabaseFiles,
    RSC_ReadVersion,      RSC_WriteVersion};

Status NotFound(uint16_t type, uint32_t id) {
  return STATUS_New(kRscNotFound, nullptr, "%lu%hu", id, type);
}

// CT-n for the engine's error word after a call that failed; an error word
// of 0 after a failure is reported as a read failure, never as success.
Status EngineFailure(uint16_t error) {
  return DB_EngineStatus(error != 0 ? error : static_cast<uint16_t>(kCtReadFailed));
}

int16_t EngineNumber(const ResourceFile* file, int16_t relative) {
  return DB_EngineFileNumber(file, relative);
}

// Gives back one use of every file, as the lookup took one. The update
// bracket of a writer in this process, if any, keeps its own hold.
void ReleaseFiles(ResourceFile* file) {
  for (DatabaseFile** f = file->files; *f != nullptr; ++f) {
    if ((*f)->open_count > 0) (void)DB_ReleaseDatabaseFile(*f);
  }
}

}  // namespace

ResourceFile* RSC_NewResourceFile(PathName* directory, const char* expected_version,
                                  MessageTable* table, Status* status) {
  auto* file = new ResourceFile();
  file->ops = &kResourceFileOps;
  file->table = table;
  *status = DB_InitDatabase(file, directory, expected_version, 0, kRscExtension,
                            kRscDisplayName, kRscLockPrefix);
  if (*status) {
    DB_DeleteDatabase(file);
    return nullptr;
  }
  return file;
}

ResourceFile* RSC_NewNamedResourceFile(PathName* directory, const char* expected_version,
                                       const char* index_name, const char* data_name,
                                       Status* status) {
  // The bound of 9 lets strnlen detect a name that is too long without reading further: 12 letters
  // count as 9 and are refused. The longest accepted name, 8 letters, leaves the ninth byte of the
  // zeroed field as its terminator.
  const size_t index_length = strnlen(index_name, sizeof(ResourceFile::index_name));
  const size_t data_length = strnlen(data_name, sizeof(ResourceFile::data_name));
  if (index_length < 4 || index_length > 8 || data_length < 4 || data_length > 8) {
    *status = STATUS_New(kDbNoDefinitions, nullptr, "%s%s", kRscDisplayName, expected_version);
    // The directory was taken over, so it is deleted on this path too, where no database object
    // exists yet to hold it.
    PATH_Delete(directory);
    return nullptr;
  }
  auto* file = new ResourceFile();
  file->ops = &kNamedResourceFileOps;
  std::memcpy(file->index_name, index_name, index_length);
  std::memcpy(file->data_name, data_name, data_length);
  file->named_files[0] = kCurrentFiles[0];
  // Points into this object, so a ResourceFile with its own names must not be copied or moved. The
  // third row stays zero and ends the list.
  file->named_files[0].base_name = file->index_name;
  file->named_files[1] = kCurrentFiles[1];
  file->named_files[1].base_name = file->data_name;
  *status = DB_InitDatabase(file, directory, expected_version, 0, kRscExtension,
                            kRscDisplayName, kRscLockPrefix);
  if (*status) {
    DB_DeleteDatabase(file);
    return nullptr;
  }
  return file;
}

const DatabaseFileDef* RSC_FileDefinitions(Database* db) {
  auto* file = static_cast<ResourceFile*>(db);
  // Own names win over the version; this pointer stays null for files made by RSC_NewResourceFile.
  if (file->named_files[0].base_name != nullptr) return file->named_files;
  return DB_CompareVersions(db->expected_version, kRscOldVersion) == 0 ? kOldFiles
                                                                       : kCurrentFiles;
}

Status RSC_OpenFiles(Database* db) {
  if (Status status = DB_OpenDatabaseFiles(db)) return status;
  std::string directory;
  if (!platform::ToHostPath(DB_DirectoryText(db), &directory)) directory.clear();
  const bool guard_writes = static_cast<ResourceFile*>(db)->guard_writes;
  for (DatabaseFile** f = db->files; *f != nullptr; ++f) {
    // The open handle is judged rather than the path, so the verdict concerns the very file that
    // later reads use.
    const CtFileBlock* block = CT_GetFile(DB_FileNumber(*f));
    const std::string fault =
        block == nullptr ? "it is not open"
        : guard_writes   ? platform::UnguardedFileFault(block->handle, directory)
                         : platform::ForeignFileFault(block->handle, directory);
    if (fault.empty()) continue;
    char name[kPathDefaultCapacity];
    Status status = STATUS_New(kRscFileNotGuarded, nullptr, "%s%s",
                               DB_FilePathText(*f, name, sizeof name), fault.c_str());
    // One refused file closes the whole set, and a failure of the closing is chained to the
    // refusal instead of replacing it.
    STATUS_Chain(&status, DB_CloseDatabaseFiles(db));
    return status;
  }
  return nullptr;
}

Status RSC_CheckFile(Database* db) {
  if (db->valid == 0) {
    for (DatabaseFile** f = db->files; *f != nullptr; ++f) {
      // Starts at 0 because the callback's result is ignored: if it sets nothing, the file counts
      // as missing.
      uint32_t exists = 0;
      (void)DB_FileExistsCallback(*f, &exists);
      if (exists == 0) {
        return STATUS_New(kDbSetMissing, nullptr, "%s%s", DB_DisplayName(db),
                          DB_DirectoryText(db));
      }
    }
  }
  return DB_CheckVersion(db);
}

Status RSC_ReadVersion(Database* db) {
  auto* file = static_cast<ResourceFile*>(db);
  // One byte more than the record may hold, so the text always ends.
  char text[kRscVersionRecordMax + 1] = {};
  Status status;
  if (file->table != nullptr) {
    // The table's lookup comes back to RSC_ReadRecord through table->file. The size passed is one
    // less than the array, so the last byte stays zero.
    status = RSC_GetInto(file->table, text, kRscVersionRecordMax, kRscTypeVersion, kRscVersionId);
  } else {
    uint8_t* record = nullptr;
    uint32_t length = 0;
    status = RSC_ReadRecord(file, kRscTypeVersion, kRscVersionId, &record, &length);
    if (!status) {
      const uint16_t n = LoadLe16(record + 8);
      if (n > kRscVersionRecordMax) {
        status = STATUS_New(kRscBufferTooSmall, nullptr, "%lu%hu%lu%lu", kRscVersionId,
                            kRscTypeVersion, n, kRscVersionRecordMax);
      } else {
        std::memcpy(text, record + kRscRecordHeadSize, n);
      }
    }
    MEM_Free(record);
  }
  // At most five characters and the terminator fit the found-version field.
  std::memset(db->found_version, 0, sizeof(db->found_version));
  // A failed read leaves the field zeroed, so no earlier version remains in it.
  if (!status) std::memcpy(db->found_version, text, strnlen(text, sizeof(db->found_version) - 1));
  return status;
}

Status RSC_WriteVersion(Database* db) {
  // Adds a record and replaces none: with a version record already present, RSC_AddRecord fails on
  // the key. The text "4.0a" is stored as 5 bytes, terminator included.
  MessageEntry* entry = RSC_NewTextEntry(kRscTypeVersion, kRscVersionId, db->found_version);
  Status status = RSC_AddRecord(static_cast<ResourceFile*>(db), entry);
  RSC_FreeEntry(entry);
  return status;
}

Status RSC_ReadRecord(ResourceFile* file, uint16_t type, uint32_t id, uint8_t** record,
                      uint32_t* record_length) {
  *record = nullptr;
  *record_length = 0;
  // Goes through the operation table, so the message file gets the checks of RSC_OpenFiles and a
  // named set does not.
  Status status = file->ops->open_files(file);
  if (status) return status;

  uint8_t key[kRscKeySize];
  RSC_BuildKey(type, id, key);
  const int16_t data_file = EngineNumber(file, kRscDataFile);
  uint8_t* block = nullptr;
  uint32_t length = 0;
  const uint32_t position = CT_FindKeyEqual(EngineNumber(file, kRscIndexFile), key);
  if (position == 0) {
    // Position 0 has two meanings: with a zero error word the key is absent, with another value
    // the engine failed.
    const uint16_t error = CT_ErrorWord();
    status = error != 0 ? DB_EngineStatus(error) : NotFound(type, id);
  } else if ((length = CT_GetVarRecordLength(data_file, position)) == 0) {
    // A record block of length 0 cannot hold even the head.
    status = CT_ErrorWord() != 0 ? EngineFailure(CT_ErrorWord())
                                 : STATUS_New(kRscDamagedRecord, nullptr, "%lu%hu", id, type);
  } else {
    block = static_cast<uint8_t*>(MEM_Alloc(length));
    std::memset(block, 0, length);
    // The check below accepts spare bytes after the data but not a shortage: a 20-byte block may
    // state 8 (12 + 8), while 9 would need 21 and counts as damaged.
    const uint16_t error = CT_ReadVarRecord(data_file, position, block, length);
    if (error != 0) {
      status = EngineFailure(error);
    } else if (length < kRscRecordHeadSize ||
               kRscRecordHeadSize + uint32_t{LoadLe16(block + 8)} > length) {
      // The stated data length must lie within the record actually read.
      status = STATUS_New(kRscDamagedRecord, nullptr, "%lu%hu", id, type);
    }
  }
  // The block is a private copy, so the files can go now. This runs on success and failure alike,
  // to balance the open above.
  ReleaseFiles(file);
  if (status) {
    MEM_Free(block);
    return status;
  }
  *record = block;
  *record_length = length;
  return nullptr;
}

Status RSC_AddRecord(ResourceFile* file, const MessageEntry* entry) {
  Status status = DB_BeginUpdate(file);
  if (status) return status;
  // Tested inside the bracket, so this failure too passes through DB_EndUpdate.
  if (entry->record == nullptr) {
    status = NotFound(entry->type, entry->id);
  } else {
    uint8_t key[kRscKeySize];
    RSC_BuildKey(entry->type, entry->id, key);
    const int16_t data_file = EngineNumber(file, kRscDataFile);
    const uint32_t size = kRscRecordHeadSize + entry->length;
    const uint32_t position = CT_NewVarRecord(data_file, size);
    if (position == 0) {
      status = EngineFailure(CT_ErrorWord());
    } else {
      // The record is written before its key, so the index does not lead to unwritten data. When
      // either step fails, a duplicate key included, the new record's space is given back.
      uint16_t error = CT_WriteVarRecord(data_file, position, entry->record, size);
      if (error == 0) error = CT_AddKey(EngineNumber(file, kRscIndexFile), key, position);
      if (error != 0) {
        status = EngineFailure(error);
        (void)CT_FreeVarRecord(data_file, position);
      }
    }
  }
  (void)DB_EndUpdate(file);
  return status;
}

}  // namespace orv
