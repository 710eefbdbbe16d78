# The AppStream metainfo as built, and as written with and without published addresses:
# valid for appstreamcli, no loopback address in it, the home page and screenshots only when
# given, and local or non-web addresses refused.
#   cmake -DSOURCE_DIR=... -DBUILT=<the build's metainfo> -DWORK=<scratch folder> -P metainfo_check.cmake
# (With -DREFUSE=<address> it only writes a metainfo with that home page, and must fail.)
include(${SOURCE_DIR}/cmake/Metainfo.cmake)
set(input ${SOURCE_DIR}/data/com.tivelo.Tunivox.metainfo.xml.in)

if(DEFINED REFUSE)
  tunivox_write_metainfo(${input} ${WORK}/refused.xml "${REFUSE}" "" 1.0)
  return()
endif()

find_program(APPSTREAMCLI appstreamcli)
if(NOT APPSTREAMCLI)
  message(FATAL_ERROR "appstreamcli is missing (Debian package appstream)")
endif()

function(validate file)
  execute_process(COMMAND ${APPSTREAMCLI} validate --no-net --pedantic ${file} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "appstreamcli refused ${file}:\n${out}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${WORK})
tunivox_write_metainfo(${input} ${WORK}/bare.xml "" "" 1.0)
tunivox_write_metainfo(${input} ${WORK}/published.xml "https://www.example.org/tivelotunivox/?a=1&b=2"
                       "https://www.example.org/tivelotunivox/screenshots/" 1.0)
foreach(file ${BUILT} ${WORK}/bare.xml ${WORK}/published.xml)
  validate(${file})
  file(READ ${file} text)
  if(text MATCHES "127\\.0\\.0\\.1|localhost|@[A-Z_]+@")
    message(FATAL_ERROR "${file} names a local address or an unfilled place:\n${text}")
  endif()
endforeach()
file(READ ${WORK}/bare.xml bare)
if(bare MATCHES "<url|<screenshot")
  message(FATAL_ERROR "addresses in a metainfo that was given none:\n${bare}")
endif()
file(READ ${WORK}/published.xml published)
foreach(wanted "<url type=\"homepage\">https://www.example.org/tivelotunivox/\\?a=1&amp;b=2</url>"
        "<image>https://www.example.org/tivelotunivox/screenshots/playing.png</image>")
  if(NOT published MATCHES "${wanted}")
    message(FATAL_ERROR "the published metainfo lacks ${wanted}:\n${published}")
  endif()
endforeach()

foreach(address "http://127.0.0.1:8000/tivelotunivox/" "http://localhost/" "https://[::1]/" "http://relay:8000/"
        "ftp://www.example.org/" "www.example.org")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DWORK=${WORK} -DREFUSE=${address} -P
                          ${CMAKE_CURRENT_LIST_FILE} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    message(FATAL_ERROR "the home page ${address} was taken")
  endif()
endforeach()
message(STATUS "metainfo: valid with and without addresses; local and non-web addresses refused")
