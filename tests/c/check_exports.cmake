# Checks the dynamic symbol table of libquarn.so: it carries the SONAME
# libquarn.so.0, exports exactly the quarn_* functions of include/quarn.h and
# nothing else, and quarn_free_error sits at the address of quarn_free_string.
# Run as: cmake -DLIBRARY=... -DNM=... -DREADELF=... -P check_exports.cmake
set(expected
  quarn_compile quarn_find quarn_is_match quarn_match_start quarn_match_end
  quarn_match_text quarn_free_regex quarn_free_match quarn_free_string
  quarn_free_error quarn_version
  quarn_group_count quarn_group_index quarn_group_name quarn_search quarn_find_all
  quarn_matches_next quarn_free_matches quarn_replace
  quarn_find_interruptible quarn_is_match_interruptible quarn_find_all_unchecked)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(found)
set(failed FALSE)
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9a-fA-F]+) ([A-Za-z]) ([^@ ]+)")
    set(address ${CMAKE_MATCH_1})
    set(kind ${CMAKE_MATCH_2})
    set(name ${CMAKE_MATCH_3})
    if(NOT name IN_LIST expected)
      message(SEND_ERROR "exported beyond the C interface: ${line}")
      set(failed TRUE)
    elseif(NOT kind STREQUAL "T")
      message(SEND_ERROR "not a function in the text section: ${line}")
      set(failed TRUE)
    endif()
    list(APPEND found ${name})
    set(address_of_${name} ${address})
  elseif(NOT line STREQUAL "")
    message(SEND_ERROR "unreadable nm line: ${line}")
    set(failed TRUE)
  endif()
endforeach()

foreach(name IN LISTS expected)
  if(NOT name IN_LIST found)
    message(SEND_ERROR "not exported: ${name}")
    set(failed TRUE)
  endif()
endforeach()
if(NOT "${address_of_quarn_free_error}" STREQUAL "${address_of_quarn_free_string}")
  message(SEND_ERROR "quarn_free_error (${address_of_quarn_free_error}) is not "
                     "quarn_free_string (${address_of_quarn_free_string})")
  set(failed TRUE)
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libquarn\\.so\\.0\\]")
  message(SEND_ERROR "SONAME is not libquarn.so.0")
  set(failed TRUE)
endif()

if(failed)
  message(FATAL_ERROR "libquarn.so exports are wrong:\n${table}")
endif()
list(LENGTH found count)
message(STATUS "libquarn.so exports ${count} symbols, all of the C interface")
