// Capturing what a function prints to a stream, for tests of dumps and
// reports.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace orv::test {

// Everything `write` printed to the stream it is given, as text.
std::string Captured(const std::function<void(std::FILE*)>& write);

}  // namespace orv::test
