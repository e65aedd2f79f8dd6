// SHA-256 of a byte string or a file, for tests that compare contents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::test {

// Lower-case hex digest.
std::string Sha256(std::string_view bytes);
// Of a file's contents; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace orv::test
