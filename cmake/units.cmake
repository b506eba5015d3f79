# pd_library(<name> <sources...>): one subsystem's units as an object library, built the same way
# for both targets. Sources that differ per target live only in platform/.
function(pd_library name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PD_WARNINGS})
endfunction()
