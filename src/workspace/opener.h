#pragma once
// Handing folders and files to the desktop: the file manager's reveal, the default application.
// GIO is asked from the thread that runs the default main context, and every reply comes back
// there too: call these from the main loop. None of them waits for the desktop.
#include <string>

namespace mirelo::workspace {

// Shows the item selected in its folder through the file manager's D-Bus interface
// (org.freedesktop.FileManager1); without one, opens the containing folder. Links are resolved
// first; a path that does not resolve does nothing. False when nothing could be asked.
bool reveal_in_file_manager(const std::string& path);

// Opens a file or folder with the desktop's default application. False when nothing could be
// asked: the path is not absolute, holds a NUL or names nothing.
bool open_with_default_app(const std::string& path);

// Whether an address is one the desktop may be asked to open: http, https or mailto, the scheme
// in any letter case, and no control character anywhere.
bool is_external_address(const std::string& url);

// A mailto address as the mail program gets it: the recipients and only the subject and body
// fields (a field such as attach= would have it add a local file to the mail). Others unchanged.
std::string mail_fields_only(const std::string& url);

// Asks the desktop's default handler to open an address (mailto through mail_fields_only), without waiting; the outcome is
// dropped. Call it on the thread that runs the default main context (GIO launches from there).
void open_address_async(const std::string& url);

}  // namespace mirelo::workspace
