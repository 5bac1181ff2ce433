#include "platform/os/Process.h"

#include <filesystem>
#include <system_error>

#include "platform/automation/Exceptions.h"

namespace platform::os {

std::string ProgramFileName() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw zolt::EInOutError("Cannot read the program's file name: " + error.message());
  return self.string();
}

std::string ProgramFolder() {
  const std::string file = ProgramFileName();
  return file.substr(0, file.rfind('/') + 1);
}

}  // namespace platform::os
