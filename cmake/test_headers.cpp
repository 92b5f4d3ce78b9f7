// The object the test programs' precompiled header is made with; it has no code of its own.
