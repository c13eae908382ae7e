// The action fuzz target's entry over the committed fuzz inputs.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/actions_fuzz_entry.h"

namespace {

TEST(ActionsFuzzReplay, CommittedInputsRunClean) {
  DIR* dir = opendir(VEK_FUZZ_SEEDS_DIR);
  ASSERT_NE(dir, nullptr);
  int count = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string(VEK_FUZZ_SEEDS_DIR) + "/" + e->d_name, std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(e->d_name);
    actionsfuzz::runOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ++count;
  }
  closedir(dir);
  EXPECT_GE(count, 5);
}

}  // namespace
