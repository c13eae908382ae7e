// vekdemo: the example host program of the Vek audio SDK.
//
//   vekdemo [-v] <command> [arguments]
//
// The SDK's log reaches stderr through one logger: info messages (every refused set-up says why
// at info level), and debug messages too with -v.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "command.h"
#include "logger_registry.h"
#include "stderr_logger.h"
#include "vrprocessor/processor_factory.h"

namespace {

// The mask main hands to register_logger decides which levels are asked for; the verbose one is a
// union, so -v adds debug messages without losing the info ones.
constexpr unsigned long kInfoMask = vekaudiocodec::kLoggerLevelInfo;
constexpr unsigned long kVerboseMask = vekaudiocodec::kLoggerLevelDebug | vekaudiocodec::kLoggerLevelInfo;

// The libraries' version string, then the source revision of the program.
void PrintVersion(FILE* out) {
  std::fprintf(out, "%s\nsource revision: %s\n", vrprocessor::ProcessorFactory::VersionString(),
               vekdemo::kSourceRevision);
}

// The command lines come from Commands(), while version and help are written by hand because
// Dispatch handles them itself. Callers pass stdout when the usage was asked for and stderr after
// a usage error.
void PrintUsage(FILE* out) {
  PrintVersion(out);
  std::fprintf(out, "\nusage: vekdemo [-v] <command> [arguments]\n\n");
  std::fprintf(out, "  -v  also print the SDK's debug messages (its info messages are always printed)\n");
  std::fprintf(out, "  vekdemo <command> --help (or -h), or vekdemo help <command>, prints the command's usage\n");
  std::fprintf(out, "\ncommands:\n");
  std::fprintf(out, "  %-14s %s\n", "version", "Print the SDK version and the source revision of vekdemo");
  std::fprintf(out, "  %-14s %s\n", "help", "List the commands");
  for (const vekdemo::Command& c : vekdemo::Commands()) {
    std::fprintf(out, "  %-14s %s\n", c.name, c.summary);
  }
  std::fprintf(out,
               "\nexit status: 0 success, 1 failure (unreadable or unwritable file, input of the wrong\n"
               "kind or holding no audio, unknown device, refused set-up), 2 usage error (wrong argument\n"
               "count, unknown option, option value out of range or that the command cannot code). A\n"
               "command that fails, or that SIGINT, SIGTERM or SIGHUP stops, leaves no new output\n"
               "file; one that exits with 0 has its outputs on disk.\n"
               "decode and aac-decode write damaged frames as silence, exit 0 and name them in a\n"
               "warning; when no frame decodes they fail.\n");
}

// The highest positive defaultRank wins, and a rank of 0 or less keeps a command out. The
// comparison is strict, so ranks 0, 2, 5, 5 pick the first 5.
int RunDefault() {
  const vekdemo::Command* best = nullptr;
  // Held in a local because best points into it and is used until run returns.
  std::vector<vekdemo::Command> all = vekdemo::Commands();
  for (const vekdemo::Command& c : all) {
    if (c.defaultRank > 0 && (best == nullptr || c.defaultRank > best->defaultRank)) best = &c;
  }
  if (best == nullptr) {
    PrintUsage(stdout);
    return vekdemo::kExitSuccess;
  }
  PrintVersion(stdout);
  std::printf("running the default pipeline: %s\n", best->name);
  // run takes writable char pointers, so the name is copied; one longer than 63 characters is cut.
  char name[64];
  std::snprintf(name, sizeof name, "%s", best->name);
  char* argv[] = {name, nullptr};
  return best->run(1, argv);
}

// Prints the usage of command c on stdout, through its own refusal of an unknown option.
int PrintCommandUsage(const vekdemo::Command& c) {
  // Must be set before run, which receives --help like any other argument.
  vekdemo::SetHelpRequested(true);
  char name[64], help[] = "--help";
  std::snprintf(name, sizeof name, "%s", c.name);
  char* helpArgv[] = {name, help, nullptr};
  return c.run(2, helpArgv);
}

// Only the first character picks the word: "-x" is called an option, while "x" or an empty
// argument is called a command.
int UnknownCommand(const char* cmd) {
  std::fprintf(stderr, "vekdemo: unknown %s '%s'\n\n", cmd[0] == '-' ? "option" : "command", cmd);
  PrintUsage(stderr);
  return vekdemo::kExitUsage;
}

// Here argv[0] is the command, main having removed the program name and any leading -v. The
// built-in names are compared before FindCommand, so a listed command of the same name could not
// be reached.
int Dispatch(int argc, char** argv) {
  if (argc < 1) return RunDefault();
  const char* cmd = argv[0];
  if (std::strcmp(cmd, "version") == 0 || std::strcmp(cmd, "--version") == 0) {
    PrintVersion(stdout);
    return vekdemo::kExitSuccess;
  }
  if (std::strcmp(cmd, "help") == 0 || std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0) {
    // help COMMAND: that command's usage.
    if (argc >= 2 && std::strcmp(cmd, "help") == 0) {
      // May be null, which is looked at only after the argument count: "help decode extra" is a
      // usage error whether or not decode exists.
      const vekdemo::Command* c = vekdemo::FindCommand(argv[1]);
      if (argc > 2) {
        std::fprintf(stderr, "vekdemo: help takes one command\n\n");
        PrintUsage(stderr);
        return vekdemo::kExitUsage;
      }
      return c ? PrintCommandUsage(*c) : UnknownCommand(argv[1]);
    }
    PrintUsage(stdout);
    return vekdemo::kExitSuccess;
  }
  const vekdemo::Command* c = vekdemo::FindCommand(cmd);
  if (!c) return UnknownCommand(cmd);
  // Up to "--", behind which every argument is a file (ReadArgument).
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return PrintCommandUsage(*c);
  // Reached only when a command really runs, after the lookup and the scan for help.
  vekdemo::SetCommandLine(argc, argv);
  return c->run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool verbose = false;
  // Only leading -v arguments are taken, and repeats change nothing; a -v behind the command is
  // left to that command.
  while (first < argc && std::strcmp(argv[first], "-v") == 0) {
    verbose = true;
    ++first;
  }
  // Comes before Dispatch so that it is in place before a command can create output.
  vekdemo::InstallSignalCleanup();
  // Static, so the logger outlives its registration even if the program ends without returning
  // here.
  static vekdemo::StderrLogger logger(verbose);
  vekaudiocodec::register_logger(logger, verbose ? kVerboseMask : kInfoMask);
  const auto start = std::chrono::steady_clock::now();
  // For "vekdemo -v decode a", first is 2 and Dispatch gets 2 arguments starting at "decode"; with
  // no command it gets 0 and runs the default.
  const int status = Dispatch(argc - first, argv + first);
  if (status == vekdemo::kExitSuccess)
    vekdemo::PrintSpeed(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  vekaudiocodec::unregister_logger(logger);
  return status;
}
