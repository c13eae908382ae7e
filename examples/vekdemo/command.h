// Subcommands of the example host program. A subcommand registers itself from its own source file:
//
//   static const vekdemo::Registration kReg{"aac-encode", "Encode a WAV file to AAC", 20, &Run};
//
// Commands are listed by their order key, then by name.
#pragma once

#include <string>
#include <vector>

namespace vekdemo {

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

// All registered commands, sorted for listing.
std::vector<Command> Commands();

}  // namespace vekdemo
