#include "platform/zipdll/ZipDll.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/automation/HandlePtr.h"
#include "platform/zipdll/FileSpecs.h"
#include "platform/zipdll/PieceDeflate.h"

namespace platform::zipdll {
namespace {

constexpr int kVersion = 180;

using automation::HandlePtr;
using Archive = HandlePtr<zip_t, zip_discard>;

constexpr zip_int64_t CommandBit(zip_source_cmd_t command) {
  return ZIP_SOURCE_MAKE_COMMAND_BITMASK(command);
}

// The state of one file while libzip reads it: it reports the file's beginning and progress
// and turns a stop asked by the callback into a cancelled read.
struct FileReader {
  static constexpr zip_int64_t kCommands =
      CommandBit(ZIP_SOURCE_OPEN) | CommandBit(ZIP_SOURCE_READ) | CommandBit(ZIP_SOURCE_CLOSE) |
      CommandBit(ZIP_SOURCE_STAT);

  const BatchFile* file;
  const Callback* callback;
  bool* cancelled;
  HandlePtr<std::FILE, std::fclose> stream;
  zip_error_t error;

  bool Report(Action action, std::int64_t number, const std::string& text = {}) {
    if (*callback && (*callback)({action, number, text}) == -1) {
      *cancelled = true;
      zip_error_set(&error, ZIP_ER_CANCELLED, 0);
      return false;
    }
    return true;
  }

  zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        if (!Report(Action::BeginFile, file->size, file->entryName)) return -1;
        stream.reset(std::fopen(file->path.c_str(), "rb"));
        if (!stream) {
          zip_error_set(&error, ZIP_ER_OPEN, errno);
          return -1;
        }
        return 0;
      case ZIP_SOURCE_READ: {
        const std::size_t got = std::fread(data, 1, length, stream.get());
        if (got == 0 && std::ferror(stream.get())) {
          zip_error_set(&error, ZIP_ER_READ, errno);
          return -1;
        }
        if (got > 0 && !Report(Action::Progress, static_cast<std::int64_t>(got))) return -1;
        return static_cast<zip_int64_t>(got);
      }
      case ZIP_SOURCE_CLOSE:
        stream.reset();
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = static_cast<zip_uint64_t>(file->size);
        stat->mtime = file->modified;
        stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

};

// A reader answers the commands of its kCommands; its error, its end and the list of what it
// answers are alike for every reader.
template <typename Reader>
zip_int64_t Dispatch(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* reader = static_cast<Reader*>(self);
  switch (command) {
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&reader->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&reader->error);
      delete reader;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return Reader::kCommands | CommandBit(ZIP_SOURCE_ERROR) | CommandBit(ZIP_SOURCE_FREE) |
             CommandBit(ZIP_SOURCE_SUPPORTS);
    default:
      return reader->Command(data, length, command);
  }
}

// A file deflated before libzip writes the archive (see PieceDeflate.h): libzip copies the
// stream as it is into the entry, which the stat's method and sizes describe.
struct DeflatedReader {
  static constexpr zip_int64_t kCommands = FileReader::kCommands |
                                           CommandBit(ZIP_SOURCE_GET_FILE_ATTRIBUTES);

  DeflatedFile deflated;
  std::time_t modified;
  int level;
  std::size_t position = 0;
  zip_error_t error;

  zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        position = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const std::size_t count =
            std::min<std::size_t>(length, deflated.bytes.size() - position);
        std::memcpy(data, deflated.bytes.data() + position, count);
        position += count;
        return static_cast<zip_int64_t>(count);
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = deflated.size;
        stat->comp_size = deflated.bytes.size();
        stat->crc = deflated.crc;
        stat->comp_method = ZIP_CM_DEFLATE;
        stat->mtime = modified;
        stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                      ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        // The entry's flags name the level's class, as libzip's own deflating sets them.
        auto* attributes = static_cast<zip_file_attributes_t*>(data);
        attributes->valid = ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        attributes->general_purpose_bit_flags = level >= 8 ? 2 : level <= 2 ? 4 : 0;
        attributes->general_purpose_bit_mask = 6;
        return sizeof(zip_file_attributes_t);
      }
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

[[noreturn]] void Fail(const std::string& archiveName, const std::string& what,
                       zip_error_t* error) {
  throw EZipDllError("ZipDllExec - archive=" + archiveName + ": " + what + ": " +
                     zip_error_strerror(error));
}

// Whether the archive's entry `index` is to be replaced by `file` under the update and
// freshen rules (entries keep their time to two seconds).
bool Outdated(zip_t* archive, zip_int64_t index, const BatchFile& file) {
  zip_stat_t stat;
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_MTIME)) {
    return true;
  }
  return file.modified - file.modified % 2 > stat.mtime;
}

// A source over `reader`, which it then owns; null, and the reader deleted, when libzip cannot
// make one.
template <typename Reader>
zip_source_t* NewSource(Reader* reader, zip_error_t* error) {
  zip_error_init(&reader->error);
  zip_source_t* source = zip_source_function_create(&Dispatch<Reader>, reader, error);
  if (!source) {
    zip_error_fini(&reader->error);
    delete reader;
  }
  return source;
}

// `file` deflated in pieces, its progress reported through `report`; empty when the callback
// stopped it.
template <typename Report>
std::optional<DeflatedFile> DeflateAhead(const BatchFile& file, const ExecParams& params,
                                         const Report& report) {
  const std::string failure =
      "ZipDllExec - archive=" + params.archiveName + ": cannot read " + file.path.string() + ": ";
  HandlePtr<std::FILE, std::fclose> stream(std::fopen(file.path.c_str(), "rb"));
  if (!stream) throw EZipDllError(failure + std::strerror(errno));
  try {
    return DeflateInPieces(stream.get(), params.level,
                           [&](std::int64_t bytes) { return report(Action::Progress, bytes); });
  } catch (const std::exception& e) {
    throw EZipDllError(failure + e.what());
  }
}

}  // namespace

int GetZipDllVersion() { return kVersion; }

int ZipDllExec(const ExecParams& params) {
  auto report = [&](Action action, std::int64_t number, const std::string& text = {}) {
    return !params.callback || params.callback({action, number, text}) != -1;
  };
  bool cancelled = false;
  // Skips are reported after the batch's counts, as files of the batch.
  std::vector<std::pair<SkipReason, std::string>> skips;
  const std::vector<BatchFile> candidates = ExpandFileSpecs(
      params, [&](const std::string& spec) { skips.emplace_back(kNothingMatched, spec); });

  int openError = 0;
  Archive archive(zip_open(params.archiveName.c_str(), ZIP_CREATE, &openError));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, openError);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw EZipDllError("ZipDllExec - archive=" + params.archiveName +
                       ": cannot open the archive: " + text);
  }

  // Choose what the batch writes before anything is reported as begun.
  struct Planned {
    const BatchFile* file;
    zip_int64_t index;  // the entry it replaces, or -1
  };
  std::vector<Planned> batch;
  std::set<std::string> names;
  std::int64_t totalBytes = 0;
  for (const BatchFile& file : candidates) {
    if (!names.insert(file.entryName).second) {
      skips.emplace_back(kSameName, file.path.string());
      continue;
    }
    const zip_int64_t index = zip_name_locate(archive.get(), file.entryName.c_str(), ZIP_FL_NOCASE);
    const bool present = index >= 0;
    const bool wanted = params.update    ? !present || Outdated(archive.get(), index, file)
                        : params.freshen ? present && Outdated(archive.get(), index, file)
                                         : true;
    if (!wanted) continue;
    batch.push_back({&file, index});
    totalBytes += file.size;
  }
  if (!report(Action::TotalFiles, static_cast<std::int64_t>(batch.size())) ||
      !report(Action::TotalBytes, totalBytes)) {
    return 0;
  }
  for (const auto& [reason, what] : skips) {
    if (!report(Action::Skipped, reason, what)) return 0;
  }
  if (batch.empty()) {
    report(Action::EndBatch, 0);
    return 0;
  }

  for (const auto& [file, replaced] : batch) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = nullptr;
    if (params.level > 0 && file->size > kPieceBytes) {
      // Deflated now, on several threads, rather than by libzip in one stream.
      if (!report(Action::BeginFile, file->size, file->entryName)) return 0;
      std::optional<DeflatedFile> deflated = DeflateAhead(*file, params, report);
      if (!deflated) return 0;
      source = NewSource(new DeflatedReader{std::move(*deflated), file->modified, params.level, 0, {}},
          &error);
    } else {
      source = NewSource(new FileReader{file, &params.callback, &cancelled, nullptr, {}}, &error);
    }
    if (!source) Fail(params.archiveName, "cannot add " + file->entryName, &error);
    // An entry whose name differs only in case is replaced under its own name.
    const zip_int64_t index =
        replaced >= 0
            ? (zip_file_replace(archive.get(), static_cast<zip_uint64_t>(replaced), source, 0) == 0
                   ? replaced
                   : -1)
            : zip_file_add(archive.get(), file->entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      Fail(params.archiveName, "cannot add " + file->entryName, zip_get_error(archive.get()));
    }
    if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(params.level)) != 0) {
      Fail(params.archiveName, "cannot compress " + file->entryName, zip_get_error(archive.get()));
    }
  }

  // libzip reads the files and writes the new archive here; it replaces the old one only when
  // all went well.
  if (zip_close(archive.get()) != 0) {
    if (cancelled) return 0;
    Fail(params.archiveName, "cannot write the archive", zip_get_error(archive.get()));
  }
  archive.release();
  report(Action::EndBatch, 0);
  return static_cast<int>(batch.size());
}

}  // namespace platform::zipdll
