#include "main/command_table.h"
#include "main/documents_glue.h"

namespace mirelo {

Result<json> open_document(AppState&, const std::string&) { return err("命令尚未实现：open_path"); }

void register_document_commands(CommandTable&) {}

}  // namespace mirelo
