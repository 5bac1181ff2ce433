#pragma once
// The export tool's main form: the connection settings of the photo site and of the portal's
// gateway, the portal chooser and start button, the step and progress labels, the state memo and
// the one-second timer that closes the window 30 ticks after a run has finished. A run reads
// Fennix.ini beside the program, writes the run log %WINDIR%/TEMP/ZozavuZurudu<EXPORT>.log and
// hands over to the export of the chosen portal.
//
// An export is a member function of TForm1 (ParuVendu.cpp, AutoScout24.cpp, SitAutoPro.cpp).
// It reaches the ini file through ReadSetting, the folders through WorkFolder and WindowsPath,
// the run log through Log, the operator through Memo, Label1 and Label2, keeps its counters in
// State and sets State.Finished as its last step. Any exception it raises ends the run: the
// message goes to the error box and the window stays open.
//
// The form runs on one thread, like every form.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/forms/Form.h"
#include "platform/forms/IniFile.h"
#include "platform/ftp/FtpClient.h"
#include "platform/os/Clock.h"

namespace fennix {

// What the program takes from its process: arguments, its folder, %WINDIR% and the clock.
// Tests build their own.
struct TProgramEnvironment {
  std::vector<std::string> Arguments;  // the command line after the program's name
  std::string ProgramFolder;           // ends with '/'
  std::string Windir;                  // the value of %WINDIR% (empty when unset)
  const platform::os::Clock* Clock = &platform::os::SystemClock();

  // The running process's environment.
  static TProgramEnvironment OfProcess(int argc, char** argv);
};

// The state of one run of the program, reset as each member says.
struct TRunState {
  std::string IniFileName;  // the program's folder followed by Fennix.ini
  std::unique_ptr<platform::forms::TIniFile> IniFile;  // opened by each start of an export
  std::string ExportName;      // PARUVENDU, AUTOSCOUT24, SITAUTOPRO or empty
  std::string PathImages;      // the local photo folder, '/'-separated
  std::string URLImages;       // the public address of the photos on the photo site
  bool TestFTPPixtra = false;  // check the photos on the photo site
  int32_t PhotoNumber = 0;     // photo records handled; reset by each export
  int32_t UploadCount = 0;     // photos missing on the photo site; reset by each export
  int32_t VehicleCount = 0;    // vehicle records handled; reset by each export
  int32_t TransferTotal = 0;   // bytes of the gateway upload
  int32_t LastPercentage = 0;  // progress last shown; never reset
  std::string TempFolder, ClientNumber, ArchiveName;  // AutoScout24 only
  bool Finished = false;                              // set by an export as its last step
  int32_t TickCount = 0;                              // timer ticks since Finished was set
};

class TForm1 : public platform::forms::TForm {
 public:
  explicit TForm1(TProgramEnvironment environment);

  // Photo-site connection.
  platform::forms::TGroupBox GroupBox1;
  platform::forms::TLabel Label3, Label4, Label5, Label6;
  platform::forms::TEdit paramServeurPixtra, paramUserPixtra, paramPasswordPixtra,
      paramRepertPixtra;
  // Gateway connection.
  platform::forms::TGroupBox BoxServer;
  platform::forms::TLabel lbServer, LbUser, LbPassword, Label7;
  platform::forms::TEdit paramServeur, paramUser, paramPassword, paramRepert;
  // Choice of the export.
  platform::forms::TComboBox CBExport;
  platform::forms::TButton Button1;
  // Current step and FTP progress.
  platform::forms::TLabel Label1, Label2;
  // State lines.
  platform::forms::TGroupBox BoxMemo;
  platform::forms::TMemo Memo;
  platform::forms::TTimer Timer1;
  // The photo site (replies awaited at most 7 s) and the portal's gateway (no limit of its
  // own). Their status texts go to the memo; the transfer progress of IdFTP2 is the gateway
  // upload's to show.
  platform::ftp::FtpClient IdFTP1, IdFTP2;

  TRunState State;

  // The create handler: starts the export named by the only argument, else shows the syntax.
  void FormCreate();
  // Starts the export chosen in CBExport, if any.
  void Button1Click();
  // One run: reads the ini file, sets the captions, starts the run log and the export named by
  // `option` (in any case); any other option runs nothing.
  void StartExport(std::string option);
  // Appends `message` to the run log and the memo with the date and time; an empty message
  // starts the run log anew. Throws zolt::EInOutError when the log cannot be written.
  void Log(const std::string& message);
  // One tick: counts the ticks after a finished run and closes the window on the 30th.
  void Timer1Timer();
  // Status texts of the photo-site (IdFTP1) and gateway (IdFTP2) FTP clients.
  void IdFTP1Status(const std::string& status);
  void IdFTP2Status(const std::string& status);

  // `text` without every word `name` followed by a blank, letters compared without regard to
  // case, then without `name` spelt with 'e' for 'é'. An empty name changes nothing.
  static std::string StripModelName(const std::string& text, const std::string& name);

  // The exports, one per portal.
  void ExportParuVendu();
  void ExportAutoScout24();
  void ExportSitAutoPro();

  // The ini value of `key` in `section`, or the key's default when the file or key is missing.
  std::string ReadSetting(std::string_view section, std::string_view key) const;
  // The same for a value that is a path: its '\' become '/'.
  std::string ReadSettingPath(std::string_view section, std::string_view key) const;
  // Fills the photo-site edits from section Pixtra and the gateway edits from the export's
  // section, and sets State.TestFTPPixtra from that section.
  void FillConnectionEdits();

  // %WINDIR% followed by `relative` (which starts with '/'), its existing spelling found without
  // regard to case.
  std::string WindowsPath(std::string_view relative) const;
  // The work folder %WINDIR%/TEMP/Fennix, holding the input documents and the outputs.
  std::string WorkFolder() const { return WindowsPath("/TEMP/Fennix"); }
  // The run log of the current export name.
  std::string RunLogName() const;

  const platform::os::Clock& Clock() const { return *environment_.Clock; }

  // The window waits for its operator unless a run has finished.
  bool WaitsForOperator() const override { return !State.Finished; }
  // 1 when the last run failed and none finished since, else 0.
  int ExitStatus() const override;

 private:
  TProgramEnvironment environment_;
  bool runFailed_ = false;
};

}  // namespace fennix
