#include "main/command_table.h"
#include "workspace/sync_files.h"

namespace mirelo {

void register_sync_commands(CommandTable& t) {
  t.add("list_files", ThreadKind::TaskPool, [](Ctx& c) {
    std::string root = c.args.text("root");
    const json& all = c.args.all();
    // The engine asks for the full form, which also says what the walk could not see.
    bool full = all.is_object() && all.contains("full") && all["full"].is_boolean() && all["full"].get<bool>();
    SyncListing l = list_sync_files(root);
    return ok_json(full ? sync_listing_to_json(l) : l.files);
  });
}

}  // namespace mirelo
