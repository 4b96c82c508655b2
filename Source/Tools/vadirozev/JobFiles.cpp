#include "JobFiles.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Paths.h"
#include "Values.h"

namespace Host {

std::vector<TJobRecord> ReadJobFile(const std::string& FileName) {
  CheckReadableFile(FileName, "--job");
  std::ifstream File(FileName, std::ios::binary);
  nlohmann::json Document;
  try {
    Document = nlohmann::json::parse(File);
  } catch (const nlohmann::json::exception& Error) {
    throw TUsageError("--job: \"" + FileName + "\" is not JSON: " + Error.what());
  }
  const std::string Folder = std::filesystem::absolute(FileName).parent_path().string();
  const std::string Name = std::filesystem::path(FileName).filename().string();
  std::vector<TJobRecord> Records;
  auto Add = [&](const nlohmann::json& Value, const std::string& Where) {
    if (!Value.is_object()) throw TUsageError("--job: " + Where + " is not a record (a JSON object)");
    Records.push_back({Value, Where, Folder});
  };
  if (Document.is_array()) {
    for (size_t I = 0; I < Document.size(); ++I) Add(Document[I], Name + ", record " + std::to_string(I + 1));
    if (Records.empty()) throw TUsageError("--job: \"" + FileName + "\" holds no record");
  } else {
    Add(Document, Name);
  }
  return Records;
}

size_t JobItemIndex(const std::string& Item) {
  std::string Text = Item;
  std::string Source = "--item";
  if (Item == "slurm") {
    const char* TaskId = std::getenv("SLURM_ARRAY_TASK_ID");
    if (TaskId == nullptr || *TaskId == 0)
      throw TUsageError(
          "--item slurm: SLURM_ARRAY_TASK_ID is not set (run it as a task of an sbatch --array)");
    Text = TaskId;
    Source = "--item slurm: SLURM_ARRAY_TASK_ID";
  }
  const bool Digits =
      !Text.empty() && Text.size() <= 9 && Text.find_first_not_of("0123456789") == std::string::npos;
  if (!Digits) throw TUsageError(Source + ": \"" + Text + "\" is not a record index (0, 1, 2, ...)");
  return std::stoul(Text);
}

std::vector<TJobRecord> ReadJobFiles(const std::vector<std::string>& FileNames, const std::string& Item) {
  std::vector<TJobRecord> Records;
  for (const std::string& FileName : FileNames)
    for (TJobRecord& Record : ReadJobFile(FileName)) Records.push_back(std::move(Record));
  if (Item.empty()) return Records;
  const size_t Index = JobItemIndex(Item);
  if (Index >= Records.size())
    throw TUsageError("--item " + std::to_string(Index) + ": the job files hold " +
                      std::to_string(Records.size()) + " records, numbered from 0 to " +
                      std::to_string(Records.size() - 1));
  return {Records[Index]};
}

TRecordReader::TRecordReader(const TJobRecord& Record) : FRecord(Record) {}

bool TRecordReader::Has(const std::string& Key) const {
  return FRecord.Value.contains(Key);
}

const nlohmann::json& TRecordReader::Take(const std::string& Key) {
  FRead.insert(Key);
  return FRecord.Value.at(Key);
}

void TRecordReader::Bad(const std::string& Key, const std::string& Expected) const {
  throw TUsageError("--job: " + FRecord.Where + ": \"" + Key + "\" must be " + Expected);
}

void TRecordReader::Text(const std::string& Key, AnsiString& Field) {
  if (!Has(Key)) return;
  const nlohmann::json& Value = Take(Key);
  if (!Value.is_string()) Bad(Key, "a text");
  Field = Value.get<std::string>();
}

void TRecordReader::Text(const std::string& Key, WideString& Field) {
  if (!Has(Key)) return;
  AnsiString Narrow;
  Text(Key, Narrow);
  Field = Utf8ToWide(Narrow);
}

void TRecordReader::Path(const std::string& Key, WideString& Field) {
  if (!Has(Key)) return;
  AnsiString Narrow;
  Text(Key, Narrow);
  if (Narrow.empty()) Bad(Key, "a path");
  Field = Utf8ToWide(AbsolutePath(Narrow, FRecord.Folder));
}

void TRecordReader::Folder(const std::string& Key, WideString& Field) {
  if (!Has(Key)) return;
  Path(Key, Field);
  Field = Utf8ToWide(WithTrailingDelim(WideToUtf8(Field)));
}

void TRecordReader::PathList(const std::string& Key, std::vector<WideString>& Field) {
  if (!Has(Key)) return;
  const nlohmann::json& Value = Take(Key);
  if (!Value.is_array() || Value.empty()) Bad(Key, "a list of paths");
  Field.clear();
  for (const nlohmann::json& Item : Value) {
    if (!Item.is_string() || Item.get<std::string>().empty()) Bad(Key, "a list of paths");
    Field.push_back(Utf8ToWide(AbsolutePath(Item.get<std::string>(), FRecord.Folder)));
  }
}

void TRecordReader::Flag(const std::string& Key, bool& Field) {
  if (!Has(Key)) return;
  const nlohmann::json& Value = Take(Key);
  if (!Value.is_boolean()) Bad(Key, "true or false");
  Field = Value.get<bool>();
}

void TRecordReader::Integer(const std::string& Key, int32_t& Field, int32_t Low, int32_t High) {
  if (!Has(Key)) return;
  const nlohmann::json& Value = Take(Key);
  if (!Value.is_number_integer() || Value.get<int64_t>() < Low || Value.get<int64_t>() > High)
    Bad(Key, "a whole number from " + std::to_string(Low) + " to " + std::to_string(High));
  Field = static_cast<int32_t>(Value.get<int64_t>());
}

void TRecordReader::Bitrate(const std::string& Key, int32_t& Field) {
  if (!Has(Key)) return;
  const nlohmann::json& Value = Take(Key);
  if (Value.is_string())
    Field = ParseBitrate(Value.get<std::string>(), "--job: " + FRecord.Where + ": \"" + Key + "\"");
  else if (Value.is_number_integer() && Value.get<int64_t>() > 0 && Value.get<int64_t>() <= INT32_MAX)
    Field = static_cast<int32_t>(Value.get<int64_t>());
  else
    Bad(Key, "a bit rate (bits per second, such as 128000 or \"128k\")");
}

void TRecordReader::Time(const std::string& Key, int64_t& Field) {
  if (!Has(Key)) return;
  const nlohmann::json& Value = Take(Key);
  const std::string What = "--job: " + FRecord.Where + ": \"" + Key + "\"";
  if (Value.is_string()) {
    Field = ParseTime(Value.get<std::string>(), What);
  } else if (Value.is_number() && Value.get<double>() >= 0 && Value.get<double>() < 1e9) {
    Field = std::llround(Value.get<double>() * 1e6);
  } else {
    Bad(Key, "a time (seconds such as 12.5, or text \"[hh:]mm:ss[.fff]\")");
  }
}

void TRecordReader::Gain(const std::string& Key, double& Field) {
  if (!Has(Key)) return;
  const nlohmann::json& Value = Take(Key);
  const std::string What = "--job: " + FRecord.Where + ": \"" + Key + "\"";
  if (Value.is_string())
    Field = ParseGain(Value.get<std::string>(), What);
  else if (Value.is_number())
    Field = ParseGain(Value.dump(), What);
  else
    Bad(Key, "a gain in dB (a number from -100 to 40, such as -6)");
}

void TRecordReader::Format(const std::string& Key, TVideoFormat& Field) {
  if (!Has(Key)) return;
  const nlohmann::json& Value = Take(Key);
  const std::string What = "--job: " + FRecord.Where + ": \"" + Key + "\"";
  if (Value.is_string())
    Field = ParseVideoFormat(Value.get<std::string>(), What);
  else if (Value.is_number_unsigned())
    Field = ParseVideoFormat(std::to_string(Value.get<uint64_t>()), What);
  else
    Bad(Key, "a format number or name");
}

void TRecordReader::Quality(const std::string& Key, TVQuality& Field) {
  if (!Has(Key)) return;
  const nlohmann::json& Value = Take(Key);
  const std::string What = "--job: " + FRecord.Where + ": \"" + Key + "\"";
  if (Value.is_string())
    Field = ParseQuality(Value.get<std::string>(), What);
  else if (Value.is_number_unsigned())
    Field = ParseQuality(std::to_string(Value.get<uint64_t>()), What);
  else
    Bad(Key, "a quality (low, normal, high or best)");
}

std::vector<TJobRecord> TRecordReader::Records(const std::string& Key) {
  std::vector<TJobRecord> Result;
  if (!Has(Key)) return Result;
  const nlohmann::json& Value = Take(Key);
  if (!Value.is_array()) Bad(Key, "a list of records");
  for (size_t I = 0; I < Value.size(); ++I) {
    const std::string Where = FRecord.Where + ", " + Key + "[" + std::to_string(I) + "]";
    if (!Value[I].is_object()) throw TUsageError("--job: " + Where + " is not a record (a JSON object)");
    Result.push_back({Value[I], Where, FRecord.Folder});
  }
  return Result;
}

TJobRecord TRecordReader::Record(const std::string& Key) {
  if (!Has(Key)) return {nlohmann::json::object(), FRecord.Where + ", " + Key, FRecord.Folder};
  const nlohmann::json& Value = Take(Key);
  if (!Value.is_object()) Bad(Key, "a record (a JSON object)");
  return {Value, FRecord.Where + ", " + Key, FRecord.Folder};
}

void TRecordReader::Done() const {
  for (const auto& Item : FRecord.Value.items())
    if (!FRead.contains(Item.key()))
      throw TUsageError("--job: " + FRecord.Where + ": unknown field \"" + Item.key() + "\"");
}

}  // namespace Host
