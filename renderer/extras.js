// The start page, document-list sorting and drag-move, and the image menu.
