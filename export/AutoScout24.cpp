// The AutoScout24 export: one CSV line per vehicle and the vehicles' photos, packed into a zip
// archive in the work folder and uploaded to the portal's gateway. The photo site is asked only
// which photos it lacks.

#include "export/AutoScout24.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsStats.h"
#include "export/ArchiveAhead.h"
#include "export/ExportText.h"
#include "export/RecordIndex.h"
#include "export/UnitFennix.h"
#include "platform/os/CodePage.h"
#include "platform/os/DateTime.h"
#include "platform/os/Heap.h"
#include "platform/os/Unicode.h"

namespace fennix {
namespace AutoScout24 {
namespace {

// What one CSV column holds.
enum class Kind {
  Empty,
  Constant,           // the text A
  Value,              // field A
  Flag,               // EquipmentFlag (field A, abbreviation B)
  ClientNumber,       // the dealer's client number
  FirstPhoto,         // idNVO_1.jpg when the vehicle has photos
  Version,            // IVersion without the model name IModele
  FirstRegistration,  // MoisMEC.AnneeMEC on 7 characters
  WholeNumber,        // field A as a whole number
  HasValue,           // "1" when field A is not empty, else "0"
};

struct Column {
  Kind kind;
  std::string_view a = {}, b = {};
};

constexpr std::string_view kInterior = "InfoEquiInterieur";
constexpr std::string_view kExterior = "InfoEquiExterieur";
constexpr std::string_view kSecurity = "InfoEquiSecurite";
constexpr Column kEmpty{Kind::Empty};

// The columns in order; the numbers are the portal's field numbers.
// clang-format off
constexpr Column kColumns[] = {
    {Kind::ClientNumber},                    // 1
    {Kind::Value, "idNVO"},                  // 2
    {Kind::FirstPhoto},                      // 3
    {Kind::Value, "IRarizu"},                // 4
    {Kind::Value, "IModele"},                // 5
    {Kind::Version},                         // 6
    {Kind::Constant, "Voiture d’occasion"},  // 7
    {Kind::Value, "TypeBoiteVitesse"},       // 8
    {Kind::Value, "TypeCarrosserie"},        // 9
    {Kind::Value, "Couleur"},                // 10
    {Kind::Flag, kExterior, "PMat"},         // 11
    kEmpty,                                  // 12
    {Kind::Value, "Energie"},                // 13
    {Kind::FirstRegistration},               // 14
    {Kind::Value, "Kilometrage"},            // 15
    {Kind::Value, "PrixDuBien"},             // 16
    {Kind::WholeNumber, "NombreDePortes"},   // 17
    {Kind::Value, "NbPlaces"},               // 18
    kEmpty,                                  // 19
    {Kind::Value, "Puissance"},              // 20
    kEmpty, kEmpty, kEmpty, kEmpty,          // 21 to 24
    kEmpty, kEmpty, kEmpty, kEmpty,          // 25 to 28
    {Kind::WholeNumber, "Garantie"},         // 29
    kEmpty, kEmpty,                          // 30, 31
    {Kind::Flag, kInterior, "Clim"},         // 32
    {Kind::Flag, kInterior, "ClimAuto"},     // 33
    {Kind::Flag, kInterior, "SCuir"},        // 34
    {Kind::Flag, kInterior, "VitreElec"},    // 35
    {Kind::Flag, kInterior, "GPS"},          // 36
    {Kind::Flag, kInterior, "SElect"},       // 37
    {Kind::Flag, kInterior, "ToitOuvr"},     // 38
    {Kind::Flag, kInterior, "SChauf"},       // 39
    {Kind::Flag, kInterior, "RadCD"},        // 40
    {Kind::Flag, kSecurity, "ABS"},          // 41
    {Kind::Flag, kSecurity, "AirbagCond"},   // 42
    {Kind::Flag, kSecurity, "AirbagPass"},   // 43
    {Kind::Flag, kSecurity, "AirbagLat"},    // 44
    {Kind::Flag, kSecurity, "LXen"},         // 45
    {Kind::Flag, kSecurity, "VerCent"},      // 46
    {Kind::Flag, kSecurity, "Alarme"},       // 47
    {Kind::Flag, kSecurity, "AntiDem"},      // 48
    {Kind::Flag, kSecurity, "AntiPat"},      // 49
    kEmpty,                                  // 50
    {Kind::Flag, kExterior, "Tuning"},       // 51
    {Kind::Flag, kExterior, "JantAll"},      // 52
    {Kind::Flag, kExterior, "PorBag"},       // 53
    {Kind::Flag, kInterior, "OrdiBord"},     // 54
    {Kind::Flag, kExterior, "Radrecul"},     // 55
    {Kind::Flag, kSecurity, "AntiBrou"},     // 56
    {Kind::Flag, kInterior, "DirAss"},       // 57
    {Kind::Flag, kInterior, "RadCass"},      // 58
    kEmpty, kEmpty, kEmpty,                  // 59 to 61
    {Kind::Constant, "0"},                   // 62
    kEmpty,                                  // 63
    {Kind::Flag, kExterior, "AttRem"},       // 64
    {Kind::Flag, kSecurity, "ESP"},          // 65
    {Kind::Flag, kInterior, "RegVit"},       // 66
    {Kind::Flag, kInterior, "EquHandi"},     // 67
    kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,  // 68 to 72
    {Kind::HasValue, "Garantie"},            // 73
    kEmpty, kEmpty, kEmpty, kEmpty,          // 74 to 77
    kEmpty, kEmpty, kEmpty, kEmpty,          // 78 to 81
    {Kind::Value, "NChassis"},               // 82
    kEmpty, kEmpty, kEmpty,                  // 83 to 85
    // The portal's column is named nowhere: the flag of the empty abbreviation, "1" when the
    // list holds two adjacent semicolons.
    {Kind::Flag, kExterior, ""},             // 86
    kEmpty, kEmpty, kEmpty,                  // 87 to 89
    {Kind::Value, "Puissance"},              // 90
    {Kind::Value, "Immatriculation"},        // 91
    kEmpty,                                  // 92: every line ends with two semicolons
};
// clang-format on
static_assert(std::size(kColumns) == kCsvFieldCount);

std::string FirstRegistration(const TFieldReader& field) {
  std::string date = field("MoisMEC");
  date.append(1, '.').append(field("AnneeMEC"));
  if (platform::os::Utf8ToUtf16(date).size() < 7) date.insert(date.begin(), '0');
  return date;
}

std::string ColumnValue(const Column& column, const TFieldReader& field,
                        std::string_view clientNumber, bool hasPhotos) {
  switch (column.kind) {
    case Kind::Empty:
      return {};
    case Kind::Constant:
      return std::string(column.a);
    case Kind::Value:
      return field(column.a);
    case Kind::Flag:
      return EquipmentFlag(field(column.a), column.b);
    case Kind::ClientNumber:
      return std::string(clientNumber);
    case Kind::FirstPhoto:
      return hasPhotos ? field("idNVO") + "_1.jpg" : std::string();
    case Kind::Version:
      return TForm1::StripModelName(field("IVersion"), field("IModele"));
    case Kind::FirstRegistration:
      return FirstRegistration(field);
    case Kind::WholeNumber:
      return std::to_string(WholeNumber(field(column.a)));
    case Kind::HasValue:
      return field(column.a).empty() ? "0" : "1";
  }
  return {};
}

}  // namespace

std::string EquipmentFlag(std::string_view list, std::string_view abbreviation) {
  if (list.empty()) return {};
  return ExportText::HoldsEnclosed(list, abbreviation) ? "1" : "0";
}

int64_t WholeNumber(std::string_view text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  int base = 10;
  if (text.substr(i, 1) == "$") {
    base = 16;
    i += 1;
  } else if (text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X") {
    base = 16;
    i += 2;
  }
  constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || value * base + digit > kLimit + (negative ? 1 : 0)) break;
    value = value * base + digit;
  }
  return negative ? -value : value;
}

const std::vector<std::string_view>& CsvFieldNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list = {"idNVO", "IVersion", "IModele", "MoisMEC", "AnneeMEC"};
    for (const Column& column : kColumns) {
      const bool readsA = column.kind == Kind::Value || column.kind == Kind::Flag ||
                          column.kind == Kind::WholeNumber || column.kind == Kind::HasValue;
      if (readsA && std::find(list.begin(), list.end(), column.a) == list.end())
        list.push_back(column.a);
    }
    return list;
  }();
  return names;
}

std::string CsvLine(const TFieldReader& field, std::string_view clientNumber, bool hasPhotos) {
  std::string line;
  for (const Column& column : kColumns)
    TForm1::AddCSVField(line, ColumnValue(column, field, clientNumber, hasPhotos));
  return line + "\r\n";
}

}  // namespace AutoScout24

namespace {

using zolt::IXMLCursor;

// The photo's name without the reference's folder and with its thumbnail's ".jpg" as "m.jpg".
std::string ThumbnailReference(const std::string& reference) {
  return ExportText::ReplaceText(reference, ".jpg", "m.jpg");
}

}  // namespace

void TForm1::AddCSVField(std::string& line, std::string_view value) {
  for (const char c : value) line += c == ';' || c == '\r' || c == '\n' ? ' ' : c;
  line += ';';
}

std::string TForm1::URLFileName(const std::string& reference) {
  const size_t separator = reference.find_last_of("/:");
  return separator == std::string::npos ? reference : reference.substr(separator + 1);
}

void TForm1::DeleteDirectory(const std::string& folder) {
  const auto refuse = [&](const std::string& why) {
    throw zolt::Exception("TForm1.DeleteDirectory - Folder=" + folder + ": " + why +
                          "; nothing was deleted");
  };
  const std::string windir = WindowsPath("");
  const std::string prefix = windir + "/";
  if (!folder.starts_with(prefix) || folder.size() == prefix.size())
    refuse("not a sub-folder of %WINDIR%");
  for (size_t at = prefix.size(); at <= folder.size();) {
    size_t slash = folder.find('/', at);
    if (slash == std::string::npos) slash = folder.size();
    const std::string_view part = std::string_view(folder).substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") refuse("not a plain folder path");
    at = slash + 1;
  }
  const std::string work = platform::os::UpperCase(WorkFolder() + "/");
  if (work.starts_with(platform::os::UpperCase(folder + "/"))) refuse("it holds the work folder");
  zolt::XMLUtils::DeleteTree(folder, false);
  madeTempFolder_.clear();
}

void TForm1::CopyExportPhoto(int32_t number, const std::string& reference,
                             const std::string& vehicleId) {
  // Made once per run rather than looked at for every photo; deleting it forgets it.
  if (madeTempFolder_ != State.TempFolder) {
    zolt::XMLUtils::ForceDirectories(State.TempFolder);
    std::error_code error;
    if (std::filesystem::is_directory(State.TempFolder, error)) madeTempFolder_ = State.TempFolder;
  }
  const std::string name = URLFileName(reference);
  const std::optional<std::string> source = ExportText::IsPlainFileName(name)
                                                ? State.PhotoFolder.Find(name)
                                                : std::optional<std::string>();
  const std::string target = vehicleId + "_" + std::to_string(number) + ".jpg";
  if (source && ExportText::IsPlainFileName(target))
    zolt::XMLUtils::CopyFile(*source, State.TempFolder + "/" + target, false);
  ++State.PhotoNumber;
  Label1.SetCaption("Image " + std::to_string(State.PhotoNumber) + " : " +
                    State.PhotoFolder.PathOf(name));
  // What the photo site lacks is counted and logged, never uploaded from here.
  const auto reportMissing = [this](const std::string& fileName) {
    ++State.UploadCount;
    const std::string count = std::to_string(State.UploadCount);
    Log("Update " + count + " : " + fileName);
    Label2.SetCaption("Update " + count + " : " + State.PhotoFolder.PathOf(fileName));
  };
  if (!source)
    Log("Pb Existence : " + name);
  else if (!RemotePhotoExists(name))
    reportMissing(name);

  const std::string thumbnail = URLFileName(ThumbnailReference(reference));
  if (!ExportText::IsPlainFileName(thumbnail) || !State.PhotoFolder.Find(thumbnail)) {
    Log("Pb Existence : " + thumbnail);
    return;
  }
  if (!RemotePhotoExists(thumbnail)) reportMissing(thumbnail);
}

void TForm1::ExportAutoScout24() {
  FillConnectionEdits();
  State.TempFolder = WindowsPath(ReadSettingPath("AUTOSCOUT24", "PathTemp"));
  while (State.TempFolder.size() > 1 && State.TempFolder.back() == '/') State.TempFolder.pop_back();
  State.ClientNumber = ReadFileNameSetting("AUTOSCOUT24", "idClient");
  DeleteDirectory(State.TempFolder);

  const std::string archiveName = WorkFolder() + "/" + State.ClientNumber + ".zip";
  std::optional<TArchiveAhead> archive;
  // The listing's tree lives for this block: it and its pages are gone before the upload maps
  // the transfer libraries, so that the two are never resident at once.
  {
    const IXMLCursor::Ref root = platform::automation::MakeRef<zolt::TXMLCursor>();
    root->Load(InputDocument("AutoScout24"));
    const IXMLCursor::Ref vehicles = root->Select("/document/DataVOS/DataVO");
    State.PhotoNumber = State.UploadCount = State.VehicleCount = 0;

    const IXMLCursor::Ref links = root->Select("/document/LiensImagesS/LiensImages");
    const TRecordIndex linksByVehicle(*links, "idNVO");
    // Each vehicle's fields are found with one walk over its children.
    const std::vector<std::string_view>& names = AutoScout24::CsvFieldNames();
    std::optional<TRecordFields> fields;
    const AutoScout24::TFieldReader field = [&](std::string_view name) {
      const auto found = std::find(names.begin(), names.end(), name);
      return found == names.end() ? FieldText(*vehicles, name)
                                  : fields->Text(static_cast<size_t>(found - names.begin()));
    };
    // In the system code page, each line converted as it is made: the file's bytes are held once.
    std::string csv;
    // The listing's dated copy is written on a thread of its own while the lines are made: this
    // export only reads the tree, and the copy takes as long as the lines. Its failure is raised
    // where the copy was due, after the lines' file.
    const std::string dated =
        WorkFolder() + "/" + platform::os::FormatDateTime("yyyymmddhhnn", Clock().Now()) + ".xml";
    std::future<void> datedSaved =
        std::async(std::launch::async, [&root, &dated] { root->Save(dated); });
    // Two lines per missing photo: they go to the file in blocks until the loop ends.
    runLog_.Hold();
    for (vehicles->First(); !vehicles->Eof(); vehicles->Next()) {
      ++State.VehicleCount;
      fields.emplace(vehicles->Node(), names);
      const std::string id = field("idNVO");
      const std::span<const int32_t> photos = linksByVehicle.Find(id);
      for (size_t n = 0; n < photos.size(); ++n) {
        links->MoveTo(photos[n]);
        CopyExportPhoto(static_cast<int32_t>(n + 1), FieldText(*links, "NomImage") + ".jpg", id);
      }
      csv += platform::os::Utf8ToAnsi(
          AutoScout24::CsvLine(field, State.ClientNumber, !photos.empty()));
      ProcessMessages();
    }
    runLog_.Release();

    // This program keeps no statistics: the file routines are told not to book them.
    zolt::XMLUtils::StatsOn = false;
    // The lines leave memory once written.
    zolt::XMLUtils::WriteAnsiStringToFile(std::exchange(csv, {}),
                                          State.TempFolder + "/" + State.ClientNumber + ".csv");
    // The archive's files are complete: it is made while the tree goes.
    archive.emplace(archiveName, std::vector<std::string>{State.TempFolder + "/*.*"});
    datedSaved.get();
  }
  platform::os::ReturnFreedHeap();

  State.ArchiveName = archiveName;
  Log("Zip File : " + State.ArchiveName);
  zolt::XMLUtils::DeleteFile(State.ArchiveName, false);
  archive->PutInPlace([this](const std::string& text) { ShowError(text); });
  Memo.AddLine("Fichier " + State.ArchiveName + " créé");
  Log("Début Transfert : " + State.ArchiveName);
  Log("");

  if (State.UploadCount != 0)
    Log("Nb Images Mises à jour : " + std::to_string(State.UploadCount) + " photos --- ");
  const std::string status = UploadToGateway(State.ArchiveName);
  Log(status +
      "Fichier VO actualisé transmis sur site FTP : " + ExportText::FileNameOf(State.ArchiveName) +
      " - " + std::to_string(State.VehicleCount) + " VO");
  State.Finished = true;
}

}  // namespace fennix
