/*
 * Drives the export tool's window: it lays out the controls, connects the handlers, runs the
 * chosen export and logs the run. Whether a run begins from the command line or the start button,
 * it goes through StartExport, which opens the ini file, finds the option in a table of member
 * functions and calls the match. Settings fall back to built-in defaults, and a run's connection
 * settings are copied into the edits, whose password texts are later masked in status lines and
 * error messages. State.ExportName must be set before the run log is restarted or an export's
 * section is read, because both the log's name and the section depend on it.
 */
#include "export/UnitFennix.h"

#include <algorithm>
#include <filesystem>

#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
#include "export/ExportText.h"
#include "platform/automation/Exceptions.h"
#include "platform/os/CodePage.h"
#include "platform/os/Environment.h"
#include "platform/os/FileNames.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"
#include "platform/os/RegionalSettings.h"
#include "platform/os/SystemError.h"
#include "platform/os/Unicode.h"

namespace fennix {
namespace {

using platform::forms::TBounds;

constexpr int kTicksBeforeClosing = 30;
constexpr unsigned kTimerIntervalMs = 1000;
constexpr int kPhotoSiteReadTimeoutMs = 7000;

// The exports, by the upper-cased option that names them.
struct ExportEntry {
  std::string_view Name;
  void (TForm1::*Run)();
};
// StartExport compares these names exactly with the upper-cased option, so a new entry must be
// upper case, and its text in CBExport must upper-case to the same name, as "ParuVendu" does to
// PARUVENDU.
constexpr ExportEntry kExports[] = {
    {"PARUVENDU", &TForm1::ExportParuVendu},
    {"AUTOSCOUT24", &TForm1::ExportAutoScout24},
    {"SITAUTOPRO", &TForm1::ExportSitAutoPro},
};

// The ini keys whose default is not empty; an empty section stands for every export section.
// The other defaults belong to one installation and are left for the operator to fill in.
struct SettingDefault {
  std::string_view Section, Key, Value;
};
constexpr SettingDefault kSettingDefaults[] = {
    {"Pixtra", "PathFTP", "www/pixtra"},
    {"", "TestFTPPixtra", "0"},
    {"PARUVENDU", "FlgInfoEquip", "0"},
    {"AUTOSCOUT24", "PathTemp", "\\Temp\\AS24"},
};

// The first matching row wins. For example, section PARUVENDU with key TestFTPPixtra matches the
// row with the empty section and gives "0", while section Pixtra with that key matches no row and
// gives an empty text. The returned view refers to a string literal, so it stays valid.
std::string_view DefaultOf(std::string_view section, std::string_view key) {
  const bool exportSection =
      std::any_of(std::begin(kExports), std::end(kExports),
                  [&](const ExportEntry& e) { return platform::os::UpperCase(section) == e.Name; });
  for (const SettingDefault& d : kSettingDefaults) {
    const bool sectionMatches =
        d.Section.empty() ? exportSection : platform::os::SameLocale(d.Section, section, true);
    if (sectionMatches && platform::os::SameLocale(d.Key, key, true)) return d.Value;
  }
  return {};
}

TBounds Box(int top) { return {8, top, 504, 128}; }
// Rows are placed relative to their group box. Row 3 starts at 24 + 26 * 3 = 102 and ends at 124,
// just inside the box's height of 128, so a fifth row would need a taller box.
TBounds LabelRow(int row) { return {12, 24 + 26 * row, 104, 22}; }
TBounds EditRow(int row) { return {120, 24 + 26 * row, 372, 22}; }

}  // namespace

TProgramEnvironment TProgramEnvironment::OfProcess(int argc, char** argv) {
  TProgramEnvironment environment;
  for (int i = 1; i < argc; ++i) environment.Arguments.emplace_back(argv[i]);
  environment.ProgramFolder = platform::os::ProgramFolder();
  environment.Windir = platform::os::GetEnvironmentVariable("Windir");
  return environment;
}

// Members are built in the order of their declaration, whatever the order here, so a group box
// must stay declared before the controls that take its address as their parent.
TForm1::TForm1(TProgramEnvironment environment)
    : TForm("Form1", {0, 0, 520, 580}, "Fennix"),
      GroupBox1(*this, nullptr, "GroupBox1", Box(8), "Connexion Serveur Pixtra : "),
      Label3(*this, &GroupBox1, "Label3", LabelRow(0), "Serveur FTP :"),
      Label4(*this, &GroupBox1, "Label4", LabelRow(1), "Utilisateur :"),
      Label5(*this, &GroupBox1, "Label5", LabelRow(2), "Mot de passe : "),
      Label6(*this, &GroupBox1, "Label6", LabelRow(3), "Répertoire : "),
      paramServeurPixtra(*this, &GroupBox1, "paramServeurPixtra", EditRow(0)),
      paramUserPixtra(*this, &GroupBox1, "paramUserPixtra", EditRow(1)),
      paramPasswordPixtra(*this, &GroupBox1, "paramPasswordPixtra", EditRow(2), '*'),
      paramRepertPixtra(*this, &GroupBox1, "paramRepertPixtra", EditRow(3)),
      BoxServer(*this, nullptr, "BoxServer", Box(144), "Connexion Serveur xxx : "),
      lbServer(*this, &BoxServer, "lbServer", LabelRow(0), "Serveur FTP :"),
      LbUser(*this, &BoxServer, "LbUser", LabelRow(1), "Utilisateur :"),
      LbPassword(*this, &BoxServer, "LbPassword", LabelRow(2), "Mot de passe : "),
      Label7(*this, &BoxServer, "Label7", LabelRow(3), "Répertoire :"),
      paramServeur(*this, &BoxServer, "paramServeur", EditRow(0)),
      paramUser(*this, &BoxServer, "paramUser", EditRow(1)),
      paramPassword(*this, &BoxServer, "paramPassword", EditRow(2), '*'),
      paramRepert(*this, &BoxServer, "paramRepert", EditRow(3)),
      CBExport(*this, nullptr, "CBExport", {8, 282, 200, 24},
               {"ParuVendu", "AutoScout24", "SitAutoPro"}),
      Button1(*this, nullptr, "Button1", {216, 282, 100, 24}, "Démarrer"),
      Label1(*this, nullptr, "Label1", {8, 314, 504, 20}, ""),
      Label2(*this, nullptr, "Label2", {8, 336, 504, 20}, ""),
      BoxMemo(*this, nullptr, "BoxMemo", {8, 362, 504, 210}, "Etat : "),
      Memo(*this, &BoxMemo, "Memo", {8, 20, 488, 182}),
      Timer1(*this, "Timer1", kTimerIntervalMs),
      environment_(std::move(environment)) {
  paramRepertPixtra.SetText("www/pixtra");
  // The handlers capture this form's address, so the form must stay at the same place while they
  // can be called.
  OnCreate = [this] { FormCreate(); };
  Button1.OnClick = [this] { Button1Click(); };
  Timer1.OnTimer = [this] { Timer1Timer(); };
  IdFTP1.SetReadTimeout(kPhotoSiteReadTimeoutMs);
  IdFTP1.SetOnStatus([this](const std::string& text) { IdFTP1Status(text); });
  IdFTP2.SetReadTimeout(0);
  IdFTP2.SetOnStatus([this](const std::string& text) { IdFTP2Status(text); });
  IdFTP2.SetOnWorkBegin([this](int64_t expected) { IdFTP2WorkBegin(expected); });
  IdFTP2.SetOnWork([this](int64_t done) { IdFTP2Work(done); });
}

// No argument or several show the syntax line. A single unknown option still goes to StartExport,
// which runs nothing and leaves the chooser visible.
void TForm1::FormCreate() {
  if (environment_.Arguments.size() == 1)
    StartExport(environment_.Arguments.front());
  else
    Memo.AddLine("Syntax : Fennix \"option\"");
}

void TForm1::Button1Click() {
  if (!CBExport.Text().empty()) StartExport(CBExport.Text());
}

void TForm1::StartExport(std::string option) {
  runFailed_ = false;
  gatewayFailed_ = false;
  // Each run resolves the log's path anew and leaves no log file open behind it.
  struct RunLogCloser {
    TForm1& form;
    ~RunLogCloser() { form.runLog_.Close(); }
  } closer{*this};
  runLog_.Close();
  // Without this, running the same export twice would keep the earlier path, since
  // ResolvedRunLogName otherwise looks only for a changed export name.
  runLogName_.clear();
  try {
    option = ExportText::AsciiUpperCase(std::move(option));
    // Until an export is chosen the name is empty, so a message about a missing ini file goes to
    // the log without an export suffix, not to the previous export's log.
    State.ExportName.clear();
    State.IniFileName = platform::os::ResolvePathCase(environment_.ProgramFolder + "Fennix.ini");
    if (!std::filesystem::exists(State.IniFileName))
      Log("Fichier INI non trouvé : " + State.IniFileName);
    State.IniFile = std::make_unique<platform::forms::TIniFile>(State.IniFileName);
    State.PathImages = ReadSettingPath("Options", "PathImages");
    State.PhotoFolder = TPhotoFolder(State.PathImages);
    State.URLImages = ReadSetting("Options", "URLImages");

    const ExportEntry* chosen = nullptr;
    for (const ExportEntry& entry : kExports)
      if (option == entry.Name) chosen = &entry;
    if (chosen) State.ExportName = option;

    Button1.SetVisible(State.ExportName.empty());
    CBExport.SetVisible(State.ExportName.empty());
    SetCaption("Export des données pour " + option);
    BoxServer.SetCaption("Connexion FTP pour " + option + " : ");

    if (chosen) {
      // The empty message starts the log anew. It must follow the assignment of State.ExportName,
      // so that the chosen export's own log is the one restarted.
      Log("");
      (this->*chosen->Run)();
    }
  } catch (const zolt::Exception& e) {
    runFailed_ = true;
    // Whatever a failing layer put into its message, the error box never shows a password.
    std::string message = WithoutPasswords(e.Message());
    // The exception is raised with a new message only when masking changed something; otherwise
    // the plain rethrow below passes on the original object with its own type.
    if (message != e.Message()) e.RaiseWithMessage(std::move(message));
    throw;
  } catch (...) {
    runFailed_ = true;
    throw;
  }
}

// The temporary copy is an rvalue, so this calls the overload below and not itself.
void TForm1::Log(const std::string& message) { Log(std::string(message)); }

void TForm1::Log(std::string&& message) {
  const std::string& fileName = ResolvedRunLogName();
  if (message.empty()) {
    runLog_.Start(fileName);
    Memo.AddLine("-> ");
    return;
  }
  // The memo's line is made in the message's own buffer and handed over, and the file's line is
  // converted and written in pieces: a line may hold a whole document's text, of which no
  // further whole copy is made.
  std::string memoLine = std::move(message);
  // The "-> " is for the memo only; the loop below skips these three bytes, so the file's line
  // starts with the stamp.
  memoLine.insert(0, "-> " + logStamp_.Of(Clock().Now()));
  constexpr size_t kPiece = 1 << 20;
  for (std::string_view rest = std::string_view(memoLine).substr(3); !rest.empty();) {
    // The cut falls between characters, so no multi-byte UTF-8 sequence is split across two
    // conversions. A line of 2.5 MiB is written in three pieces, and only the last gets the line
    // end.
    const size_t end = platform::os::Utf8PieceEnd(rest, kPiece);
    std::string bytes = ansiText_.Of(rest.substr(0, end));
    rest.remove_prefix(end);
    if (rest.empty()) bytes += "\r\n";
    runLog_.Append(fileName, bytes);
  }
  // The memo comes last because it takes the buffer that the loop's views point into. If writing
  // the file throws, the memo does not get the line.
  Memo.AddLine(std::move(memoLine));
}

void TForm1::LogResult(std::string&& text) {
  // The prefix also keeps an empty document text from reaching Log as an empty message, which
  // would restart the log.
  text.insert(0, "Result : ");
  Log(std::move(text));
}

void TForm1::CopyResultFile(const std::string& from, const std::string& to,
                            std::string_view caller) {
  if (const int error = platform::os::CopyFileContents(from, to, false); error != 0)
    throw zolt::EInOutError(std::string(caller) + " - FileName=" + to +
                            ": cannot write it: " + platform::os::SystemErrorMessage(error));
}

void TForm1::Timer1Timer() {
  if (State.Finished) ++State.TickCount;
  // The test is >= and not ==, so the close request is repeated on later ticks for as long as the
  // window stays open.
  if (State.TickCount >= kTicksBeforeClosing) PostCloseRequest();
  ProcessMessages();
}

void TForm1::IdFTP1Status(const std::string& status) { Memo.AddLine(WithoutPasswords(status)); }
void TForm1::IdFTP2Status(const std::string& status) { Memo.AddLine(WithoutPasswords(status)); }

// The secrets are whatever the two password edits hold at the time of the call, so a password in
// use must be in its edit for it to be masked.
std::string TForm1::WithoutPasswords(std::string text) const {
  for (const platform::forms::TEdit* edit : {&paramPasswordPixtra, &paramPassword})
    zolt::XMLUtils::MaskSecret(text, edit->Text());
  return text;
}

// The blank after the name is part of the match: with the name "Mégane", "Renault Mégane Scenic"
// becomes "Renault Scenic", but "Renault Mégane" keeps its last word. The second pass catches the
// spelling "Megane".
std::string TForm1::StripModelName(const std::string& text, const std::string& name) {
  if (name.empty()) return text;
  std::string plain;  // the name spelt with 'e' for 'é' and 'É'
  for (size_t i = 0; i < name.size();) {
    // Both accented letters take two bytes in UTF-8, hence the comparison and the step of two. At
    // the last byte compare shortens its range, so it does not read past the end.
    const bool accented = name.compare(i, 2, "é") == 0 || name.compare(i, 2, "É") == 0;
    plain += accented ? 'e' : name[i];
    i += accented ? 2 : 1;
  }
  using zolt::XMLUtils::StringReplace;
  return StringReplace(StringReplace(text, name + " ", ""), plain + " ", "");
}

std::string TForm1::ReadSetting(std::string_view section, std::string_view key) const {
  const std::string_view fallback = DefaultOf(section, key);
  // Before the first run there is no ini file object, and the default alone answers.
  return State.IniFile ? State.IniFile->ReadString(section, key, fallback) : std::string(fallback);
}

std::string TForm1::ReadSettingPath(std::string_view section, std::string_view key) const {
  // Defaults are converted too: PathTemp of AUTOSCOUT24 comes out as "/Temp/AS24" when the ini
  // file does not set it.
  return zolt::XMLUtils::BackslashesToSlashes(ReadSetting(section, key));
}

std::string TForm1::ReadFileNameSetting(std::string_view section, std::string_view key) const {
  std::string value = ReadSetting(section, key);
  if (!ExportText::IsPlainFileName(value))
    throw zolt::Exception("TForm1.ReadFileNameSetting - the setting " + std::string(section) + "/" +
                          std::string(key) + " must name a file without a folder, not \"" + value +
                          "\"");
  return value;
}

// Needs State.ExportName and the ini file of the current run, so an export calls it after
// StartExport has set both.
void TForm1::FillConnectionEdits() {
  paramServeurPixtra.SetText(ReadSetting("Pixtra", "ServeurFTP"));
  paramUserPixtra.SetText(ReadSetting("Pixtra", "User"));
  paramPasswordPixtra.SetText(ReadSetting("Pixtra", "PassWord"));
  paramRepertPixtra.SetText(ReadSettingPath("Pixtra", "PathFTP"));
  paramServeur.SetText(ReadSetting(State.ExportName, "ServeurFTP"));
  paramUser.SetText(ReadSetting(State.ExportName, "User"));
  paramPassword.SetText(ReadSetting(State.ExportName, "PassWord"));
  paramRepert.SetText(ReadSettingPath(State.ExportName, "PathFTP"));
  // Any text other than exactly "0" turns the check on. A missing key turns it off, because its
  // default for an export section is "0".
  State.TestFTPPixtra = ReadSetting(State.ExportName, "TestFTPPixtra") != "0";
}

std::string TForm1::WindowsPath(std::string_view relative) const {
  // Trailing slashes go because `relative` brings its own: "/win/" and "/TEMP/Fennix" give
  // "/win/TEMP/Fennix".
  std::string windir = environment_.Windir;
  while (!windir.empty() && windir.back() == '/') windir.pop_back();
  return platform::os::ResolvePathCase(windir + std::string(relative));
}

std::string TForm1::RunLogName() const {
  return WindowsPath("/TEMP/ZozavuZurudu" + State.ExportName + ".log");
}

// The returned reference is to the cached member, so its text changes when a later call resolves
// the path again.
const std::string& TForm1::ResolvedRunLogName() {
  if (runLogName_.empty() || runLogExport_ != State.ExportName) {
    runLogName_ = RunLogName();
    runLogExport_ = State.ExportName;
  }
  return runLogName_;
}

std::string TForm1::InputDocument(std::string_view portal) const {
  // The folder is spelt "Temp" here and "TEMP" in WorkFolder; ResolvePathCase leads both to the
  // same existing folder.
  return WindowsPath("/Temp/Fennix/ExpDatas" + std::string(portal) + ".xml");
}

// A failed gateway upload counts even when the run finished, since it is recorded in a flag of its
// own.
int TForm1::ExitStatus() const { return (runFailed_ && !State.Finished) || gatewayFailed_ ? 1 : 0; }

}  // namespace fennix
