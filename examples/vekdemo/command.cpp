#include "command.h"

#include <algorithm>
#include <cstring>

namespace vekdemo {
namespace {

std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

}  // namespace

Registration::Registration(const char* name, const char* summary, int order, CommandFn run,
                           int defaultRank) {
  Table().push_back(Command{name, summary, order, defaultRank, run});
}

std::vector<Command> Commands() {
  std::vector<Command> sorted = Table();
  std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) {
    if (a.order != b.order) return a.order < b.order;
    return std::strcmp(a.name, b.name) < 0;
  });
  return sorted;
}

}  // namespace vekdemo
