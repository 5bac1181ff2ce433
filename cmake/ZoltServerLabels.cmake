# Run after a test executable is built: asks it which server each of its tests needs
# (--zolt_list_servers) and writes LABELS_FILE, which CTest reads after the discovered tests:
# each test gets its server's label, or DEFAULT_LABEL when it needs none.
#   cmake -D TEST_EXECUTABLE=... -D DEFAULT_LABEL=... -D LABELS_FILE=... -P ZoltServerLabels.cmake
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --zolt_list_servers
  TIMEOUT 60
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE "${LABELS_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} --zolt_list_servers failed (${result}):\n${errors}")
endif()

set(content "")
set(names "")
string(REPLACE "\n" ";" lines "${output}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([a-z_]+|-) ([^ ]+)$")
    set(label "${CMAKE_MATCH_1}")
    if(label STREQUAL "-")
      set(label "${DEFAULT_LABEL}")
    endif()
    string(APPEND content
      "set_tests_properties([==[${CMAKE_MATCH_2}]==] PROPERTIES LABELS ${label})\n")
    string(APPEND names " [==[${CMAKE_MATCH_2}]==]")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "${TEST_EXECUTABLE} --zolt_list_servers printed [${line}]")
  endif()
endforeach()
# The names labelled, for the check that every discovered test has a label.
file(WRITE "${LABELS_FILE}" "${content}set(zolt_labelled_tests${names})\n")
