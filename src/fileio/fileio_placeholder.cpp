// Document codec and history live here.
