# Copied to build/ by the Makefile: one CTest run over every preset's tests, one summary.
subdirs("native32" "native64" "win32" "win64" "rom" "release")
