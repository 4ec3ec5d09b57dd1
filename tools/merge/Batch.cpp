#include "Batch.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "Csv.h"
#include "Interrupt.h"
#include "OutputFile.h"
#include "OutputPattern.h"
#include "ToolError.h"

namespace qxtool {
namespace {

struct TBatch {
  const TOptions& Options;
  const TTemplate& Template;
  std::string Folder;      // the output folder as the pattern names it
  std::string FolderReal;  // and with its links resolved
  TCsvTable Table;
  std::vector<std::string> Paths;  // one per record
};

std::string Where(const TBatch& Batch, size_t Row) {
  return DisplayName(Batch.Options.DataFile) + ":" + std::to_string(Batch.Table.Rows[Row].Line) + ": ";
}

// Failures of one record name it; the template's own failures are the same for every record.
[[noreturn]] void RethrowFor(const TBatch& Batch, size_t Row, const TToolError& Failure) {
  if (Failure.Status() == exInput || Failure.Status() > 128) throw Failure;
  throw TToolError(Failure.Status(), Where(Batch, Row) + Failure.what());
}

std::string RealPath(const std::string& Path) {
  char Real[PATH_MAX];
  if (!realpath(Path.c_str(), Real)) return {};
  return Real;
}

bool Inside(const std::string& Real, const std::string& Folder) {
  return !Real.empty() && (Real == Folder || Real.rfind(Folder == "/" ? Folder : Folder + "/", 0) == 0);
}

// Creates the folder Path and those above it that are missing. With Batch, only the folders
// below the output folder are created, each checked first to lie, links followed, inside it:
// nothing is ever created outside.
void MakeFolders(const std::string& Path, const TBatch* Batch = nullptr) {
  const size_t Own = !Batch || Batch->Folder == "." ? 0 : Batch->Folder.size();
  for (size_t Slash = Path.find('/', 1);; Slash = Path.find('/', Slash + 1)) {
    const std::string Part = Path.substr(0, Slash);
    if (Part.size() > Own) {
      if (mkdir(Part.c_str(), 0777) != 0 && errno != EEXIST)
        throw TToolError(exOutput, "cannot create the folder " + Part + ": " + ErrnoText(errno));
      if (Batch && !Inside(RealPath(Part), Batch->FolderReal))
        throw TToolError(exData, Part + " leads out of the output folder " + Batch->Folder +
                                     " through a symbolic link");
    }
    if (Slash == std::string::npos) return;
  }
}

// Creates the folders of Path and makes sure that, links followed, it stays in the output folder.
void PrepareFolder(const TBatch& Batch, const std::string& Path) {
  const auto Slash = Path.rfind('/');
  if (Slash != std::string::npos) MakeFolders(Path.substr(0, std::max<size_t>(Slash, 1)), &Batch);
  struct stat Link;
  if (lstat(Path.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode) &&
      !Inside(RealPath(Path), Batch.FolderReal))
    throw TToolError(exData, Path + " leads out of the output folder " + Batch.Folder +
                                 " through a symbolic link");
}

void MergeRow(const TBatch& Batch, size_t Row) {
  ThrowIfInterrupted();
  const std::string& Path = Batch.Paths[Row];
  try {
    PrepareFolder(Batch, Path);
    SetVariables(Batch.Options.Sources, &Batch.Table.Header, &Batch.Table.Rows[Row].Fields);
    TOutputFile Output(Path);
    MergeTemplate(Batch.Template, Batch.Options.Settings, Output.Fd(), Output.Name(), nullptr);
    ThrowIfInterrupted();
    Output.Commit();
  } catch (const TToolError& Failure) {
    RethrowFor(Batch, Row, Failure);
  }
}

void WriteAll(int Fd, const std::string& Text) {
  for (size_t Done = 0; Done < Text.size();) {
    const ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return;
    Done += static_cast<size_t>(N);
  }
}

struct TWorker {
  pid_t Pid = -1;
  int Fd = -1;  // reports: "+" per merged record, "!status message" on failure, one a line
  std::string Pending;
};

[[noreturn]] void WorkerMain(const TBatch& Batch, size_t First, size_t Step, int Report) {
  int Status = exOk;
  try {
    for (size_t Row = First; Row < Batch.Paths.size(); Row += Step) {
      MergeRow(Batch, Row);
      WriteAll(Report, "+\n");
    }
  } catch (const TToolError& Failure) {
    Status = Failure.Status();
    WriteAll(Report, "!" + std::to_string(Status) + " " + OneLine(Failure.what()) + "\n");
  } catch (const std::exception& Failure) {
    Status = exInternal;
    WriteAll(Report, "!" + std::to_string(Status) + " " + OneLine(Failure.what()) + "\n");
  }
  // The parent's buffers and exit handlers are not the worker's to run.
  _exit(Status);
}

void RunWorkers(const TBatch& Batch, size_t Count, TProgressBar& Bar) {
  std::vector<TWorker> Workers;
  std::optional<TToolError> Failure;
  bool Stopping = false;
  int64_t Done = 0;
  auto StopAll = [&] {
    if (Stopping) return;
    Stopping = true;
    for (const TWorker& W : Workers) kill(W.Pid, SIGTERM);
  };
  std::fflush(nullptr);
  for (size_t K = 0; K < Count; ++K) {
    int Pipe[2] = {-1, -1};
    const pid_t Pid = pipe(Pipe) == 0 ? fork() : -1;
    if (Pid < 0) {
      const int Error = errno;
      for (const int Fd : Pipe)
        if (Fd >= 0) close(Fd);
      // The workers already running are stopped and waited for like after any failure.
      Failure.emplace(exInternal, "cannot start a worker process: " + ErrnoText(Error));
      StopAll();
      break;
    }
    if (Pid == 0) {
      close(Pipe[0]);
      for (const TWorker& W : Workers) close(W.Fd);
      WorkerMain(Batch, K, Count, Pipe[1]);
    }
    close(Pipe[1]);
    Workers.push_back({Pid, Pipe[0], {}});
  }

  for (;;) {
    std::vector<pollfd> Polled;
    for (const TWorker& W : Workers)
      if (W.Fd >= 0) Polled.push_back({W.Fd, POLLIN, 0});
    if (Polled.empty()) break;
    // A signal may come between the test and the wait: the timeout bounds how long it goes unheard.
    if (InterruptSignal()) StopAll();
    const int Ready = poll(Polled.data(), Polled.size(), 200);
    if (Ready < 0 && errno != EINTR) throw TToolError(exInternal, "poll: " + ErrnoText(errno));
    if (Ready <= 0) continue;
    for (TWorker& W : Workers) {
      if (W.Fd < 0) continue;
      const auto Entry = std::find_if(Polled.begin(), Polled.end(), [&](const pollfd& P) { return P.fd == W.Fd; });
      if (Entry == Polled.end() || Entry->revents == 0) continue;
      char Buffer[4096];
      const ssize_t N = read(W.Fd, Buffer, sizeof Buffer);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) {
        close(W.Fd);
        W.Fd = -1;
        continue;
      }
      W.Pending.append(Buffer, static_cast<size_t>(N));
      for (auto End = W.Pending.find('\n'); End != std::string::npos; End = W.Pending.find('\n')) {
        const std::string Line = W.Pending.substr(0, End);
        W.Pending.erase(0, End + 1);
        if (Line == "+") {
          Bar.Update(++Done);
        } else if (!Line.empty() && Line[0] == '!' && !Failure && !Stopping) {
          const auto Space = Line.find(' ');
          Failure.emplace(std::atoi(Line.c_str() + 1), Line.substr(Space + 1));
          StopAll();
        }
      }
    }
  }

  std::optional<TToolError> Crash;
  for (const TWorker& W : Workers) {
    int Status = 0;
    while (waitpid(W.Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(Status) && !Stopping && !Crash)
      Crash.emplace(exInternal, std::string("a worker process ended by signal ") + strsignal(WTERMSIG(Status)));
  }
  ThrowIfInterrupted();
  if (Failure) throw *Failure;
  if (Crash) throw *Crash;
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
                                 std::to_string(Batch.Table.HeaderLine) + ": the columns \"" + First +
                                 "\" and \"" + Header[I] + "\" are " +
                                 (First == Header[I] ? "one name" : "one name letter case aside"));
  }
}

void WriteSeparator(const TOutputFile& Output, const std::string& Separator) {
  for (size_t Done = 0; Done < Separator.size();) {
    const ssize_t N = write(Output.Fd(), Separator.data() + Done, Separator.size() - Done);
    if (N < 0 && errno == EINTR) {
      ThrowIfInterrupted();
      continue;
    }
    if (N < 0) throw WriteFailure(Output.Name(), errno);
    Done += static_cast<size_t>(N);
  }
}

// Every record in turn into one output, the separator between them.
void MergeCombined(const TBatch& Batch, const std::string& Target, TProgressBar& Bar) {
  TOutputFile Output(Target);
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
      ReportError(Where(Batch, Row) + "no value for field \"" + Field + "\" in " + Batch.Template.Name);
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
    TOutputPattern Pattern(Options.Output);
    try {
      Pattern.Bind(Batch.Table.Header, Data);
    } catch (const TToolError& Bad) {
      throw TToolError(Bad.Status(), Bad.what() + DelimiterHint(Batch.Table.Header, Options.CsvDelimiter));
    }
    std::unordered_map<std::string, size_t> Seen;
    for (size_t Row = 0; Row < Batch.Table.Rows.size(); ++Row) {
      try {
        Batch.Paths.push_back(Pattern.Expand(Batch.Table.Rows[Row].Fields));
      } catch (const TToolError& Bad) {
        throw TToolError(Bad.Status(), Where(Batch, Row) + Bad.what());
      }
      const auto [At, New] = Seen.emplace(Batch.Paths.back(), Row);
      if (!New)
        throw TToolError(exData, Where(Batch, Row) + "line " +
                                     std::to_string(Batch.Table.Rows[At->second].Line) + " names " +
                                     Batch.Paths.back() + " too");
    }
    Batch.Folder = Pattern.Folder();
  }
  if (Options.Check) return CheckRecords(Batch);

  TProgressBar Bar(Options.Progress, false, Data, TProgressUnit::Rows);
  Bar.Start(static_cast<int64_t>(Batch.Table.Rows.size()));
  if (Combined) {
    MergeCombined(Batch, Options.Output == "-" ? "-" : TOutputPattern(Options.Output).Expand({}), Bar);
    Bar.Finish();
    return exOk;
  }
  if (Batch.Paths.empty()) return exOk;
  MakeFolders(Batch.Folder);
  Batch.FolderReal = RealPath(Batch.Folder);
  const size_t Workers = std::min<size_t>(static_cast<size_t>(Options.Jobs), Batch.Paths.size());
  if (Workers <= 1) {
    for (size_t Row = 0; Row < Batch.Paths.size(); ++Row) {
      MergeRow(Batch, Row);
      Bar.Update(static_cast<int64_t>(Row + 1));
    }
  } else {
    RunWorkers(Batch, Workers, Bar);
  }
  Bar.Finish();
  return exOk;
}

}  // namespace qxtool
