// Job files: JSON whose keys are the field names of a job record; a file holding an array is a batch.
// Times are seconds (a number, or text such as "12.5") or text "[hh:]mm:ss[.fff]"; relative paths count
// from the job file's folder.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <VaDirozEv.h>
#include <nlohmann/json.hpp>

namespace Host {

// One record of a job file.
struct TJobRecord {
  nlohmann::json Value;
  std::string Where;   // names the record in error texts: "jobs.json, record 2"
  std::string Folder;  // the job file's folder, for relative paths
};

// The records of FileName: TInputError when it cannot be read, TUsageError when it is not a record or
// an array of records.
std::vector<TJobRecord> ReadJobFile(const std::string& FileName);

// The records of every job file, in order, as one array. With Item given, only its record: Item is a
// 0-based index into that array, or "slurm" for the index a Slurm array task has in
// $SLURM_ARRAY_TASK_ID. TUsageError when Item is no index or lies past the last record.
std::vector<TJobRecord> ReadJobFiles(const std::vector<std::string>& FileNames, const std::string& Item);
// The record index that --item Item names; TUsageError when it names none.
size_t JobItemIndex(const std::string& Item);

// Reads the fields of one record into a job record's fields; every key must be read exactly by one of
// the calls, Done reports the others. Type errors are TUsageError naming the record and the key.
class TRecordReader {
 public:
  explicit TRecordReader(const TJobRecord& Record);

  bool Has(const std::string& Key) const;
  void Text(const std::string& Key, WideString& Field);
  void Text(const std::string& Key, AnsiString& Field);
  void Path(const std::string& Key, WideString& Field);    // made absolute
  void Folder(const std::string& Key, WideString& Field);  // made absolute, with a trailing separator
  void PathList(const std::string& Key, std::vector<WideString>& Field);
  void Flag(const std::string& Key, bool& Field);
  void Integer(const std::string& Key, int32_t& Field, int32_t Low, int32_t High);
  void Bitrate(const std::string& Key, int32_t& Field);
  void Time(const std::string& Key, int64_t& Field);
  void Gain(const std::string& Key, double& Field);  // dB: a number, or text such as "-6dB"
  void Format(const std::string& Key, TVideoFormat& Field);
  void Quality(const std::string& Key, TVQuality& Field);
  // The records of an array of objects (Audios), or of one object (OutputConfig).
  std::vector<TJobRecord> Records(const std::string& Key);
  TJobRecord Record(const std::string& Key);
  // TUsageError for the first key no call has read.
  void Done() const;

 private:
  const nlohmann::json& Take(const std::string& Key);
  [[noreturn]] void Bad(const std::string& Key, const std::string& Expected) const;

  const TJobRecord& FRecord;
  std::set<std::string> FRead;
};

}  // namespace Host
