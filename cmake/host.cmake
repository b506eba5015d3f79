# Host target: the same sources against the simulated PC, with the sanitizers on.
set(PD_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)
option(PD_SANITIZE "Build the host target with AddressSanitizer and UBSan" ON)
if(PD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
add_compile_options(-g -O1 -fno-exceptions -fno-rtti)
# The fuzzing configuration (build/fuzz): libFuzzer's coverage instrumentation in every object;
# only the fuzz targets of tests/fuzz are built there.
option(PD_FUZZ "Build the libFuzzer targets of tests/fuzz instead of the unit tests" OFF)
if(PD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
find_package(GTest REQUIRED)
enable_testing()

# pd_program(<name> ENTRY <lib> SEGMENTS <seg1 libs> | <seg2 libs> ...): on the host the segment
# split does not exist; the program is one executable whose main() starts the simulated PC.
function(pd_program name)
  cmake_parse_arguments(P "" "HEAP;STACK;EXE" "SEGMENTS" ${ARGN})
  set(libs ${P_SEGMENTS})
  list(REMOVE_ITEM libs "|")
  pd_check_program(${name} ${libs})
  pd_objects(objs ${libs})
  add_executable(${name} ${objs} $<TARGET_OBJECTS:host_main>)
  target_link_libraries(${name} PRIVATE platform_host)
endfunction()
