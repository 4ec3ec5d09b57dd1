#include "Batch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

#include "Csv.h"
#include "Files.h"
#include "Interrupt.h"
#include "OutputFile.h"
#include "OutputPattern.h"
#include "Progress.h"
#include "RecordPaths.h"
#include "ToolError.h"
#include "Workers.h"

namespace qxtool {
namespace {

struct TBatch {
  const TOptions& Options;
  const TTemplate& Template;
  TFolder Root;  // the output folder, held open
  TCsvTable Table;
  TRecordPaths Named;
  // Per record: its name was taken before the batch began. A name that was free is not looked
  // at again: the new file is linked at it, which fails if it was taken since; looking would
  // hold up the other workers on the folder's lock.
  std::vector<char> Taken;
};

std::string Where(const TBatch& Batch, size_t Row) {
  return RecordPlace(DisplayName(Batch.Options.DataFile), Batch.Table, Row);
}

// Failures of one record name it; the template's own failures are the same for every record.
[[noreturn]] void RethrowFor(const TBatch& Batch, size_t Row, const TToolError& Failure) {
  if (Failure.Status() == exInput || Failure.Status() > 128) throw Failure;
  throw TToolError(Failure.Status(), Where(Batch, Row) + Failure.what());
}

[[noreturn]] void RefuseLink(const TBatch& Batch, const std::string& Shown) {
  throw TToolError(exData, Shortened(Shown) + " is a symbolic link, and none is followed below the output folder " +
                               Batch.Named.Folder);
}

// Opens the folder of the record's file, one part at a time from the output folder and never
// through a symbolic link, so that no part is looked up by name again once it was checked. With
// Create, missing folders are made. Returns the folder (Held, or the output folder itself), or
// nothing when one is missing and not made; Leaf is the file's name in it.
const TFolder* OpenRecordFolder(const TBatch& Batch, size_t Row, bool Create, TFolder& Held,
                                std::string& Leaf) {
  const std::string& Path = Batch.Named.Paths[Row];
  const TFolder* Folder = &Batch.Root;
  size_t From = Batch.Named.Below;
  for (auto Slash = Path.find('/', From); Slash != std::string::npos; Slash = Path.find('/', From)) {
    TFolder Next;
    const int Error = Next.OpenBelow(*Folder, Path.substr(From, Slash - From), Create);
    if (Error == ELOOP) RefuseLink(Batch, Path.substr(0, Slash));
    if (Error == ENOENT && !Create) return nullptr;
    if (Error)
      throw TToolError(exOutput, FileFailure(Shortened(Path.substr(0, Slash)), "create the folder", Error));
    Held = std::move(Next);
    Folder = &Held;
    From = Slash + 1;
  }
  Leaf = Path.substr(From);
  return Folder;
}

// Before anything is written: a record may not name a symbolic link, nor the template or the
// data file, which later records and the user still need.
void CheckRecord(TBatch& Batch, size_t Row, const TFileInfo& Template, const TFileInfo& Data) {
  TFolder Held;
  std::string Leaf;
  const TFolder* Folder = OpenRecordFolder(Batch, Row, false, Held, Leaf);
  if (!Folder) return;
  const TFileInfo Existing = Folder->Info(Leaf);
  Batch.Taken[Row] = Existing.Kind != TFileKind::None;
  const std::string& Path = Batch.Named.Paths[Row];
  if (Existing.Kind == TFileKind::Link) RefuseLink(Batch, Path);
  if (Existing.Kind == TFileKind::Folder) throw TToolError(exOutput, Shortened(Path) + " is a folder");
  if (Existing.SameFile(Template))
    throw TToolError(exData, Shortened(Path) + " would overwrite the template " + Batch.Template.Name);
  if (Existing.SameFile(Data))
    throw TToolError(exData, Shortened(Path) + " would overwrite the data file " + DisplayName(Batch.Options.DataFile));
}

void MergeRow(const TBatch& Batch, size_t Row) {
  ThrowIfInterrupted();
  const std::string& Path = Batch.Named.Paths[Row];
  try {
    TFolder Held;
    std::string Leaf;
    const TFolder& Folder = *OpenRecordFolder(Batch, Row, true, Held, Leaf);
    const TFileInfo Existing = Batch.Taken[Row] ? Folder.Info(Leaf) : TFileInfo{};
    if (Existing.Kind == TFileKind::Link) RefuseLink(Batch, Path);
    SetVariables(Batch.Options.Sources, &Batch.Table.Header, &Batch.Table.Rows[Row].Fields);
    TOutputFile Output(Folder, Leaf, Shortened(Path), Existing);
    MergeTemplate(Batch.Template, Batch.Options.Settings, Output.Fd(), Output.Name(), nullptr);
    ThrowIfInterrupted();
    Output.Commit();
  } catch (const TToolError& Failure) {
    RethrowFor(Batch, Row, Failure);
  }
}

// Two columns whose names are one variable name to the library would silently disagree.
void RefuseColumnsOfOneName(const TBatch& Batch) {
  std::unordered_map<std::string, size_t> Seen;
  const auto& Header = Batch.Table.Header;
  for (size_t I = 0; I < Header.size(); ++I) {
    std::string Folded = Header[I];
    for (char& C : Folded) C = C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
    const auto [At, New] = Seen.emplace(std::move(Folded), I);
    if (New) continue;
    const std::string& First = Header[At->second];
    throw TToolError(exData, DisplayName(Batch.Options.DataFile) + ":" +
                                 std::to_string(Batch.Table.HeaderLine) + ": the columns \"" + Shortened(First) +
                                 "\" and \"" + Shortened(Header[I]) + "\" are " +
                                 (First == Header[I] ? "one name" : "one name letter case aside"));
  }
}

void WriteSeparator(const TOutputFile& Output, const std::string& Separator) {
  for (size_t Done = 0; Done < Separator.size();) {
    // At most 1 GiB a call: Windows counts a write in an unsigned int.
    const auto Chunk = static_cast<unsigned>(std::min<size_t>(Separator.size() - Done, 1u << 30));
    const ssize_t N = write(Output.Fd(), Separator.data() + Done, Chunk);
    if (N < 0 && errno == EINTR) {
      ThrowIfInterrupted();
      continue;
    }
    if (N < 0) throw WriteFailure(Output.Name(), errno);
    Done += static_cast<size_t>(N);
  }
}

// Every record in turn into one output, the separator between them.
void MergeCombined(const TBatch& Batch, TOutputFile& Output, TProgressBar& Bar) {
  for (size_t Row = 0; Row < Batch.Table.Rows.size(); ++Row) {
    ThrowIfInterrupted();
    if (Row > 0) WriteSeparator(Output, Batch.Options.Separator);
    try {
      SetVariables(Batch.Options.Sources, &Batch.Table.Header, &Batch.Table.Rows[Row].Fields);
      MergeTemplate(Batch.Template, Batch.Options.Settings, Output.Fd(), Output.Name(), nullptr);
    } catch (const TToolError& Failure) {
      RethrowFor(Batch, Row, Failure);
    }
    Bar.Update(static_cast<int64_t>(Row + 1));
  }
  ThrowIfInterrupted();
  Output.Commit();
}

int CheckRecords(const TBatch& Batch) {
  bool Missing = false;
  for (size_t Row = 0; Row < Batch.Table.Rows.size(); ++Row) {
    ThrowIfInterrupted();
    SetVariables(Batch.Options.Sources, &Batch.Table.Header, &Batch.Table.Rows[Row].Fields);
    for (const std::string& Field : MissingFields(Batch.Template, Batch.Options.Settings)) {
      ReportError(Where(Batch, Row) + NoValueMessage(Batch.Template, Batch.Options.Settings, Field));
      Missing = true;
    }
  }
  return Missing ? exMissingField : exOk;
}

}  // namespace

int RunBatch(const TOptions& Options, const TTemplate& Template) {
  TBatch Batch{Options, Template, {}, {}, {}, {}};
  const std::string Data = DisplayName(Options.DataFile);
  const std::string Text = ReadWholeFile(Options.DataFile, exData);
  try {
    Batch.Table = ParseCsv(Text, Options.CsvDelimiter);
  } catch (const ECsvError& Bad) {
    throw TToolError(exData, Data + ":" + std::to_string(Bad.Line()) + ": " + Bad.what());
  }
  RefuseColumnsOfOneName(Batch);
  const bool Combined = Options.Output == "-" || !TOutputPattern(Options.Output).HasFields();
  if (!Combined) {
    if (!Options.Separator.empty())
      throw TToolError(exUsage, "--separator goes between the records of one document, and -o " +
                                    Shortened(Options.Output) + " makes a file per record");
    Batch.Named = NameRecordFiles(Options.Output, Batch.Table, Data, Options.CsvDelimiter);
  }
  // The template's likely typos are told once, and stop the batch before anything is written
  // where a missing field would.
  const bool Strict = Options.Check || Options.Settings.Missing == TMissing::Error;
  const bool Typos = ReviewFields(Template, Options.Settings, Strict);
  Template.Reviewed = true;
  if (Typos && Strict) return exMissingField;
  // A header alone is a batch of nothing, not a reason to write an empty document.
  if (Batch.Table.Rows.empty()) {
    ReportWarning("no records in " + Data);
    return exOk;
  }
  if (Options.Check) return CheckRecords(Batch);

  // One document is opened first: no bar may be drawn into it on the terminal it goes to.
  std::optional<TOutputFile> Document;
  if (Combined) {
    const std::string Target = Options.Output == "-" ? "-" : TOutputPattern(Options.Output).Expand({});
    RefuseOutputOntoData(Target, Options.DataFile, Options.Sources);
    Document.emplace(Target);
  }
  TProgressBar Bar(Options.Progress, Document && isatty(Document->Fd()) != 0, Data, TProgressUnit::Rows);
  Bar.Start(static_cast<int64_t>(Batch.Table.Rows.size()));
  if (Document) {
    MergeCombined(Batch, *Document, Bar);
    Bar.Finish();
    return exOk;
  }
  if (Batch.Named.Paths.empty()) return exOk;
  // Where the output folder exists already, the files it holds are checked first.
  Batch.Taken.assign(Batch.Named.Paths.size(), 0);
  if (Batch.Root.Open(Batch.Named.Folder, false) == 0) {
    const TFileInfo TemplateFile = Options.Template == "-" ? TFileInfo{} : PathInfo(Options.Template);
    const TFileInfo DataFile = Options.DataFile == "-" ? TFileInfo{} : PathInfo(Options.DataFile);
    for (size_t Row = 0; Row < Batch.Named.Paths.size(); ++Row) {
      try {
        CheckRecord(Batch, Row, TemplateFile, DataFile);
      } catch (const TToolError& Bad) {
        throw TToolError(Bad.Status(), Where(Batch, Row) + Bad.what());
      }
    }
  } else if (const int Error = Batch.Root.Open(Batch.Named.Folder, true)) {
    throw TToolError(exOutput, FileFailure(Batch.Named.Folder, "create the folder", Error));
  }
  const size_t Workers = std::min<size_t>(static_cast<size_t>(Options.Jobs), Batch.Named.Paths.size());
  if (Workers <= 1) {
    for (size_t Row = 0; Row < Batch.Named.Paths.size(); ++Row) {
      MergeRow(Batch, Row);
      Bar.Update(static_cast<int64_t>(Row + 1));
    }
  } else {
    RunWorkers(Batch.Named.Paths.size(), Workers, [&](size_t Row) { MergeRow(Batch, Row); },
               [&](int64_t Done) { Bar.Update(Done); });
  }
  Bar.Finish();
  return exOk;
}

}  // namespace qxtool
