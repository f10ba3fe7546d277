// Folder sync.
