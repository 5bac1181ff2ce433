# zolt_layer(NAME DIR [LIBS ...] [EXCLUDE file ...]): a static library made of every source file
# under DIR but the excluded ones (program entries, relative to DIR).
function(zolt_layer name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${dir}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    add_dependencies(${name} zolt_layer_check)
  else()  # a layer of headers only
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# zolt_test(NAME DIR [LABEL label] LIBS ...): one GoogleTest executable made of every test source
# under DIR. Its tests carry the CTest label LABEL (NAME when not given), but for those whose
# fixture needs a server started by scripts/services (NeedsServer, tests/support/TestServers.h):
# they carry that server's label.
function(zolt_test name dir)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
  target_compile_definitions(${name} PRIVATE
    ZOLT_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZOLT_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    ZOLT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  # The labels are read after the discovered tests (TEST_INCLUDE_FILES keeps its order). CTest
  # adds each label given to a test, so discovery gives none.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_server_labels.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}> -D DEFAULT_LABEL=${ARG_LABEL}
            -D LABELS_FILE=${labels_file} -P ${PROJECT_SOURCE_DIR}/cmake/ZoltServerLabels.cmake
    BYPRODUCTS ${labels_file}
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_server_labels_include.cmake")
  # A discovered test that the executable did not name (a name that CTest spells otherwise)
  # would run without a label: CTest refuses the list instead.
  file(WRITE ${include_file}
    "if(EXISTS \"${labels_file}\")\n"
    "  include(\"${labels_file}\")\n"
    "  set(zolt_unlabelled_tests \"\${${name}_TESTS}\")\n"
    "  list(REMOVE_ITEM zolt_unlabelled_tests \${zolt_labelled_tests})\n"
    "  if(zolt_unlabelled_tests)\n"
    "    message(FATAL_ERROR \"${name}: tests without a label: \${zolt_unlabelled_tests}\")\n"
    "  endif()\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
