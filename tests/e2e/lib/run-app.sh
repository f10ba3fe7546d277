#!/bin/sh
# Starts the program for a test and records its process id and exit code in the given files.
"$MIRELO_BIN" "$@" &
pid=$!
echo "$pid" > "$MIRELO_PID_FILE"
wait "$pid"
echo "$?" > "$MIRELO_EXIT_FILE"
