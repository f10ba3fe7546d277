#include "main/command_table.h"

namespace mirelo {

void register_settings_commands(CommandTable&) {}

}  // namespace mirelo
