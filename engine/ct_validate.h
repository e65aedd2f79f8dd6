// Checks of what the record engine reads from its files.
//
// Nothing read from a file may make the engine leave its buffers or loop:
// headers are checked when a file is opened and each time they are read
// again, every node when it is fetched (before any entry is touched), and
// every chain of sibling links while it is followed. A file that fails is
// damaged: the operation answers the read-failure error word (36) and the
// engine remembers the file (CT_DamagedFile). Conditions for which the
// engine has a fatal code of its own stop the process with that code, unless
// the caller asked for damage to be answered as an error (the database
// check, CT_SetFatalOnDamage).
#pragma once

#include <cstdint>

#include "engine/ct_internal.h"

namespace orv::ct {

// The header of a host file as read at opening: 0 or the open error, the
// checks in the order CT_OpenFile documents, then the file's geometry (20
// node too small, 45 key too short for duplicates, 13 fields that contradict
// each other, 21 fixed record length below 5, 23 members of a data file).
uint16_t CheckHostHeader(const CtFileHeader& h, uint16_t engine_node_size);

// Member k's header against its host: 0, or 43 version, 13 type or geometry,
// 23 member number or count, 40 node size, 14 update byte, 45 key length, 52
// key type, 20 node too small. An all-zero header (a member reserved but
// never defined) passes; IndexBlock refuses to use it.
uint16_t CheckMemberHeader(const CtFileHeader& host, const CtFileHeader& m, uint16_t k);

// Whether a header read again keeps the shape of the one in memory (a file's
// kind, sizes, key and geometry never change once it exists).
bool SameShape(const CtFileHeader& was, const CtFileHeader& now);

// Marks the block's file damaged and sets the read-failure error word.
uint16_t Damage(const CtFileBlock* block);
// A damage condition with a fatal code of its own: fatal, unless damage is
// answered as an error; then as Damage.
uint16_t DamageFatal(const CtFileBlock* block, int16_t code);

// Whether `position` can hold a node of the index's file: past the header
// area and wholly inside the logical end (read again once when it lies past
// the end known, as another process may have grown the file meanwhile).
bool NodePositionOk(CtFileBlock* index, uint32_t position);

// Checks a node just read into the buffer (its 14-byte header decoded):
// member byte (fatal 231), leaf flag, entry count within capacity, bytes
// used, links and children inside the file, entries in order. Sets the
// buffer's layout. Returns 0 or the error word.
uint16_t CheckNode(CtFileBlock* index, CtNodeBuffer* b);

// The number of nodes the index's file can hold: no chain of steps is longer.
uint32_t NodeLimit(const CtFileBlock* index);

// Counts the nodes one walk visits; a walk that visits more nodes than the
// file can hold has met a cycle.
struct StepCount {
  uint32_t steps = 0;
  // False (file damaged, error word set) once the walk is too long.
  bool Take(CtFileBlock* index);
};

// Fetches the right (or left) neighbour of `from`. The neighbour's upper
// bound must lie beyond (or before) that of `from`, so that no chain of
// sibling links closes into a cycle; null with the error word set otherwise.
CtNodeBuffer* FetchSibling(CtFileBlock* index, const CtNodeBuffer* from, uint32_t position,
                           bool rightwards, StepCount* count);

}  // namespace orv::ct
