// vekdemo: the example host program of the Vek audio SDK.
#include <cstdio>
#include <cstring>

#include "command.h"
#include "vrprocessor/processor_factory.h"

namespace {

void PrintVersion() { std::printf("%s\n", vrprocessor::ProcessorFactory::VersionString()); }

void PrintUsage() {
  PrintVersion();
  std::printf("\nusage: vekdemo <command> [arguments]\n\ncommands:\n");
  std::printf("  %-14s %s\n", "version", "Print the SDK version");
  std::printf("  %-14s %s\n", "help", "List the commands");
  for (const vekdemo::Command& c : vekdemo::Commands()) {
    std::printf("  %-14s %s\n", c.name, c.summary);
  }
}

int RunDefault() {
  const vekdemo::Command* best = nullptr;
  std::vector<vekdemo::Command> all = vekdemo::Commands();
  for (const vekdemo::Command& c : all) {
    if (c.defaultRank > 0 && (best == nullptr || c.defaultRank > best->defaultRank)) best = &c;
  }
  if (best == nullptr) {
    PrintUsage();
    return 0;
  }
  PrintVersion();
  std::printf("running the default pipeline: %s\n", best->name);
  char name[64];
  std::snprintf(name, sizeof name, "%s", best->name);
  char* argv[] = {name, nullptr};
  return best->run(1, argv);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return RunDefault();
  const char* cmd = argv[1];
  if (std::strcmp(cmd, "version") == 0 || std::strcmp(cmd, "--version") == 0) {
    PrintVersion();
    return 0;
  }
  if (std::strcmp(cmd, "help") == 0 || std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0) {
    PrintUsage();
    return 0;
  }
  for (const vekdemo::Command& c : vekdemo::Commands()) {
    if (std::strcmp(cmd, c.name) == 0) return c.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "vekdemo: unknown command '%s'\n\n", cmd);
  PrintUsage();
  return 2;
}
