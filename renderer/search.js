// The folder search pane.
