// The command palette, quick open and the shortcut list.
