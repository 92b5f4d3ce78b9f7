# Freestanding 32-bit boot firmware modules: nasm and g++ -m32 objects, linked by GNU ld into a
# PE32 image linked at 0 with base relocations, which romtool rebases to the place it puts it.
find_program(NASM nasm REQUIRED)
find_program(BOOT_LD ld REQUIRED)
set(BOOT_CXX_FLAGS -m32 -march=i686 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -fno-pie
  -fno-stack-protector -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-tree-loop-distribute-patterns -mgeneral-regs-only -Os -g0)
set(BOOT_MODULE_LDS ${CMAKE_CURRENT_LIST_DIR}/boot_module.ld)

# boot_library(name SOURCES ... [DEFINES ...]): C++ sources compiled freestanding, .asm sources
# assembled by nasm; a module links the objects of the libraries it names.
function(boot_library name)
  cmake_parse_arguments(B "" "" "SOURCES;DEFINES" ${ARGN})
  set(cxx)
  set(asm_objects)
  foreach(src ${B_SOURCES})
    if(src MATCHES "\\.asm$")
      get_filename_component(stem ${src} NAME_WE)
      set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.${stem}.o)
      set(defs)
      foreach(d ${B_DEFINES})
        list(APPEND defs -D${d})
      endforeach()
      add_custom_command(OUTPUT ${obj}
        COMMAND ${NASM} -f elf32 -w+all -w+error ${defs} -I${CMAKE_CURRENT_SOURCE_DIR}/ -MD ${obj}.d -o ${obj}
          ${CMAKE_CURRENT_SOURCE_DIR}/${src}
        # The source's file symbol names the checkout's folder; the module's checksum, which the ROM
        # carries, would differ from one checkout to the next.
        COMMAND ${CMAKE_OBJCOPY} --wildcard --strip-symbol=*.asm ${obj}
        DEPFILE ${obj}.d
        DEPENDS ${src}
        COMMENT "nasm ${src}")
      list(APPEND asm_objects ${obj})
    else()
      list(APPEND cxx ${src})
    endif()
  endforeach()
  add_library(${name} OBJECT ${cxx} ${asm_objects})
  target_compile_options(${name} PRIVATE ${BOOT_CXX_FLAGS})
  target_compile_definitions(${name} PRIVATE ${B_DEFINES})
  # The firmware kit (platform/sec) is visible to every boot module, and so are the shared register
  # maps, included as "regs/...".
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/sec)
  target_link_libraries(${name} PRIVATE regs)
  set_target_properties(${name} PROPERTIES BOOT_ASM_OBJECTS "${asm_objects}")
endfunction()

# boot_module(name ENTRY symbol LIBS lib...): the PE32 image ${name}.efi in this build folder;
# BOOT_MODULE_<name> names its path.
function(boot_module name)
  cmake_parse_arguments(M "" "ENTRY" "LIBS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.efi)
  set(objects)
  foreach(lib ${M_LIBS})
    get_target_property(asm ${lib} BOOT_ASM_OBJECTS)
    list(APPEND objects $<TARGET_OBJECTS:${lib}> ${asm})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${BOOT_LD} -m i386pe --image-base 0 --enable-reloc-section --section-alignment 32 --file-alignment 32
      --no-insert-timestamp -e ${M_ENTRY} -T ${BOOT_MODULE_LDS} -Map ${out}.map -o ${out} ${objects}
    DEPENDS ${objects} ${M_LIBS} ${BOOT_MODULE_LDS}
    COMMAND_EXPAND_LISTS
    COMMENT "boot module ${name}.efi")
  add_custom_target(${name} ALL DEPENDS ${out})
  set(BOOT_MODULE_${name} ${out} CACHE INTERNAL "")
endfunction()
