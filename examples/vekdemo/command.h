// Subcommands of the example host program. A subcommand registers itself from its own source file:
//
//   static const vekdemo::Registration kReg{"aac-encode", "Encode a WAV file to AAC", 20, &Run};
//
// Commands are listed by their order key, then by name.
//
// Exit statuses, the same for every command: 0 success, 1 failure (a file that cannot be read or
// written, input of the wrong kind, a device the tuning document lacks, a refused set-up), 2 usage
// error (wrong argument count, unknown option, option value out of range). A failure prints one
// line "COMMAND: problem" on stderr, a usage error that line and the command's usage; messages
// the SDK logs on the way (the reason of a refused set-up) come on stderr too. A command that
// fails leaves no new output file behind (outputs are OutputFiles: each grows as a partial file
// of its own, OUT.XXXXXX.part, and is renamed last) but those its message names as written (one
// whose folder could not be synced once it had its name, one that took an earlier file's place
// before a later step failed), and names the file and the system's reason of every write that
// failed (CannotWrite); one that exits with 0 has its outputs on disk (OutputFile::Commit syncs
// them). The decoding commands conceal damaged frames as silence and still succeed, with a warning
// naming them; they fail when no frame decodes.
//
// `vekdemo CMD --help` (or -h) prints the command's usage on stdout and exits 0: main runs the
// command with the single argument "--help", which every command refuses as an unknown option
// through UsageError before it reads any file; UsageError then prints the usage alone, on stdout.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

struct KubCaptureDevice;

namespace vekdemo {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Runs one subcommand with its own arguments (argv[0] is the subcommand name). Returns the
// process exit status.
using CommandFn = int (*)(int argc, char** argv);

struct Command {
  const char* name;
  const char* summary;
  int order;       // lower first in the listing
  int defaultRank;  // the command with the highest rank > 0 runs when no subcommand is given
  CommandFn run;
};

struct Registration {
  Registration(const char* name, const char* summary, int order, CommandFn run, int defaultRank = 0);
};

// The source revision this program was built from: `git describe --always --dirty` of the source
// tree at build time ("abc1234", "abc1234-dirty"), "unknown" when the tree is no git checkout.
extern const char kSourceRevision[];

// All registered commands, sorted for listing.
std::vector<Command> Commands();
// The registered command of that name; null when there is none.
const Command* FindCommand(const char* name);

// How an options loop reads an argument of its command, as POSIX utilities read theirs: "--" ends
// the options (a "--" that an option takes as its value is that value), and every argument after it
// is an operand whatever its text, so that a file whose name begins with "-" can be named. `ended`
// is the loop's own, false before its first argument.
enum class Argument {
  kOption,   // begins with "-" and is not "-" alone, before "--"
  kOperand,  // a file or other operand: "-" alone, one that does not begin with "-", any after "--"
  kEnd,      // the "--" that ends the options, which the loop skips
};
Argument ReadArgument(const char* argument, bool& ended);
// For a command of the operands IN and OUT: the first of them still unset takes the operand; false
// when both are set already (an unexpected argument).
bool TakeInOrOut(const char* operand, const char*& in, const char*& out);

// Prints "command: problem" (when problem is not empty) and then usage (one or more lines, each
// ending in a newline) to stderr; returns kExitUsage.
int UsageError(const char* command, const std::string& problem, const char* usage);
// While the help of a command is asked for (main sets it), UsageError prints the usage alone on
// stdout and returns kExitSuccess.
void SetHelpRequested(bool requested);
// A bad option value: prints the one line "command: OPTION 'VALUE': takes ACCEPTS" to stderr
// (without the usage) and returns kExitUsage. value may be null (the option came last).
int BadOptionValue(const char* command, const std::string& option, const char* value, const std::string& accepts);
// Prints "command: problem" to stderr; returns kExitFailure.
int Failure(const char* command, const std::string& problem);
// An input without a single sample or frame: prints "command: 'INPUT' holds no audio" (input
// quoted unless it starts with "the "), then " DETAIL" when given, and returns kExitFailure. No
// output is written for it.
int NoAudio(const char* command, const std::string& input, const std::string& detail = "");

// The bundled tuning document, tests/data/tuning_fixture.json of the source tree: the document
// of `vekdemo tuning` without argument and of camera-analyse --device.
std::string BundledTuningPath();

// Usage lines for loudspeaker layouts, one per layout: its name, channel count and channel order
// as positions ("5.0 (5): 30 -30 0 110 -110", azimuths in degrees positive to the left, "LFE",
// "AZ/EL" for a raised or lowered loudspeaker). With names null: the default layout of each count
// in `counts` (ending at 0) instead.
std::string LayoutUsage(const char* const* names, const int* counts = nullptr);

// The audio a command has processed: each frame loop calls it with the samples per channel done so
// far (at sampleRate). While stderr is a terminal it shows the progress there, rewritten in place
// at most twice a second: "S s of audio ...", or with a known length "S of L s of audio (P %) ...".
// main() ends a successful command that processed audio with the line
// "speed: S s of audio in T s (X x real time)" on stdout. As the command goes it also starts the
// writeback of what its output files hold so far (OutputFile::StartWriteback).
void NoteProgress(long samplesPerChannel, int sampleRate);
// The length of the audio the command processes, once its input tells it (a WAV file's samples, an
// MP4 track's presentation), in samples per channel at sampleRate; a length of 0 or less, or a
// rate of 0 or less, leaves it unknown. The input opened last sets it.
void SetProgressTotal(long long samplesPerChannel, int sampleRate);
// Clears the progress line and prints the speed line (main() calls it once, when the command
// succeeded); nothing when no audio was noted. elapsedSeconds: the command's run time.
void PrintSpeed(double elapsedSeconds);

// A step that finishes the partial file of an OutputFile once its writer is done with it, on the
// file's descriptor (read and write): Commit runs it before the file takes its name, and fails with
// its error.
using FinishStep = bool (*)(int descriptor, std::string& error);

// An output file of a command. Open decides where its bytes go:
// - an existing path that is not a regular file (a device, a FIFO, /dev/stdout) is written
//   directly, as it is named; a FIFO or socket only by a sequential writer (ADTS), since the WAV
//   and MP4 writers seek back to finish their headers. When it is the process's own stdout, the
//   command's report lines go to stderr from then on;
// - a symbolic link stays one: the file it leads to (through every link) is the output;
// - otherwise the output grows as FILE.XXXXXX.part beside that file and takes its name at Commit.
//   Open creates that partial file, empty, exclusively and under six random letters and digits that
//   no file in the folder has: never through a link, and never a file that another command (one
//   writing the same OUT) holds. Its mode is a new file's (0666 less the umask).
// The writer writes through the descriptor that creation returned (Descriptor, or a Stream over
// it): nothing opens the partial file again by its name, so a link or file put in its place while
// the command runs is never written through. Commit finishes the file (FinishBeforeCommit), syncs
// it (fsync), checks that the partial name still names the file Open created (device and inode:
// else it fails naming it and leaves what is there alone), renames it over OUT and syncs OUT's
// folder; once Commit has returned true the output is on disk. While the partial file grows, the
// system is asked to start writing what it holds to the disk every few MB (StartWriteback), so that
// the sync of a large output waits for little. Of two commands writing one OUT,
// each writes a whole file of its own and the later Commit gives OUT its file.
// Open refuses an output that is the same file (device and inode) as any argument of the command
// line other than itself (writing it would destroy an input), a loop of symbolic links, and a
// folder that does not exist or cannot take the partial file, each in words. Until Commit, SIGINT,
// SIGTERM and SIGHUP remove the partial file (InstallSignalCleanup), and so does the destructor.
//
//   vekdemo::OutputFile output;
//   if (!output.Open(out, error)) return Failure(command, error);
//   ... write through output.Descriptor(), and close what writes through it ...
//   if (!output.Commit(error)) return Failure(command, error);
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with "cannot write 'PATH': reason" in error. `format`: what the command writes there
  // ("WAV", "MP4"), named when a FIFO or pipe is refused, since the writer finishes its file by
  // seeking back to its header; null for a writer that only appends (ADTS), whose output a FIFO
  // or pipe can take.
  bool Open(const std::string& path, std::string& error, const char* format = "WAV");
  // The descriptor the writer writes through: the partial file, open for reading and writing at
  // offset 0, or the device written directly (opened on the first call, so that a FIFO waits for
  // its reader only once the command writes). -1, with errno set, when the device cannot be
  // opened, and before Open. It stays this OutputFile's: the writer borrows it and is done with it
  // (its own handles closed) before Commit.
  int Descriptor();
  // A stdio stream over a copy of the descriptor (fdopen's `mode`, "wb"), for a writer that writes
  // through stdio; the caller closes it before Commit. Null, with errno set, when it cannot be made.
  std::FILE* Stream(const char* mode);
  // OUT as the command names it, for messages.
  const std::string& Path() const { return path_; }
  // The step Commit runs on the partial file before it takes its name (a device written directly
  // is left alone); Open and Discard drop it.
  void FinishBeforeCommit(FinishStep step) { finish_ = step; }
  // Gives the partial file its name, on disk; false with the reason in error. The partial file goes,
  // except where only the folder's sync after the rename failed: then OUT is the new file, whole and
  // synced ("'OUT' is written, but its folder could not be synced: REASON"), and Written() is true.
  bool Commit(std::string& error);
  // True once the output has its name (a device: once Commit has closed it), until Withdraw removes it.
  bool Written() const { return committed_; }
  // Removes the partial file (nothing for a device) while it is still the file Open created. Open
  // again to reuse.
  void Discard();
  // For every partial file being written, of every OutputFile: starts the writeback (Linux
  // sync_file_range, SYNC_FILE_RANGE_WRITE, through its descriptor) of the bytes it has grown by
  // since the last, once they are a few MB, without waiting for it; looks at every 8th call.
  // Nothing where the system has no such call or the file system does not take it. NoteProgress
  // calls it (once per frame or block of a command's loop).
  static void StartWriteback();
  // After Commit: removes the file again when a later step of the command fails, so that the command
  // leaves no new file: a regular file that took a name no file had, and only while OUT is still the
  // file this command wrote. One that replaced an earlier file stays (removing it would leave neither
  // the earlier file nor the new one), and so does a device; Written() then stays true.
  void Withdraw();

 private:
  // True while the partial name is still the file Open created (lstat: device and inode).
  bool StillCreated() const;
  // Ends StartWriteback's work on the partial file, before its descriptor closes.
  void StopWriteback();

  std::string path_;    // as given
  std::string target_;  // the file the output is, symbolic links followed
  std::string write_;   // the partial file, or the device as it is opened
  int fd_ = -1;         // of write_
  FinishStep finish_ = nullptr;
  bool direct_ = false;
  bool committed_ = false;
  bool replaced_ = false;  // OUT named a file when Commit renamed the partial file over it
  int slot_ = -1;  // of the signal clean-up, -1: none
  off_t writtenBack_ = -1;  // the bytes whose writeback has started; -1: none to start
  dev_t device_ = 0;  // of the partial file Open made
  ino_t inode_ = 0;
};

// fsync of a file or folder (fdatasync with dataOnly), through EINTR: the sync of every file the
// commands write. True also where the file system keeps no sync for it (EINVAL, EROFS, and
// EOPNOTSUPP, which some FUSE and network file systems give): a command writes there as it writes
// anywhere, without a sync. False, with errno set, when the sync fails.
bool SyncToDisk(int fd, bool dataOnly = false);

// "cannot write 'PATH': REASON": REASON the system's text (strerror) of error number `cause`, the
// reason a write, flush or close of the file failed ("No space left on device", "File too
// large"); `otherwise` when the writer kept no error number (cause 0).
std::string CannotWrite(const std::string& path, int cause,
                        const std::string& otherwise = "the write failed");

// True when paths a and b name one file: the same text, the same existing file (device and inode),
// or the same path once symbolic links are followed (for a file still to be written).
bool NameSameFile(const std::string& a, const std::string& b);

// "SIGINT", "SIGTERM" or "SIGHUP", for the messages of a command that such a signal stops.
const char* SignalName(int signal);

// Keeps the command line, against which OutputFile::Open checks for inputs (main calls it).
void SetCommandLine(int argc, char** argv);
// Installs the SIGINT, SIGTERM and SIGHUP handlers that remove partial output files and then end
// the process by the signal (its usual exit status); a signal ignored at start stays ignored. And
// ignores SIGXFSZ: a write past a file-size limit (`ulimit -f`) then fails with EFBIG ("File too
// large") and is named like any failed write, where the signal would end the command without a
// word and leave its partial files.
void InstallSignalCleanup();

// Reads the whole file at path (at most 64 MB) into out; false with a reason in error.
bool ReadFile(const std::string& path, std::string& out, std::string& error);

// "cannot read 'PATH': not a regular file (a pipe or a device cannot be read twice)": the error of
// an input that the command must read more than once, or seek in, when it is a FIFO, a pipe or a
// device.
std::string NotRegularFile(const std::string& path);

// Reads and loads a tuning document into the SDK's device registry; false with a reason in error:
// "cannot read the tuning document PATH: why", or "PATH is not a usable tuning document: why",
// which for a JSON syntax error names its line and column (the loader's own message reaches the
// log too).
bool LoadTuningFile(const std::string& path, std::string& error);

// Sets `device` (a record of the loaded tuning document) up as `vekdemo tuning` and `encode` set
// it up: the "vekaudio" encoder on the device's inputs (its "spac_max_num_inputs"; by their count
// the layout of a loudspeaker-layout device), two float outputs, no host codec, which runs the
// processors' own checks of the record. Empty when it runs; else why not: the first message the
// set-up logged (the processor's reason, which names the record or value at fault), the encoder's
// code and the input count with its key.
std::string DeviceRefusal(const KubCaptureDevice& device);
// For a command about to use `device` of the tuning document at tuningPath: 0 when DeviceRefusal
// finds nothing; else prints "COMMAND: TUNING: the processing refuses device NAME: REASON" (as
// `vekdemo tuning` lists it) and returns kExitFailure.
int RefuseUnusableDevice(const char* command, const std::string& tuningPath, const KubCaptureDevice& device);
// The same for the device of that name (uuid or nickname), which may be missing: then prints
// "COMMAND: the tuning document TUNING has no device NAME" and returns kExitFailure.
int RefuseUnusableDevice(const char* command, const std::string& tuningPath, const std::string& name);

}  // namespace vekdemo
