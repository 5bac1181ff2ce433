#pragma once
// A stored message read back the way a mail reader reads it: Python's email parser (default
// policy) under Debian's own interpreter, through tests/support/read_mail.py. For tests.

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/Process.h"
#include "tests/TestFiles.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {

struct ReadMail {
  std::string Subject;
  std::string FromName;
  std::string FromAddress;
  std::string To;  // "name <address>" items joined by " | "
  std::string Cc;
  std::string ReplyTo;
  std::string Body;     // the text part's content, decoded
  std::string Failure;  // what went wrong when the parser could not read it
};

// The message of file as Python's email parser shows it.
inline ReadMail ReadMailAsAReader(const std::string& file) {
  TempFolder folder;
  const std::string output = folder / "read.txt";
  platform::os::Process reader(
      {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", folder / "errors.txt", "/usr/bin/python3",
       ZOLT_SOURCE_DIR "/tests/support/read_mail.py", file, output},
      folder.Path());
  ReadMail mail;
  if (!reader.Wait(std::chrono::seconds(60)) || reader.ExitCode() != 0) {
    mail.Failure = "read_mail.py failed: " + ReadFile(folder / "errors.txt");
    return mail;
  }
  std::istringstream text(ReadFile(output));
  for (std::string* field :
       {&mail.Subject, &mail.FromName, &mail.FromAddress, &mail.To, &mail.Cc, &mail.ReplyTo})
    std::getline(text, *field);
  mail.Body.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
  return mail;
}

}  // namespace zolt::testsupport
