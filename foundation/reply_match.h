// Matching a status chain against a result-class text.
//
// A result class (message resource type 10) is a text of code texts
// separated by blanks, such as "BS-6 BS-7". A chain is in the class when the
// code text of any of its statuses is one of the words.
#pragma once

#include "runtime/status.h"

namespace orv {

// Non-zero when the chain matches the class text. A null chain or text
// matches nothing. The flag is accepted for callers that pass it; 0 is the
// only value in use.
int RSC_MatchReply(const StatusObject* chain, const char* class_text, int flag);

}  // namespace orv
