// Started by the spawn tests: writes its process id, the signal masks it
// started with and its arguments, one a line, to the file named by argument 1
// (through a temporary name, so the file appears complete), then ends.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string blocked = "?", ignored = "?";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(8);
    if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(8);
  }
  const std::string target = argv[1];
  const std::string temporary = target + ".part";
  {
    std::ofstream out(temporary);
    out << getpid() << '\n' << blocked << '\n' << ignored << '\n';
    for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
  }
  return std::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : 1;
}
