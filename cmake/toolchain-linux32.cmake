# 32-bit native build: Kestrel's records are tested at the width they ship with. The preset picks
# the compiler (clang for the tests and the fuzzing engine, gcc for the installed tools).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)
