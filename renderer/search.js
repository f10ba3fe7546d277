// The folder search pane arrives with the workspace features.
