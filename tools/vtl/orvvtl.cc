// orvvtl: the operator of the virtual tape library (commands in
// vtl_command.cc). Failures are printed with their texts from the message
// file: $ORV_RESOURCE_DIR's, else the one of the installation holding the
// library, else the build's.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env_var.h"
#include "tools/common/tool_messages.h"
#include "tools/vtl/vtl_command.h"

namespace {

std::string MessageDirectory(const std::vector<std::string>& words) {
  if (auto value = orv::platform::GetEnvironment("ORV_RESOURCE_DIR"); value && !value->empty()) {
    return *value;
  }
  std::error_code error;
  std::filesystem::path library =
      std::filesystem::absolute(orv::tools::VtlCommandDirectory(words), error).lexically_normal();
  if (!library.has_filename()) library = library.parent_path();  // "vtl/"
  const std::filesystem::path installation = library.parent_path();
  if (std::filesystem::exists(installation / "KSTRNDX.RSF", error)) return installation.string();
  return ORV_DEFAULT_RESOURCE_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  orv::tools::ToolMessages messages(MessageDirectory(words));
  return orv::tools::RunVtlCommand(words);
}
