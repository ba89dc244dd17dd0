// The library's exported entry points for the daemon.
