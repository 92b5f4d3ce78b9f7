# Turns an AML file into a list of C byte literals, after checking that every name the
# libraries search for is encoded as a 32-bit constant: the name operator, the four letters, the
# double-word prefix, then the value. Called as
#   cmake -DAML=file.aml -DOUT=file.inc -DNAMES="RAMB;KPFB" -P embed_aml.cmake
file(READ ${AML} hex HEX)
foreach(name IN LISTS NAMES)
  string(HEX ${name} letters)
  string(FIND "${hex}" "08${letters}0c" at)
  if(at EQUAL -1 OR NOT at MATCHES "^[0-9]*[02468]$")
    message(FATAL_ERROR "${AML}: ${name} is not encoded as Name (${name}, <32-bit constant>)")
  endif()
endforeach()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "${bytes}\n")
