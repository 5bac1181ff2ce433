#pragma once
// A fennix::TForm1 that runs whole exports in-process: sample listings in its %WINDIR%/TEMP/Fennix,
// a photo folder, a Fennix.ini built from sections, and the run's log and memo read back. Unless a
// test says otherwise the FTP servers are a loopback port where nothing listens.

#include <sstream>
#include <string>
#include <vector>

#include "platform/os/CodePage.h"
#include "tests/export/Form1TestSupport.h"
#include "tests/platform/ftp/LoopbackSockets.h"

namespace zolt::testsupport {

using Lines = std::vector<std::string>;

class ExportTest : public Form1Test {
 protected:
  // The log lines' date and time, from the pinned clock.
  static constexpr const char* kLinePrefix = "05/03/2024 09:07:02 - ";
  static constexpr const char* kDay = "20240305";
  static constexpr const char* kMinute = "202403050907";

  std::string PhotoFolder() const { return program_ / "photos"; }
  std::string WritePhoto(const std::string& name, const std::string& bytes = "JPEG") {
    return program_.Write("photos/" + name, bytes);
  }
  // The listing `xml`, written in `codePage` (UTF-8 when none).
  void WriteInput(const std::string& portal, const std::string& xml,
                  const char* codePage = nullptr) {
    windir_.Write("TEMP/Fennix/ExpDatas" + portal + ".xml",
                  codePage ? platform::os::FromUtf8(xml, codePage) : xml);
  }
  std::string WorkFile(const std::string& name) const { return windir_ / ("TEMP/Fennix/" + name); }

  // Fennix.ini: `sections`, then the photo folder, the photo address and both FTP servers at
  // `closedServer_` (the first of a key wins, so `sections` override these).
  void WriteSettings(const std::string& sections) {
    WriteIni(sections + "\n[Options]\nPathImages=" + PhotoFolder() +
             "\nURLImages=http://photos.example/pixtra\n"
             "[Pixtra]\nServeurFTP=" +
             closedServer_ +
             "\nUser=photos\nPassWord=pixSecret\n"
             "[PARUVENDU]\nServeurFTP=" +
             closedServer_ +
             "\nUser=pv\nPassWord=gwSecret\n"
             "[AUTOSCOUT24]\nServeurFTP=" +
             closedServer_ +
             "\nUser=as\nPassWord=gwSecret\n"
             "idClient=123456\n"
             "[SITAUTOPRO]\nServeurFTP=" +
             closedServer_ +
             "\nUser=sap\nPassWord=gwSecret\n"
             "FileResult=DEMO01.xml\nFileResultZip=DEMO01.zip\n" +
             sections);
  }

  // Starts the export `portal` as the command line does.
  fennix::TForm1& Run(const std::string& portal) {
    fennix::TForm1& form = MakeForm({portal});
    form.Create();
    return form;
  }

  // A form with its settings read for `exportName`, its run log started and its connection
  // edits filled, as an export has them when it checks photos and uploads.
  fennix::TForm1& Prepared(const std::string& exportName) {
    fennix::TForm1& form = MakeForm();
    form.StartExport("Foo");  // reads the ini file and the photo folder
    form.State.ExportName = exportName;
    form.Log("");
    form.FillConnectionEdits();
    return form;
  }

  // The run log's lines without their date and time.
  Lines LogLines(const std::string& exportName) const {
    Lines lines;
    std::istringstream log(platform::os::AnsiToUtf8(RunLog(exportName)));
    for (std::string line; std::getline(log, line, '\n');) {
      EXPECT_TRUE(line.ends_with('\r')) << line;
      line.pop_back();
      EXPECT_TRUE(line.starts_with(kLinePrefix)) << line;
      lines.push_back(line.substr(std::string(kLinePrefix).size()));
    }
    return lines;
  }
  // The memo's lines that came from the run log, without "-> " and the date and time.
  Lines MemoLogLines() const {
    Lines lines;
    const std::string prefix = std::string("-> ") + kLinePrefix;
    for (const std::string& line : form_->Memo.Lines())
      if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
    return lines;
  }
  bool MemoHas(const std::string& line) const {
    const Lines& lines = form_->Memo.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Ticks the timer until the window asks to close, at most `limit` times; the ticks counted.
  int TicksUntilClosed(int limit = 100) {
    for (int tick = 1; tick <= limit; ++tick) {
      form_->Timer1.Tick();
      if (form_->CloseRequested()) return tick;
    }
    return -1;
  }

  std::string closedServer_ = "127.0.0.1:" + std::to_string(testsupport::ClosedPort());
};

}  // namespace zolt::testsupport
