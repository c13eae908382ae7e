// `vekdemo version`: the libraries' version string, which the interface fixes, and the source
// revision the program was built from, which the build takes from git at every build into a source
// of its own (cmake/VekSourceRevision.cmake).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/aac/aac_test_io.h"
#include "support/vekdemo_run.h"

namespace {

const std::string kSourceDir = std::string(VEK_TEST_DATA_DIR) + "/../..";
const std::string kScript = kSourceDir + "/cmake/VekSourceRevision.cmake";

// The first line of what the shell command prints, without its newline ("" when it fails).
std::string FirstLine(const std::string& command, const std::string& scratch) {
  const std::string out = scratch + ".line";
  const int rc = std::system((command + " >'" + out + "' 2>/dev/null").c_str());
  std::string text = vekdemotest::ReadAll(out);
  std::remove(out.c_str());
  if (rc != 0) return "";
  return text.substr(0, text.find('\n'));
}

std::string WithoutDirty(std::string revision) {
  const std::string dirty = "-dirty";
  if (revision.size() > dirty.size() &&
      revision.compare(revision.size() - dirty.size(), dirty.size(), dirty) == 0)
    revision.resize(revision.size() - dirty.size());
  return revision;
}

// The version string, then the revision: this checkout's commit (`git describe --always`, with
// "-dirty" for changes not committed, which may have been made since the build), or "unknown"
// when the source tree is no git checkout.
TEST(VekdemoVersion, NamesTheSourceRevisionBesideTheLibrariesVersion) {
  if (aactest::readFile(vekdemotest::kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  const std::string scratch = aactest::scratchPath("version_run", "txt");
  const vekdemotest::DemoRun run = vekdemotest::RunVekdemo("version", scratch);
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t first = run.out.find('\n');
  ASSERT_NE(first, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(0, first), "VekAudioSDK-3.6.0-HEAD-31182676");
  const std::string line = run.out.substr(first + 1);
  const std::string label = "source revision: ";
  ASSERT_EQ(line.compare(0, label.size(), label), 0) << run.out;
  ASSERT_EQ(line.back(), '\n');
  const std::string revision = line.substr(label.size(), line.size() - label.size() - 1);
  const std::string git = "git -C '" + kSourceDir + "' ";
  const std::string top = FirstLine(git + "rev-parse --show-toplevel", scratch);
  char* here = realpath(kSourceDir.c_str(), nullptr);
  const bool checkout = here && !top.empty() && top == here;
  std::free(here);
  if (!checkout) {
    EXPECT_EQ(revision, "unknown");
  } else {
    EXPECT_EQ(WithoutDirty(revision), WithoutDirty(FirstLine(git + "describe --always --dirty", scratch)));
  }
}

// The build's script over a git checkout of its own: the commit, "-dirty" once a file changes, the
// next commit once it is made (no configure in between); "unknown" for a folder of a checkout that
// is not its top (a tarball unpacked inside another checkout) and for a plain folder. The source
// it writes is rewritten only when the revision changes, so that the build has nothing to compile
// at the same revision.
TEST(VekdemoVersion, TheRevisionFollowsTheCommitsAndIsUnknownOutsideACheckout) {
  if (std::system("git --version >/dev/null 2>&1") != 0 ||
      std::system("cmake --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no git or cmake";
  const std::string repo = aactest::scratchPath("version_repo", "dir"),
                    plain = aactest::scratchPath("version_plain", "dir");
  const std::string source = aactest::scratchPath("version_source", "cpp"),
                    scratch = aactest::scratchPath("version", "txt");
  ASSERT_EQ(mkdir(plain.c_str(), 0777), 0);
  const std::string git = "git -C '" + repo + "' -c user.name=test -c user.email=test@example.com ";
  ASSERT_EQ(std::system(("git init -q '" + repo + "' && echo one >'" + repo + "/f' && mkdir '" + repo +
                         "/sub' && " + git + "add f && " + git + "commit -q -m one")
                            .c_str()),
            0);
  // The revision the script writes for the folder, and the file's modification time.
  struct Written {
    std::string revision;
    long long changed = 0;
  };
  const auto run = [&](const std::string& folder) {
    Written w;
    if (std::system(
            ("cmake -DSOURCE_DIR='" + folder + "' -DOUTPUT='" + source + "' -P '" + kScript + "'").c_str()) !=
        0)
      return w;
    const std::string text = vekdemotest::ReadAll(source);
    const std::string key = "kSourceRevision[] = \"";
    const size_t at = text.find(key);
    if (at != std::string::npos)
      w.revision = text.substr(at + key.size(), text.find('"', at + key.size()) - at - key.size());
    struct stat st;
    if (stat(source.c_str(), &st) == 0)
      w.changed = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return w;
  };
  const std::string first = FirstLine(git + "rev-parse --short HEAD", scratch);
  ASSERT_FALSE(first.empty());
  const Written clean = run(repo);
  EXPECT_EQ(clean.revision, first);
  const Written again = run(repo);
  EXPECT_EQ(again.revision, first);
  EXPECT_EQ(again.changed, clean.changed) << "rewritten at the same revision";
  ASSERT_EQ(std::system(("echo two >'" + repo + "/f'").c_str()), 0);
  EXPECT_EQ(run(repo).revision, first + "-dirty");
  ASSERT_EQ(std::system((git + "commit -q -a -m two").c_str()), 0);
  const std::string second = FirstLine(git + "rev-parse --short HEAD", scratch);
  EXPECT_NE(second, first);
  EXPECT_EQ(run(repo).revision, second);
  EXPECT_EQ(run(repo + "/sub").revision, "unknown");
  EXPECT_EQ(run(plain).revision, "unknown");
  std::system(("rm -rf '" + repo + "' '" + plain + "'").c_str());
  std::remove(source.c_str());
}

}  // namespace
