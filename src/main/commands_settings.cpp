#include "main/command_table.h"
#include "settings/local_files.h"
#include "settings/settings_store.h"
#include "util/json_util.h"
#include "util/text_util.h"

namespace mirelo {

void register_settings_commands(CommandTable& t) {
  // The settings and the key-value store are read and written on the ordered worker, the writes
  // (fsynced, and the secret store over D-Bus) off the window's thread and the reads in call order
  // behind them.
  t.add("get_settings", ThreadKind::Ordered, {}, [](Ctx& c) {
    return ok_json(c.st.settings_store.with(
        [](settings::SettingsStore& s) { return settings::settings_view(s, settings::app_version()); }));
  });
  t.add("set_settings", ThreadKind::Ordered, {arg::any("patch")}, [](Ctx& c) {
    json patch = c.args.any("patch");
    if (!patch.is_object())
      return refused(c.args.invalid("patch", std::string("invalid type: ") + json_kind(patch) + ", expected a map"));
    // A member of another kind than its default's changes nothing: every reader relies on the kinds.
    if (auto wrong = settings::wrong_kinds(patch); !wrong.empty())
      return refused(c.args.invalid("patch", "`" + wrong.front().key + "`: " + wrong.front().why));
    // Nor does a number no reader could use, or a secret that is not text (it would delete the
    // stored one).
    if (auto wrong = settings::out_of_range(patch); !wrong.empty())
      return refused(c.args.invalid("patch", "`" + wrong.front().key + "`: " + wrong.front().why));
    if (auto wrong = settings::secrets_not_text(patch); !wrong.empty())
      return refused(c.args.invalid("patch", "`" + wrong.front().key + "`: " + wrong.front().why));
    // The lock covers the secret store and the file write, so no reader sees half a patch.
    std::string failure;
    json view = c.st.settings_store.with([&](settings::SettingsStore& s) {
      json v = settings::apply_settings_patch(s, patch, settings::app_version());
      failure = s.write_failure;
      return v;
    });
    note_config_write(c.st, c.app, failure);
    return ok_json(view);
  });
  t.add("kv_get", ThreadKind::Ordered, {arg::text("name")}, [](Ctx& c) {
    std::string name = c.args.text("name");
    std::string kept;
    json value = settings::kv_get(c.st.config_dir, name, &kept);
    if (!kept.empty())
      c.app.emit("store-kept-aside", dump_compact(json::array({json{{"store", "kv"}, {"name", name}, {"path", utf8_lossy(kept)}}})));
    return ok_json(std::move(value));
  });
  t.add("kv_set", ThreadKind::Ordered, {arg::text("name"), arg::any("value")}, [](Ctx& c) {
    std::string name = c.args.text("name");
    json value = c.args.any("value");
    auto r = settings::kv_set(c.st.config_dir, name, value);
    if (!r) return fail(r.failure());
    return ok_null();
  });
}

}  // namespace mirelo
