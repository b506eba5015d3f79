# pd_library(<name> <sources...> [DEPENDS <libraries...>]): one subsystem's units as an object
# library, built the same way for both targets. Sources that differ per target live only in
# platform/.
#
# DEPENDS names the libraries of the layers below whose headers the sources include directly;
# a library may include from its own directory and from theirs only (tests/tools/test_layers.py
# checks every include against pd_layers.txt, which the build writes). A program or test names
# the libraries it uses; pd_objects adds everything they depend on.
function(pd_library name)
  cmake_parse_arguments(L "" "" "DEPENDS" ${ARGN})
  add_library(${name} OBJECT ${L_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PD_WARNINGS})
  set_property(TARGET ${name} PROPERTY PD_DEPENDS ${L_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY PD_LIBRARIES ${name})
endfunction()

# pd_closure(<variable> <libraries...>): the libraries and everything they depend on, each once.
function(pd_closure var)
  set(done)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo lib)
    if(NOT lib IN_LIST done)
      list(APPEND done ${lib})
      get_property(deps TARGET ${lib} PROPERTY PD_DEPENDS)
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(${var} ${done} PARENT_SCOPE)
endfunction()

# pd_objects(<variable> <libraries...>): the object files of pd_closure.
function(pd_objects var)
  pd_closure(libs ${ARGN})
  set(objs)
  foreach(l ${libs})
    list(APPEND objs $<TARGET_OBJECTS:${l}>)
  endforeach()
  set(${var} ${objs} PARENT_SCOPE)
endfunction()

# Refuses a program whose libraries depend on one that it does not name (the DOS build must
# place every library in a code segment).
function(pd_check_program name)
  pd_closure(needed ${ARGN})
  foreach(l ${needed})
    if(NOT l IN_LIST ARGN)
      message(FATAL_ERROR "program ${name} uses a library that depends on ${l}: name ${l} in "
        "one of its segments")
    endif()
  endforeach()
endfunction()

# pd_layers.txt in the build directory: per library, its dependencies and its sources (paths
# relative to the project), for tests/tools/test_layers.py.
function(pd_write_layers)
  get_property(libs GLOBAL PROPERTY PD_LIBRARIES)
  set(text "")
  foreach(l ${libs})
    get_property(deps TARGET ${l} PROPERTY PD_DEPENDS)
    get_property(srcs TARGET ${l} PROPERTY SOURCES)
    get_property(dir TARGET ${l} PROPERTY SOURCE_DIR)
    set(rel)
    foreach(s ${srcs})
      if(NOT IS_ABSOLUTE ${s})
        set(s ${dir}/${s})
      endif()
      file(RELATIVE_PATH r ${PROJECT_SOURCE_DIR} ${s})
      list(APPEND rel ${r})
    endforeach()
    string(REPLACE ";" " " deps_text "${deps}")
    string(REPLACE ";" " " rel_text "${rel}")
    string(APPEND text "library ${l}\ndepends ${deps_text}\nsources ${rel_text}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/pd_layers.txt "${text}")
endfunction()
