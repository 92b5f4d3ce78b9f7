// The object the host libraries' precompiled header is made with; it has no code of its own.
