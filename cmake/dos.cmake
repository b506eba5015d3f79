# DOS target: 16-bit real-mode code from clang, linked into an MZ executable by tools/dosld.py.
set(PD_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)
set(PD_DOS_FLAGS
  -m16 -march=i386 -Oz -mregparm=3 -ffreestanding -fno-exceptions -fno-rtti -fno-pic
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
  -fno-stack-protector -ffunction-sections -fdata-sections -fno-builtin
  # Every indirect call and jump goes through __x86_indirect_thunk_<reg>, which the linker tool
  # provides per code segment: that is what lets function pointers cross code segments.
  -mretpoline-external-thunk
  -nostdinc)
# clang's own freestanding headers (stdint.h, stddef.h, stdarg.h, limits.h)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir OUTPUT_VARIABLE PD_CLANG_RES
  OUTPUT_STRIP_TRAILING_WHITESPACE)
list(APPEND PD_DOS_FLAGS -isystem${PD_CLANG_RES}/include)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${PD_DOS_FLAGS}>")
add_compile_options("$<$<COMPILE_LANGUAGE:ASM>:-m16;-march=i386;-fno-pic>")
enable_testing()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# pd_program(<name> EXE <FILE.EXE> HEAP <bytes> STACK <bytes> SEGMENTS <libs> | <libs> ...):
# each group between "|" becomes one code segment of its own.
function(pd_program name)
  cmake_parse_arguments(P "" "HEAP;STACK;EXE" "SEGMENTS" ${ARGN})
  if(NOT P_HEAP)
    set(P_HEAP 8192)
  endif()
  if(NOT P_STACK)
    set(P_STACK 8192)
  endif()
  set(args)
  set(deps)
  set(objdeps)
  set(seg "--segment=")
  foreach(item ${P_SEGMENTS})
    if(item STREQUAL "|")
      list(APPEND args ${seg})
      set(seg "--segment=")
    else()
      set(seg "${seg},$<JOIN:$<TARGET_OBJECTS:${item}>,$<COMMA>>")
      list(APPEND deps ${item})
      list(APPEND objdeps $<TARGET_OBJECTS:${item}>)
    endif()
  endforeach()
  list(APPEND args ${seg})
  pd_check_program(${name} ${deps})
  set(out ${CMAKE_BINARY_DIR}/${P_EXE})
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/dosld.py
      --output ${out} --heap ${P_HEAP} --stack ${P_STACK}
      --work ${CMAKE_CURRENT_BINARY_DIR}/${name}.link
      ${args}
    DEPENDS ${deps} ${objdeps} ${PROJECT_SOURCE_DIR}/tools/dosld.py
    COMMAND_EXPAND_LISTS
    COMMENT "Linking ${P_EXE}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
endfunction()
