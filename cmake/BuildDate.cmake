# Sets TESSALY_BUILD_DATE ("Mon dd yyyy", the day padded with a blank) and
# TESSALY_DRIVER_VERSION ("yy.mm.dd"). A value given on the command line wins.
if(NOT TESSALY_BUILD_DATE)
  execute_process(COMMAND git log -1 --format=%cd --date=format:%b\ %e\ %Y
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE _commit_date OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _git_result ERROR_QUIET)
  if(_git_result EQUAL 0 AND _commit_date MATCHES "^[A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9][0-9][0-9]$")
    set(TESSALY_BUILD_DATE "${_commit_date}")
  else()
    string(TIMESTAMP TESSALY_BUILD_DATE "%b %d %Y")
    # The compiler's form pads the day with a blank, not a zero.
    string(REGEX REPLACE "^([A-Z][a-z][a-z]) 0" "\\1  " TESSALY_BUILD_DATE "${TESSALY_BUILD_DATE}")
  endif()
endif()
set(TESSALY_BUILD_DATE "${TESSALY_BUILD_DATE}" CACHE STRING "Build date the driver version is made from" FORCE)

string(REGEX MATCH "^([A-Z][a-z][a-z]) +([0-9]+) ([0-9][0-9][0-9][0-9])$" _m "${TESSALY_BUILD_DATE}")
if(NOT _m)
  message(FATAL_ERROR "TESSALY_BUILD_DATE must look like 'Jun  3 2015', not '${TESSALY_BUILD_DATE}'")
endif()
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _months "${CMAKE_MATCH_1}" _month)
math(EXPR _month "${_month} + 1")
math(EXPR _year "${CMAKE_MATCH_3} - 2000")
set(_day ${CMAKE_MATCH_2})
foreach(_v _year _month _day)
  if(${${_v}} LESS 10)
    set(${_v} "0${${_v}}")
  endif()
endforeach()
set(TESSALY_DRIVER_VERSION "${_year}.${_month}.${_day}")
