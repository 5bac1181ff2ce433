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

# zolt_test(NAME DIR LIBS ... [SERVERS label=SuitePrefix ...]): one GoogleTest executable made of
# every test source under DIR. Test suites whose name starts with a server's prefix need that
# server (started by scripts/services) and carry its CTest label; the rest carry the label NAME.
function(zolt_test name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;SERVERS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZOLT_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZOLT_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    ZOLT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(local_filter "")
  foreach(server ${ARG_SERVERS})
    string(REPLACE "=" ";" pair ${server})
    list(GET pair 0 label)
    list(GET pair 1 prefix)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${prefix}*" NO_PRETTY_VALUES
      PROPERTIES LABELS ${label})
    string(APPEND local_filter ":${prefix}*")
  endforeach()
  if(local_filter)
    string(SUBSTRING "${local_filter}" 1 -1 local_filter)
    set(local_filter "-${local_filter}")
  else()
    set(local_filter "*")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${local_filter}" NO_PRETTY_VALUES
    PROPERTIES LABELS ${name})
endfunction()
