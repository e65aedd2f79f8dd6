// The record engine: engine tables, engine files and their headers.
//
// The engine keeps files addressed by small process-wide numbers (file
// numbers) and offers fixed-length data files, variable-length data files and
// B-tree index files with up to 31 member indexes in one file (see
// ct_btree.h and ct_data_files.h). Every change is written to the file before
// the operation returns. A file opened shared (the normal mode of the
// databases) is read afresh by every operation, the header once per call and
// every node it visits, so that readers in other processes see what the last
// writer wrote. A file opened so that no one else may write it (the update
// bracket) keeps the bytes it read until its handle closes (ct_cache.h).
// Every change is a group of writes that a killed writer leaves undone and
// that a reader in another process meets whole or not at all (ct_journal.h).
//
// Operations that return a number report failure through the error word
// (CT_ErrorWord()), which every public operation clears on entry. Operations
// returning a position return 0 on failure. Inconsistencies the engine cannot
// survive are fatal: the fatal hook is called once with the code and the
// process then ends with that code as its (non-zero) exit code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ct_file_header.h"
#include "platform/engine_file.h"

namespace orv {

// Engine error numbers (the error word). The database layer reports them as
// the status CT-n.
enum CtError : uint16_t {
  kCtOk = 0,
  kCtKeyExists = 2,
  kCtKeyOtherPosition = 3,
  kCtKeyNotFound = 4,
  kCtDeleteNeedsPosition = 5,
  kCtNoMemory = 10,
  kCtBadInitArgs = 11,
  kCtOpenFailed = 12,
  kCtBadFileType = 13,
  kCtNotClosedProperly = 14,
  kCtUpdateByteC = 15,
  kCtIndexCreateFailed = 16,
  kCtDataCreateFailed = 17,
  kCtIndexExists = 18,
  kCtDataExists = 19,
  kCtNodeTooSmall = 20,
  kCtRecordTooShort = 21,
  kCtFileNumberRange = 22,
  kCtBadMember = 23,
  kCtCloseFailed = 24,
  kCtNotOpen = 26,
  kCtZeroKeyPosition = 28,
  kCtZeroPosition = 29,
  kCtBeyondEnd = 30,
  kCtChainDamaged = 31,
  kCtAlreadyDeleted = 32,
  kCtNoBuffer = 33,
  kCtWalkInconsistent = 34,
  kCtSeekFailed = 35,
  kCtReadFailed = 36,
  kCtWriteFailed = 37,
  kCtReopenFailed = 38,
  kCtPositionOverflow = 39,
  kCtNodeSizeTooLarge = 40,
  kCtBadVersion = 43,
  kCtKeyTooLong = 45,
  kCtInUse = 46,
  kCtWrongFileType = 48,
  kCtGrowReopenFailed = 49,
  kCtBadKeyType = 52,
  kCtBadBlockMarker = 123,
  kCtAlreadyInitialised = 125,
  kCtVarTooLong = 140,
  kCtFreeEntryRemoveFailed = 146,
  kCtFreeBlockNotFree = 147,
  kCtRecordTooLong = 148,
  kCtBufferTooSmall = 153,
  kCtNotRecordBlock = 158,
  kCtVarZeroPosition = 159,
  kCtVarZeroLength = 160,
  kCtJournalDamaged = 161,  // a dead writer's undo journal is missing or not whole
  kCtBadRecordBoundary = 199,
};

// Fatal codes given to the fatal hook.
enum CtFatal : int16_t {
  kCtFatalChangedOnClose = 206,
  kCtFatalSearchBounds = 207,
  kCtFatalChangedOnFetch = 208,
  kCtFatalChildOfLeaf = 209,
  kCtFatalKeyType = 210,
  kCtFatalNegativeCountWalk = 211,
  kCtFatalNoFirstChild = 212,
  kCtFatalNoLastChild = 213,
  kCtFatalDescentNoEntry = 214,
  kCtFatalDescentNoNode = 215,
  kCtFatalNegativeCountWrite = 216,
  kCtFatalInsertNoEntry = 218,
  kCtFatalInsertNoNode = 219,
  kCtFatalDeleteNoEntry = 220,
  kCtFatalDeleteNoNode = 221,
  kCtFatalBlockState = 222,
  kCtFatalMemberOnWrite = 230,
  kCtFatalMemberOnRead = 231,
  kCtFatalInsertPoint = 235,
  kCtFatalZeroNode = 237,
};

inline constexpr uint32_t kCtMaxFileName = 131;
inline constexpr int kCtMaxOpenHandles = 20;  // non-permanent handles open at once

// File block states.
inline constexpr char kCtFree = 'n';
inline constexpr char kCtOpen = 'y';
inline constexpr char kCtVirtuallyClosed = 'v';
inline constexpr char kCtMemberReserved = 'm';

// One per file number.
struct CtFileBlock {
  CtFileHeader header;
  char name[kCtMaxFileName + 1];  // host only
  platform::EngineHandle handle;  // kNoEngineHandle for members and closed files
  int16_t file_number;
  int16_t host_number;            // the host's number (own number for a host)
  uint16_t stamp;                 // 0 = never used
  uint32_t scan_node;             // scan position: leaf node of the last key found
  uint16_t scan_entry;            //   and its entry number
  char state;                     // kCtFree, kCtOpen, kCtVirtuallyClosed, kCtMemberReserved
  bool cached;                    // host: no one else can write it while its handle is open
  uint32_t opening;               // host: number of this opening of its handle (0 when none)
  uint8_t scan_key[kCtMaxKeyLength];  // the key value at the scan position
  // Record positions of the entries just after and just before the scan
  // position in its leaf as last read (0: none in that leaf): where a walk
  // goes next, so that its record can be fetched into the caches meanwhile.
  uint32_t scan_after;
  uint32_t scan_before;
};

using CtFatalHook = void (*)(int16_t code);
// Runs the system's exit handlers and process-end steps on a fatal stop.
using CtProcessEndHook = void (*)();

// A buffer that holds any key of the engine: 64 bytes and a 4-byte position.
inline constexpr uint16_t kCtKeyBufferSize = kCtMaxKeyLength + 4;

// Tables and process-wide state.
uint16_t CT_Init(int16_t buffers, int16_t files, int16_t sectors);
void CT_ReleaseTables();
void CT_SetFatalHook(CtFatalHook hook);
bool CT_InFatalHook();
// A fatal stop calls the fatal hook, then this hook (the exit handlers), and
// then ends the process at once with the fatal code (no static destructors
// run while other threads may still work).
void CT_SetProcessEndHook(CtProcessEndHook hook);
// Whether damage found in a file with a fatal code of its own stops the
// process (the default) or is answered with the read-failure error word, as
// the database check needs to go on. Returns the previous setting.
bool CT_SetFatalOnDamage(bool fatal);
// The host file number of the last file whose contents were refused as
// damaged (-1 when none since the last clear).
int16_t CT_DamagedFile();
void CT_ClearDamagedFile();
// The name of the file in which a fatal stop met damage, for the fatal hook
// to report (null when the stop was not met in a file's contents).
const char* CT_FatalFileName();
// Calls the fatal hook once and ends the process with the code (never 0).
[[noreturn]] void CT_Fatal(int16_t code);
uint16_t CT_ErrorWord();
// The system error number (system numbering) of the last failed open or
// create, kept for callers that report error 12 or 16.
uint32_t CT_LastSystemErrno();
// When the last operation failed because the undo journal of a file could
// be neither opened nor made: true, with the journal's name and the
// system's error number of its opening.
bool CT_JournalFailure(const char** file_name, uint32_t* system_errno);
// When the last operation failed because a file's bytes could not be
// written (a full disk): true, with the file's name and the system's error
// number of the write.
bool CT_WriteFailure(const char** file_name, uint32_t* system_errno);
// Whether the last failed open was refused by another open's sharing (a
// passing conflict worth waiting on) rather than by the file's permissions.
bool CT_LastOpenShareConflict();
// The engine's node size (sectors x 128), 0 before CT_Init.
uint16_t CT_NodeSize();

// Files.
uint16_t CT_CreateDataFile(int16_t file, const char* name, uint16_t record_length,
                           uint16_t extension_size, uint16_t mode);
uint16_t CT_CreateIndexFile(int16_t file, const char* name, uint16_t key_length,
                            uint8_t key_type, uint8_t duplicates, uint16_t members,
                            uint16_t extension_size, uint16_t mode);
uint16_t CT_AddIndexMember(int16_t host, uint16_t key_length, uint8_t key_type,
                           uint8_t duplicates, uint16_t member);
uint16_t CT_OpenFile(int16_t file, const char* name, uint16_t mode);
uint16_t CT_CloseFile(int16_t file);
uint16_t CT_CloseFileNoFlush(int16_t file);
void CT_CloseAll();
CtFileBlock* CT_GetFile(int16_t file);

// Low-level access shared by the file kinds.
uint16_t CT_ReadHeader(CtFileBlock* block);
uint16_t CT_WriteHeader(CtFileBlock* block);
// direction 0 reads, 1 writes; length 0 means the record length.
uint16_t CT_ReadWriteAt(int direction, CtFileBlock* block, uint32_t position, void* buffer,
                        uint32_t length);
uint32_t CT_ExtendFile(CtFileBlock* block, uint32_t bytes);
// The most bytes a file can hold past the larger of its header's ends: one
// growth refused part-way (its extension size and its largest unit: a
// slot, a node, or a block of a variable-length file). A file holding more
// is damaged: no header it ever had reached those bytes.
uint64_t CT_MostBytesPastEnds(const CtFileHeader& header);
// Cuts the file back to the larger of its header's ends when it holds bytes
// past them (*cut tells whether it did), as one group of writes. Bytes it
// held before the group, which the group keeps for an undo, are cut only
// up to CT_MostBytesPastEnds: more are left as they are, unread.
uint16_t CT_CutPastEnds(CtFileBlock* block, bool* cut);

// Joins the engine operations on one file between the two calls into one
// group of writes, which a process killed part-way leaves undone as a
// whole and a reader in another process meets whole or not at all (every
// operation is such a group of its own; groups nest). Returns the error
// word; only a successful begin is ended.
// Every file's groups keep the old bytes they change in a journal beside
// it, named as the file followed by this suffix; it goes with its file.
inline constexpr const char* kCtUndoJournalSuffix = "~U";
uint16_t CT_BeginWriteGroup(int16_t file);
void CT_EndWriteGroup(int16_t file);

// Joins the groups of several files (`files`, the first leading; members of
// one host count once) until the matching end, so that a process killed
// part-way leaves the changes of all of them undone, or, once the leader's
// group has committed, all of them standing: the next opening for writing
// of any of the files sees to it. A joint begun inside another only nests.
// Returns the error word; only a successful begin is ended.
uint16_t CT_BeginJointGroup(const int16_t* files, size_t count);
void CT_EndJointGroup();

// An empty step for places that need a function.
inline int CT_ReturnZero(...) { return 0; }

}  // namespace orv
