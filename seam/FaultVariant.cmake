# ark_fault_variant(<program> OUTPUT_DIR <dir>)
#
# Defines <program>_faults: the program linked a second time, into <dir> under
# its own name, with the fault-injection seam (arkplatform_faults) in place of
# the plain backend. The twin is made from the product program itself, so the
# two cannot drift apart:
#   - its objects are the product's own object files, compiled once (every
#     compile setting of the program is the product's by construction);
#   - its libraries are read from the product's LINK_LIBRARIES, and its link
#     options and directories from the product's, when the build is generated,
#     so a setting added to the program anywhere, later too, reaches both;
#   - the libraries themselves are built once: arkplatform lets the program
#     being linked choose the backend through its ARK_FAULTS property
#     (seam/CMakeLists.txt), and only the twin sets it.
# A test program that drives the seam directly needs no twin: it sets
# ARK_FAULTS on itself and links the libraries as the product does.
function(ark_fault_variant Program)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "" ${ARGN})
  get_target_property(Type ${Program} TYPE)
  if(NOT Type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "ark_fault_variant: ${Program} is not a program; "
                        "a library is built once and needs no twin")
  endif()
  if(NOT TARGET arkplatform_faults)
    message(FATAL_ERROR "ark_fault_variant: this build has no arkplatform_faults")
  endif()
  set(Twin ${Program}_faults)
  add_executable(${Twin} $<TARGET_OBJECTS:${Program}>)
  target_link_libraries(${Twin} PRIVATE "$<TARGET_PROPERTY:${Program},LINK_LIBRARIES>")
  target_link_options(${Twin} PRIVATE "$<TARGET_PROPERTY:${Program},LINK_OPTIONS>")
  target_link_directories(${Twin} PRIVATE "$<TARGET_PROPERTY:${Program},LINK_DIRECTORIES>")
  set_target_properties(${Twin} PROPERTIES ARK_FAULTS ON OUTPUT_NAME ${Program}
                                           LINKER_LANGUAGE CXX)
  if(ARG_OUTPUT_DIR)
    set_target_properties(${Twin} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()
  # The objects come from the product's build.
  add_dependencies(${Twin} ${Program})
endfunction()
