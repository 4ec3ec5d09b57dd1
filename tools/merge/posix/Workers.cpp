#include "Workers.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Files.h"
#include "Interrupt.h"
#include "System.h"
#include "ToolError.h"

namespace qxtool {
namespace {

void WriteAll(int Fd, std::string_view Text) {
  for (size_t Done = 0; Done < Text.size();) {
    const ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return;
    Done += static_cast<size_t>(N);
  }
}

// How often a worker tells how far it has come: the bar redraws no more often, and a report for
// every record would have the parent woken for each.
constexpr auto kReportEvery = std::chrono::milliseconds(100);

struct TWorker {
  pid_t Pid = -1;
  int Fd = -1;  // reports: "+N" for N more merged records, "!status message" on failure, one a line
  std::string Pending;
  bool Ended = false;  // waited for
};

// Tells the parent why the worker stops; without memory even for that, it says so. Returns the
// worker's exit status.
int ReportFailure(int Report, int Status, const char* Message) noexcept {
  try {
    WriteAll(Report, "!" + std::to_string(Status) + " " + OneLine(Message) + "\n");
    return Status;
  } catch (...) {
    WriteAll(Report, "!6 out of memory\n");
    return exMemory;
  }
}

[[noreturn]] void WorkerMain(size_t Records, const std::function<void(size_t)>& MergeRow, size_t First,
                             size_t Step, int Report) {
  int Status = exOk;
  size_t Unreported = 0;
  auto Next = std::chrono::steady_clock::now() + kReportEvery;
  auto Tell = [&] {
    if (Unreported == 0) return;
    char Line[32];
    WriteAll(Report, std::string_view(Line, static_cast<size_t>(std::snprintf(Line, sizeof Line, "+%zu\n", Unreported))));
    Unreported = 0;
  };
  // Nothing may leave this function: the worker would go on as a copy of its parent.
  try {
    for (size_t Row = First; Row < Records; Row += Step) {
      MergeRow(Row);
      ++Unreported;
      if (const auto Now = std::chrono::steady_clock::now(); Now >= Next) {
        Tell();
        Next = Now + kReportEvery;
      }
    }
    Tell();
  } catch (const TToolError& Failure) {
    Status = ReportFailure(Report, Failure.Status(), Failure.what());
  } catch (const std::bad_alloc&) {
    Status = ReportFailure(Report, exMemory, "out of memory");
  } catch (const std::length_error&) {
    Status = ReportFailure(Report, exMemory, "out of memory");
  } catch (const std::exception& Failure) {
    Status = ReportFailure(Report, exInternal, Failure.what());
  } catch (...) {
    Status = ReportFailure(Report, exInternal, "a worker process failed");
  }
  // The parent's buffers and exit handlers are not the worker's to run.
  _exit(Status);
}

}  // namespace

const char* NoWorkersReason() { return nullptr; }

void RunWorkers(size_t Records, size_t Count, const std::function<void(size_t)>& MergeRow,
                const std::function<void(int64_t)>& OnDone) {
  std::vector<TWorker> Workers;
  std::optional<TToolError> Failure;
  bool Stopping = false;
  int64_t Done = 0;
  auto StopAll = [&] {
    if (Stopping) return;
    Stopping = true;
    // One waited for has no process any more: its number may be another's now.
    for (const TWorker& W : Workers)
      if (!W.Ended) kill(W.Pid, SIGTERM);
  };
  // The workers are stopped and waited for whenever the parent ends, a signal included.
  struct TCleanup {
    TCleanup() { BeginCleanup(); }
    ~TCleanup() { EndCleanup(); }
  } Cleanup;
  const pid_t Parent = getpid();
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
      InterruptsInWorker();
      EndWithParent(Parent);
      close(Pipe[0]);
      for (const TWorker& W : Workers) close(W.Fd);
      WorkerMain(Records, MergeRow, K, Count, Pipe[1]);
    }
    close(Pipe[1]);
    Workers.push_back({Pid, Pipe[0], {}, false});
  }

  // A worker that ends without having said why (killed, or out of memory even for the message)
  // leaves its records undone: the others are stopped at once rather than let finish.
  std::optional<TToolError> Crash;
  auto Reap = [&](TWorker& W) {
    int Status = 0;
    while (waitpid(W.Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    W.Ended = true;
    if (Stopping || Failure || Crash) return;
    if (WIFSIGNALED(Status))
      Crash.emplace(exInternal, std::string("a worker process ended by signal ") + SignalName(WTERMSIG(Status)) +
                                    ", with records left unmerged");
    else if (WEXITSTATUS(Status) != exOk)
      Crash.emplace(WEXITSTATUS(Status), "a worker process ended with status " + std::to_string(WEXITSTATUS(Status)));
    if (Crash) StopAll();
  };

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
        // The report ends only as the worker does.
        close(W.Fd);
        W.Fd = -1;
        Reap(W);
        continue;
      }
      W.Pending.append(Buffer, static_cast<size_t>(N));
      for (auto End = W.Pending.find('\n'); End != std::string::npos; End = W.Pending.find('\n')) {
        const std::string Line = W.Pending.substr(0, End);
        W.Pending.erase(0, End + 1);
        if (!Line.empty() && Line[0] == '+') {
          Done += std::atoll(Line.c_str() + 1);
          OnDone(Done);
        } else if (!Line.empty() && Line[0] == '!' && !Failure && !Stopping) {
          const auto Space = Line.find(' ');
          Failure.emplace(std::atoi(Line.c_str() + 1), Line.substr(Space + 1));
          StopAll();
        }
      }
    }
  }

  for (TWorker& W : Workers)
    if (!W.Ended) Reap(W);
  ThrowIfInterrupted();
  if (Failure) throw *Failure;
  if (Crash) throw *Crash;
}

}  // namespace qxtool
