// The command palette, quick open and the shortcut list arrive with the editor features.
