#pragma once
// Any thread may start programs; a lock in process.cpp guards the
// file-association responder and the launches recorded in test runs, and
// the waiter's own lock the programs it reaps.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Programs started for the engine. Texts in and out are CP932; conversion to
// the host's UTF-8 happens here. Every program begins as from a shell: each
// signal at its default but one the engine was started with ignored, which
// stays ignored (PlatformRecordStartSignals), an empty signal mask, and no
// descriptor of the engine's beyond the standard three, on any kernel.

// Whose start or look-up it is. Once the engine is asked to end (g_Ending,
// an end signal) the game's own stop: a script that goes on past a wait the
// request ended would start them again and again. The engine's own at its
// end (the restart, the editor for the script error that ended the game)
// stop only at an end signal: a player who sent one wants nothing back.
enum class Starter { GAME, ENGINE };

// The program associated with a document (host path), as a host path, or the
// empty text when there is none. The association is the desktop's: the
// document's type from "xdg-mime query filetype", its default application
// from "xdg-mime query default", and the program named first on that
// desktop file's Exec line (searched on PATH when it is not a full path).
// The look-up ends when each helper ends, even with a child of its own still
// holding its output, and takes 3 s at most: a helper still running then is
// killed, with everything it started, and counts as no answer. Once the
// starter's end is asked no helper starts, and one running is killed so:
// the empty text, quietly.
std::string PlatformFindExecutable(std::string_view documentPath, Starter starter);

// Splits a parameter text the way a Windows command line is split: blanks
// separate, double quotes group, backslashes escape only quotes.
std::vector<std::string> SplitCommandLine(std::string_view parameters);

// Programs not waited for are reaped by one waiter for all of them, within
// about a second of their end; a start fails (false, nothing started) when
// that waiter, the process or the memory for either cannot be had.

// Starts a program with a parameter text (split as above), without a shell,
// and does not wait for it; the child is reaped when it ends. False when it
// could not be started. The engine's own start (the editor).
bool PlatformShellExecute(std::string_view program, std::string_view parameters);

// Starts the program at a host path with its own path as the one argument
// (so spaces and letter case survive), without a shell, and does not wait
// for it. False when it could not be started. The engine's own start (the
// restart).
bool PlatformStartProgramAlone(const std::string& hostPath);

// Opens a file by engine path the way the desktop opens it: an executable
// file (or, for a bare name that is no file, a program on PATH) is started
// with the parameter text; anything else is handed to xdg-open. Without a
// shell. wait: block until the started process ends (woken by its end), or
// until the engine is asked to end; otherwise the child is reaped when it
// ends. False when nothing could be started. The game's own start: once the
// engine is asked to end it starts nothing more, false, quietly.
bool PlatformOpenFile(std::string_view enginePath, std::string_view parameters, bool wait);

// Tests: under ORVANE_TEST programs are recorded instead of started, and the
// association comes from the responder (none without one).
struct LaunchRecord {
  std::string mProgram;     // CP932
  std::string mParameters;  // CP932
  bool mWaited = false;     // PlatformOpenFile with wait
};
using FileAssociationResponder = std::function<std::string(const std::string& documentPath)>;
void PlatformSetFileAssociationResponder(FileAssociationResponder responder);
const std::vector<LaunchRecord>& PlatformRecordedLaunches();

// Tests and the start-up benchmark: when ORVANE_TEST_FIRST_FRAME_FD names a
// descriptor the engine inherited (a pipe), one byte goes to it once the
// first frame has been shown, and the descriptor is closed.
void PlatformReportFirstFrame();

// Each of standard input, output and error that the process was started
// without is opened on /dev/null. Call first thing in main, before anything
// opens a file: a closed one would otherwise be taken by the engine's own
// files (a lock, the X connection), and what goes to stderr would land there.
void PlatformOpenClosedStandardDescriptors();

// Records which signals the process was started with ignored (nohup ignores
// SIGHUP, a shell without job control SIGINT and SIGQUIT in a background
// job): they stay ignored in every program the engine starts, the restart
// included, as a shell keeps them, while what the engine sets up for itself
// (its handlers, its ignored SIGPIPE) reaches none. Call first thing in
// main, before anything changes a signal's action, while only the main
// thread runs; without the record no signal counts as ignored at the start.
void PlatformRecordStartSignals();
// The signal was ignored when the process started, as recorded above.
bool PlatformIgnoredAtStart(int signal);

// Tests of the moments of the start: when ORVANE_TEST_STOP_AT names point,
// the engine stops itself there (SIGSTOP) until it is continued. Points:
// "connected" (the display answered, no window yet) and "first show" (a
// window made, before it first shows).
void PlatformStopForTest(const char* point);

}  // namespace orv

namespace orv {

// A program the engine starts and watches until it ends (the script
// compiler of development mode). It is really started, in tests too, and
// dies with the engine however the engine ends. Main thread.
class PlatformChildProcess {
 public:
  PlatformChildProcess() = default;
  // A child still running is ended and reaped.
  ~PlatformChildProcess() { Terminate(); }
  PlatformChildProcess(const PlatformChildProcess&) = delete;
  PlatformChildProcess& operator=(const PlatformChildProcess&) = delete;

  // Starts the program at a host path with args (args[0] is its name as
  // the program sees it), in the host folder workFolder, without a shell,
  // inheriting no descriptor beyond the standard three. False when it could
  // not be started.
  bool Start(const std::string& hostPath, std::vector<std::string> args, const std::string& workFolder);
  // The child has ended (it is reaped then); true when none was started.
  bool HasEnded();
  // Ends a child still running and reaps it.
  void Terminate();

 private:
  int mPid = -1;
};

// Held on one thread around a library call that forks a copy of the engine
// without exec (SDL's own message box on X11 shows in one). The copy dies
// with the engine however the engine ends, ends at once when the engine is
// already gone, and closes the engine's locks and instance socket first;
// an end signal ends it, so that the call returns and the engine ends in
// order. Scopes do not nest.
class PlatformForkedChildScope {
 public:
  PlatformForkedChildScope();
  ~PlatformForkedChildScope();
  PlatformForkedChildScope(const PlatformForkedChildScope&) = delete;
  PlatformForkedChildScope& operator=(const PlatformForkedChildScope&) = delete;
};
// Ends the copy of a scope still open. Async-signal-safe: the end-signal
// handler calls it.
void PlatformEndForkedChild();
// True in such a copy: what goes wrong there (its own connection to the
// display lost) ends it at once and silently; the engine says it.
bool PlatformInForkedCopy();

}  // namespace orv
