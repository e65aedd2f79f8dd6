// For the windowed tests' fixtures: a member that makes the process's
// application object before the members declared after it need one.
#pragma once

#include "platform/gui/win_app.h"

namespace orv::test {

struct QtReady {
  QtReady() { gui::EnsureTestApplication(); }
};

}  // namespace orv::test
