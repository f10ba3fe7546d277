// Writes the command table (names and thread kinds, in table order) as JSON, so that tests and
// tools read the table the program builds rather than its sources. Run by the build; needs no display.
#include <cstdio>
#include <fstream>

#include "main/command_table.h"

int main(int argc, char** argv) {
  using namespace mirelo;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  CommandTable t = build_command_table();
  std::string text = "[\n";
  for (const auto& name : t.names()) {
    const char* kind = "main";
    switch (t.find(name)->kind) {
      case ThreadKind::Main: kind = "main"; break;
      case ThreadKind::Task: kind = "task"; break;
      case ThreadKind::TaskPool: kind = "task_pool"; break;
      case ThreadKind::Ordered: kind = "ordered"; break;
    }
    if (text.size() > 2) text += ",\n";
    text += " " + dump_compact(json{{"name", name}, {"thread", kind}});
  }
  text += "\n]\n";
  std::ofstream f(argv[1], std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
