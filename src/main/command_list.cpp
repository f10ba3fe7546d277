// Writes the command table (names, thread kinds and argument kinds, in table order) and the
// window layer's operations with the arguments they take, as JSON, so that tests and tools read
// the tables the program builds rather than its sources. Run by the build; needs no display.
#include <cstdio>
#include <fstream>

#include "main/command_table.h"
#include "platform/webapp.h"

namespace {

using namespace mirelo;

const char* thread_name(ThreadKind k) {
  switch (k) {
    case ThreadKind::Main: return "main";
    case ThreadKind::MainThenOrdered: return "main_then_ordered";
    case ThreadKind::Task: return "task";
    case ThreadKind::Blocking: return "blocking";
    case ThreadKind::Ordered: return "ordered";
  }
  return "main";
}

const char* kind_name(ArgSpec::Kind k) {
  switch (k) {
    case ArgSpec::Kind::Text: return "text";
    case ArgSpec::Kind::Path: return "path";
    case ArgSpec::Kind::Texts: return "texts";
    case ArgSpec::Kind::Switch: return "switch";
    case ArgSpec::Kind::Record: return "record";
    case ArgSpec::Kind::List: return "list";
    case ArgSpec::Kind::Any: return "any";
    case ArgSpec::Kind::Bytes: return "bytes";
  }
  return "any";
}

json describe(const ArgSpec& a) {
  json out = {{"name", a.name}, {"kind", kind_name(a.kind)}};
  if (a.optional) out["optional"] = true;
  if (a.nullable) out["nullable"] = true;
  if (a.non_empty) out["nonEmpty"] = true;
  if (a.kind == ArgSpec::Kind::Record) {
    json fields = json::array();
    for (const auto& f : a.fields) fields.push_back(describe(f));
    out["fields"] = std::move(fields);
  }
  if (a.kind == ArgSpec::Kind::List) out["of"] = describe(a.fields.front());
  if (a.kind == ArgSpec::Kind::Bytes) out["headers"] = a.headers;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  CommandTable t = build_command_table();
  std::string text = "{\"commands\": [\n";
  bool first = true;
  for (const auto& name : t.names()) {
    const Command* c = t.find(name);
    json args = json::array();
    for (const auto& a : c->args) args.push_back(describe(a));
    text += first ? " " : ",\n ";
    first = false;
    text += dump_compact(json{{"name", name}, {"thread", thread_name(c->kind)}, {"args", std::move(args)}});
  }
  text += "\n],\n\"platform\": [\n";
  first = true;
  for (const auto& [name, kinds] : platform::platform_op_kinds()) {
    json args = json::array();
    for (const auto& k : kinds) {
      json one = {{"name", k.name}, {"kind", k.kind}};
      if (k.optional) one["optional"] = true;
      args.push_back(std::move(one));
    }
    text += first ? " " : ",\n ";
    first = false;
    text += dump_compact(json{{"name", name}, {"args", std::move(args)}});
  }
  text += "\n]}\n";
  std::ofstream f(argv[1], std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
