// Writes the command table (names, thread kinds and argument kinds, in table order) and the
// window layer's operations with the arguments they take, as JSON, so that tests and tools read
// the tables the program builds rather than its sources; and the same arguments as TypeScript
// types, which the page's type check holds its calls to. Run by the build; needs no display.
#include <cstdio>
#include <fstream>

#include "main/command_table.h"
#include "platform/webapp.h"

namespace {

using namespace mirelo;

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a name. The return after it only serves values outside the enum.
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

// Flags are written only when set, so a reader must take a missing "optional", "nullable",
// "nonEmpty" or "relative" as false. Calls itself for record fields, list elements and headers, so
// nested arguments come out as nested objects.
json describe(const ArgSpec& a) {
  json out = {{"name", a.name}, {"kind", kind_name(a.kind)}};
  if (a.optional) out["optional"] = true;
  if (a.nullable) out["nullable"] = true;
  if (a.non_empty) out["nonEmpty"] = true;
  if (a.relative) out["relative"] = true;
  if (!a.type.empty()) out["type"] = a.type;
  if (!a.shape.empty()) out["shape"] = a.shape;
  if (a.kind == ArgSpec::Kind::Record) {
    json fields = json::array();
    for (const auto& f : a.fields) fields.push_back(describe(f));
    out["fields"] = std::move(fields);
  }
  // A list keeps the spec of its elements as the first entry of `fields`, which must therefore not
  // be empty: front() of an empty vector is undefined.
  if (a.kind == ArgSpec::Kind::List) out["of"] = describe(a.fields.front());
  // Headers are given twice in the same order: "headers" holds the bare names, "headerArgs" the
  // full descriptions.
  if (a.kind == ArgSpec::Kind::Bytes) {
    json names = json::array(), kinds = json::array();
    for (const auto& h : a.headers) {
      names.push_back(h.name);
      kinds.push_back(describe(h));
    }
    out["headers"] = std::move(names);
    out["headerArgs"] = std::move(kinds);
  }
  return out;
}

// A JSON string literal is also a valid TypeScript property key, so names with characters such as
// "-" need no special case.
std::string quoted(const std::string& name) { return dump_compact(json(name)); }

// The TypeScript type of a value the dispatcher takes for `a`.
std::string ts_type(const ArgSpec& a) {
  switch (a.kind) {
    case ArgSpec::Kind::Text:
    case ArgSpec::Kind::Path: return "string";
    case ArgSpec::Kind::Texts: return "string[]";
    case ArgSpec::Kind::Switch: return "boolean";
    case ArgSpec::Kind::Any: return "unknown";
    case ArgSpec::Kind::Bytes: return "Uint8Array | ArrayBuffer";
    case ArgSpec::Kind::List: return "Array<" + ts_type(a.fields.front()) + ">";
    case ArgSpec::Kind::Record: break;
  }
  std::string out = "{";
  for (const auto& f : a.fields) {
    // Optional and nullable are separate: the first lets the key be absent, the second lets its
    // value be null. An optional, nullable text field "title" becomes `"title"?: string | null;`.
    out += " " + quoted(f.name) + (f.optional ? "?: " : ": ") + ts_type(f) + (f.nullable ? " | null" : "") + ";";
  }
  return out + " }";
}

// Each command's arguments as one object type (a raw-body command's body, with its headers apart),
// and the rest of a call of `_invoke` that follows from them.
std::string declarations(const CommandTable& t) {
  std::string args = "interface CommandArgs {\n", headers = "interface CommandHeaders {\n";
  for (const auto& name : t.names()) {
    const Command* c = t.find(name);
    const ArgSpec* raw = nullptr;
    for (const auto& a : c->args)
      if (a.kind == ArgSpec::Kind::Bytes) raw = &a;
    // A raw-body command is typed by its bytes alone in CommandArgs, and its headers go to
    // CommandHeaders under the same name. CommandCall tells the two sorts of command apart by
    // whether that second entry exists.
    if (raw) {
      args += "  " + quoted(name) + ": " + ts_type(*raw) + ";\n";
      std::string h = "{";
      for (const auto& one : raw->headers) h += " " + quoted(one.name) + "?: string;";
      headers += "  " + quoted(name) + ": " + h + " };\n";
      continue;
    }
    // The arguments are wrapped in a record without a name, so that ts_type writes them as one
    // object type, the same way as a nested record.
    ArgSpec all = arg::record("", "", c->args);
    // A command without arguments gets Record<string, never>, because an empty object type in
    // TypeScript would accept almost any value.
    args += "  " + quoted(name) + ": " + (c->args.empty() ? "Record<string, never>" : ts_type(all)) + ";\n";
  }
  // In CommandCall, `{} extends CommandArgs[K]` holds when no key is required, and only then may
  // the caller leave the argument object out.
  return "// Written by the build from the core's command table: what the dispatcher takes for each command.\n" + args +
         "}\n" + headers + "}\n" +
         "/** The arguments after the command's name in a call of the core: a raw-body command's bytes with its headers,\n"
         " * optional where the command needs none. */\n"
         "type CommandCall<K extends keyof CommandArgs> = K extends keyof CommandHeaders\n"
         "  ? [body: CommandArgs[K], options: { headers: CommandHeaders[K] }]\n"
         "  : {} extends CommandArgs[K] ? [args?: CommandArgs[K]] : [args: CommandArgs[K]];\n";
}

// The stream is tested after close, which flushes what is buffered, so one test catches a failed
// open, a failed write and a failed flush.
bool write_file(const char* path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) std::fprintf(stderr, "cannot write %s\n", path);
  return static_cast<bool>(f);
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when an output cannot be written and 0 when both are,
// so the build can stop on failure.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.json OUTPUT.d.ts\n", argv[0]);
    return 2;
  }
  CommandTable t = build_command_table();
  // The outer JSON is put together by hand so that each command and each operation stands on its
  // own line; the entries themselves go through dump_compact, which takes care of escaping.
  std::string text = "{\"commands\": [\n";
  bool first = true;
  for (const auto& name : t.names()) {
    const Command* c = t.find(name);
    json args = json::array();
    for (const auto& a : c->args) args.push_back(describe(a));
    // The separator goes before each entry but the first, since JSON allows no trailing comma.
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
  // The declarations are written only once the JSON has been; a failure there leaves the new JSON
  // in place.
  return write_file(argv[1], text) && write_file(argv[2], declarations(t)) ? 0 : 1;
}
