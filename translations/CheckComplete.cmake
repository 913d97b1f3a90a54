# Fails when a text of the sources has no English translation in TS, or TS keeps texts the
# sources no longer have. `cmake --build build --target update_translations` brings TS up to
# date; then translate what it marks unfinished (Qt Linguist, or by hand).
file(READ ${TS} committed)
if(committed MATCHES "type=\"(vanished|obsolete)\"")
  message(FATAL_ERROR "${TS} keeps texts the sources no longer have: run update_translations")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${TS} ${WORK}/current.ts)
execute_process(
  COMMAND ${LUPDATE} ${OPTIONS} -I ${INCLUDE} @${SOURCES} -ts ${WORK}/current.ts
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${status}):\n${output}")
endif()

file(READ ${WORK}/current.ts updated)
string(REGEX MATCHALL "<source>[^<]*</source>[ \t\r\n]*<translation type=\"unfinished\""
       unfinished "${updated}")
list(LENGTH unfinished count)
if(count GREATER 0)
  string(REGEX REPLACE "[ \t\r\n]*<translation type=\"unfinished\"" "" texts "${unfinished}")
  string(REPLACE ";" "\n" texts "${texts}")
  message(FATAL_ERROR "${count} texts have no English translation in ${TS} "
                      "(run update_translations and translate them):\n${texts}")
endif()
message(STATUS "Every text has its English translation.")
