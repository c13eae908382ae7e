// Writes seeds for actions_fuzz from tuning documents:
//   actions_fuzz_seeds <out dir> <document.json>...
// For every device of every document, its "post-init" list under each mode name (and under none)
// and its "pre-init" list, in the target's input form: the mode name on the first line, one
// action per further line.
#include <rapidjson/document.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool writeSeed(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// The strings of actions[key]; non-string entries are left out.
std::vector<std::string> strings(const rapidjson::Value& actions, const char* key) {
  std::vector<std::string> out;
  if (!actions.IsObject() || !actions.HasMember(key) || !actions[key].IsArray()) return out;
  for (const rapidjson::Value& v : actions[key].GetArray()) {
    if (v.IsString()) out.emplace_back(v.GetString(), v.GetStringLength());
  }
  return out;
}

std::string input(const char* mode, const std::vector<std::string>& actions) {
  std::string text = mode;
  for (const std::string& a : actions) text += "\n" + a;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: actions_fuzz_seeds <out dir> <document.json>...\n");
    return 2;
  }
  const std::string dir = argv[1];
  int n = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("products") || !d["products"].IsArray()) {
      std::fprintf(stderr, "actions_fuzz_seeds: %s is not a tuning document\n", argv[i]);
      return 1;
    }
    for (const rapidjson::Value& p : d["products"].GetArray()) {
      if (!p.IsObject() || !p.HasMember("actions")) continue;
      const rapidjson::Value& actions = p["actions"];
      const std::vector<std::string> post = strings(actions, "post-init");
      const std::vector<std::string> pre = strings(actions, "pre-init");
      for (const char* mode : {"vekaudio", "ls", "ambisonics", "-"}) {
        if (!writeSeed(dir + "/post" + std::to_string(n++), input(mode, post))) return 1;
      }
      if (!writeSeed(dir + "/pre" + std::to_string(n++), input("vekaudio", pre))) return 1;
    }
  }
  std::printf("actions_fuzz_seeds: %d seeds\n", n);
  return n > 0 ? 0 : 1;
}
