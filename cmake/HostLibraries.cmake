# The libraries the build takes from the build machine, as imported targets under the names their
# own packages give them: nlohmann-json, CLI11 and Boost (header-only) and libgcrypt.
#
# A Windows cross compiler must not see the build machine's C library headers, so each header-only
# library is lent to every build through a folder of its own that holds only its headers.
set(lent_headers ${CMAKE_BINARY_DIR}/lent-headers)

# lend_headers(target header folder): the imported target whose include folder holds only the
# build machine's /usr/include/<folder>, found by <header>.
function(lend_headers target header folder)
  string(MAKE_C_IDENTIFIER "${folder}" id)
  find_path(HOST_${id}_INCLUDE ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(root ${lent_headers}/${id})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${HOST_${id}_INCLUDE}/${folder} ${root}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  # An imported target's folders are system folders: their headers' warnings are not ours.
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root})
endfunction()

lend_headers(nlohmann_json::nlohmann_json nlohmann/json.hpp nlohmann)
lend_headers(CLI11::CLI11 CLI/CLI.hpp CLI)
if(NOT ROM_BUILD)
  lend_headers(Boost::headers boost/beast.hpp boost)
endif()

# libgcrypt: Ed25519 and SHA-256 for the capsule signatures.
if(TARGET_WINDOWS)
  # Static, so that Halvek.dll, which carries the board, needs no other DLL beside it.
  find_library(GCRYPT_STATIC libgcrypt.a REQUIRED)
  find_library(GPG_ERROR_STATIC libgpg-error.a REQUIRED)
  add_library(Libgcrypt::Libgcrypt STATIC IMPORTED GLOBAL)
  set_target_properties(Libgcrypt::Libgcrypt PROPERTIES IMPORTED_LOCATION ${GCRYPT_STATIC}
    INTERFACE_LINK_LIBRARIES "${GPG_ERROR_STATIC};ws2_32")
elseif(TARGET_BITS EQUAL 32)
  # Debian's development package is for one architecture only: the 32-bit builds link the i386
  # run-time library itself and read the headers of the installed one, whose declarations we
  # use (digests, S-expressions, signatures) do not depend on the width.
  find_file(GCRYPT_LIBRARY_32 libgcrypt.so.20 PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH REQUIRED)
  find_path(GPG_ERROR_INCLUDE gpg-error.h PATHS /usr/include/i386-linux-gnu /usr/include/x86_64-linux-gnu
    NO_DEFAULT_PATH REQUIRED)
  add_library(Libgcrypt::Libgcrypt SHARED IMPORTED GLOBAL)
  set_target_properties(Libgcrypt::Libgcrypt PROPERTIES IMPORTED_LOCATION ${GCRYPT_LIBRARY_32}
    INTERFACE_INCLUDE_DIRECTORIES ${GPG_ERROR_INCLUDE})
else()
  find_library(GCRYPT_LIBRARY gcrypt REQUIRED)
  add_library(Libgcrypt::Libgcrypt UNKNOWN IMPORTED GLOBAL)
  set_target_properties(Libgcrypt::Libgcrypt PROPERTIES IMPORTED_LOCATION ${GCRYPT_LIBRARY})
endif()
