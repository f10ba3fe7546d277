// Folder sync arrives with its own feature.
