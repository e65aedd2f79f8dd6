// Images of nodes that passed their check.
//
// Checking a node (ct_validate.h) costs a pass over all its entries; a node
// read again with exactly the bytes it had when it passed needs no second
// pass: the check depends on nothing else but the file's shape, fixed while
// the file is open, and its logical end, which a passed node's links stay
// inside as long as the end does not go back. So the last image of each
// node that passed is remembered, for the opening of the file it was read
// under, and a node read again is compared with it byte for byte. Whatever
// wrote the node since, this process or another, a byte that differs sends
// the node through the whole check again.
//
// The images live in a table of fixed size (a few MiB) indexed by the node's
// place; a node whose slot another took is simply checked again.
#pragma once

#include <cstdint>

#include "engine/ct_engine.h"

namespace orv::ct {

// Whether `bytes` (the node's size) are the image of node `position` of
// `index` that passed its check under the file's present opening.
bool IsCheckedNode(const CtFileBlock* index, uint32_t position, const uint8_t* bytes);
// Remembers `bytes` as the image of that node, which has just passed.
void RememberCheckedNode(const CtFileBlock* index, uint32_t position, const uint8_t* bytes);
// Forgets every image and frees the table.
void ForgetCheckedNodes();

}  // namespace orv::ct
