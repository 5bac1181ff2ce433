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
// message goes to the error box (without the FTP passwords) and the window stays open. The
// photo checks and uploads (Photos.cpp), the FTP transfers (FtpTransfers.cpp) and the listing
// steps that two exports share (ListingSteps.cpp) are members too.
//
// The form runs on one thread, like every form.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "export/PhotoFolder.h"
#include "export/RunLog.h"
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
  TPhotoFolder PhotoFolder;    // the folder of PathImages, set with it
  std::string URLImages;       // the public address of the photos on the photo site
  bool TestFTPPixtra = false;  // check the photos on the photo site
  int32_t PhotoNumber = 0;     // photo records handled; reset by each export
  int32_t UploadCount = 0;     // photos missing on the photo site; reset by each export
  int32_t VehicleCount = 0;    // vehicle records handled; reset by each export
  int64_t TransferTotal = 0;   // bytes of the gateway upload
  int64_t LastPercentage = 0;  // progress last shown; never reset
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
  // starts the run log anew. Throws zolt::EInOutError when the log cannot be written. The log's
  // path is resolved once per run and export name, and its file kept open until the run ends.
  void Log(const std::string& message);
  void Log(std::string&& message);
  // Logs "Result : " followed by the document's XML text `text`, whose buffer the memo takes.
  void LogResult(std::string&& text);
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
  // Copies an export's written file `from` to `to` (replacing it), its second file of the same
  // bytes. Throws zolt::EInOutError naming `caller`, `to` and the system's reason.
  static void CopyResultFile(const std::string& from, const std::string& to,
                             std::string_view caller);

  // Photos. Photo names are file names in the photo folder (PathImages); a name that is not a
  // plain file name (ExportText::IsPlainFileName) counts as missing everywhere and never
  // reaches the photo site.

  // Whether the photo site holds `name` in its photo folder: true at once while the photo-site
  // check is off; false when the site cannot be reached, logged in to or its folder entered.
  // A listing that fails otherwise (lost connection, error reply) throws: the run ends.
  bool RemotePhotoExists(const std::string& name);
  // Stores the local file `path` on the photo site as `remoteName` (the name as the listing
  // spells it, which the photo's public address uses). False when the site cannot be reached or
  // the store fails; a failed store leaves nothing under the name (StoreWhole).
  bool UploadPhoto(const std::string& path, const std::string& remoteName);
  // Checks the photo `name` and then its thumbnail (".jpg" as "m.jpg") in the photo folder and
  // on the photo site: logs "Pb Existence" for a file found nowhere, uploads a file that only
  // the photo folder holds (counted in State.UploadCount once it is stored).
  void ProcessPhoto(const std::string& name);
  // The photo links of the listing `root`, in document order: each is counted, gives its photo's
  // address to the first empty slot `slotPrefix`1..6 of the first vehicle record of `vehicles`
  // whose `idField` has the link's idNVO as its numeric value, and has its photo processed.
  void PlacePhotoLinks(zolt::IXMLCursor& root, zolt::IXMLCursor& vehicles, std::string_view idField,
                       std::string_view slotPrefix);
  // Removes the first LiensImagesS, LiensEquipementsS and Aliases elements of the listing, with
  // their log lines.
  void RemoveProducerLists(zolt::IXMLCursor& root);

  // The gateway. Stores `fileName` on the portal's gateway under its file name and returns the
  // status text that the final log line starts with; a failure is told by the text and by the
  // program's exit status (ExitStatus). Like a photo upload, a failed one leaves the file that
  // the gateway held before as it was, unless the server refuses to rename (StoreWhole).
  std::string UploadToGateway(const std::string& fileName);
  // Progress of the gateway upload: the expected size, then the bytes sent so far, shown in
  // Label2 as a whole percentage whenever it changes.
  void IdFTP2WorkBegin(int64_t expectedBytes);
  void IdFTP2Work(int64_t bytesDone);

  // ParuVendu. The labels of the equipment abbreviations, by abbreviation.
  using TEquipmentLabels = std::unordered_map<std::string, std::string>;
  // An equipment list such as ";ABS;CLIM;" as its labels joined by ", ": each abbreviation
  // enclosed in semicolons is replaced by the label of its upper-cased form (empty when it has
  // none), then one leading and one trailing semicolon go and the others become ", ".
  static std::string ExpandEquipment(const std::string& text, const TEquipmentLabels& labels);

  // AutoScout24. Appends `value` and a semicolon to `line`. The format knows no quoting: a ';',
  // CR or LF inside the value is written as a blank.
  static void AddCSVField(std::string& line, std::string_view value);
  // Copies the `number`-th photo `reference` of vehicle `vehicleId` into the
  // temporary folder as vehicleId_number.jpg and reports what the photo site lacks of it and of
  // its thumbnail (nothing is uploaded: the photos travel in the archive).
  void CopyExportPhoto(int32_t number, const std::string& reference, const std::string& vehicleId);
  // The part of `reference` after its last '/' or ':' (all of it when there is neither).
  static std::string URLFileName(const std::string& reference);
  // Deletes `folder` with everything in it. Throws, deleting nothing, unless `folder` is a real
  // sub-folder of %WINDIR% that holds neither the work folder nor %WINDIR% itself.
  void DeleteDirectory(const std::string& folder);

  // The ini value of `key` in `section`, or the key's default when the file or key is missing.
  std::string ReadSetting(std::string_view section, std::string_view key) const;
  // The same for a value that is a path: its '\' become '/'.
  std::string ReadSettingPath(std::string_view section, std::string_view key) const;
  // The same for a value that names a file in a folder of the export. Throws unless it is a
  // plain file name (ExportText::IsPlainFileName).
  std::string ReadFileNameSetting(std::string_view section, std::string_view key) const;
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
  // The input document of `portal` in the work folder: ExpDatas<portal>.xml.
  std::string InputDocument(std::string_view portal) const;

  const platform::os::Clock& Clock() const { return *environment_.Clock; }

  // The window waits for its operator unless a run has finished.
  bool WaitsForOperator() const override { return !State.Finished; }
  // 1 when the last run failed and none finished since, or when the gateway upload of the last
  // run failed; else 0.
  int ExitStatus() const override;

 private:
  // Logs "Pb Existence" or uploads the file `name` as ProcessPhoto describes.
  void CheckPhoto(const std::string& name);
  // `text` with the FTP passwords of the connection edits as "...".
  std::string WithoutPasswords(std::string text) const;
  // RunLogName, resolved again only when the export name has changed since the last time.
  const std::string& ResolvedRunLogName();

  // FTP (FtpTransfers.cpp). `client` is IdFTP1 or IdFTP2, connected with its own edits.
  // Connects `client`; a folder the server refuses leaves it unconnected. Throws as Connect and
  // ChangeDir do.
  void ConnectClient(platform::ftp::FtpClient& client);
  // Connects `client` when it is not connected; false when that fails.
  bool EnsureConnected(platform::ftp::FtpClient& client);
  // Whether the server of `client`'s connection refused to rename, so that it gets its files
  // under their names directly.
  bool& StoresDirectly(const platform::ftp::FtpClient& client);
  // Stores the local file `path` as `remoteName` in the current folder of the connected
  // `client`: under the name followed by ".part", renamed once the server confirmed the
  // transfer. A failed transfer deletes the partial file and throws, leaving the earlier file
  // of that name as it was; a server that refuses the rename gets the file directly under its
  // name (traced in the memo once per connection).
  void StoreWhole(platform::ftp::FtpClient& client, const std::string& path,
                  const std::string& remoteName);
  // Deletes the partial file that the store ended by `failure` left, reconnecting when the
  // connection was lost (but not to a server that stopped answering); a file that stays is
  // traced in the memo.
  void RemovePartial(platform::ftp::FtpClient& client, const std::string& partialName,
                     const platform::ftp::EFtpError& failure);
  // A line about the FTP transfers in the memo, without passwords.
  void TraceTransfer(const std::string& text);

  TProgramEnvironment environment_;
  TRunLog runLog_;
  TLogStamp logStamp_;
  TAnsiText ansiText_;
  std::string runLogExport_;    // the export name that runLogName_ was resolved for
  std::string runLogName_;      // empty until resolved
  std::string madeTempFolder_;  // the AutoScout24 temporary folder, once CopyExportPhoto made it
  bool runFailed_ = false;
  bool gatewayFailed_ = false;  // the last run's gateway upload failed
  bool photoSiteStoresDirectly_ = false, gatewayStoresDirectly_ = false;  // see StoresDirectly
};

}  // namespace fennix
