# The AppStream metainfo, written from data/com.tivelo.Tunivox.metainfo.xml.in. The home page
# and the screenshots' folder are the real addresses a build is given; without them their
# elements are left out (a software centre then shows no link, rather than a broken one).
# Only http and https addresses of a real host are taken: a loopback or local address (the
# demo relay's, say) would reach nobody who installs the package.

function(tunivox_metainfo_address variable value)
  if(value STREQUAL "")
    return()
  endif()
  string(TOLOWER "${value}" lowered)
  if(NOT lowered MATCHES "^https?://[^/?#]+")
    message(FATAL_ERROR "${variable} must be an http or https address, not '${value}'")
  endif()
  string(REGEX REPLACE "^https?://([^/?#]*@)?" "" host "${lowered}")
  string(REGEX REPLACE "[/?#].*$" "" host "${host}")
  string(REGEX REPLACE ":[0-9]*$" "" name "${host}")
  # Loopback, unspecified, address literals in brackets, and one-label names a machine only
  # knows for itself.
  if(name MATCHES "^127\\." OR name MATCHES "(^|\\.)localhost$" OR name MATCHES "^\\[" OR name STREQUAL "0.0.0.0"
     OR NOT name MATCHES "\\.")
    message(FATAL_ERROR "${variable} names a local host ('${value}'): give the published address, or none")
  endif()
endfunction()

# Writes `output` from `input`; `homepage` and `screenshots` may be empty.
function(tunivox_write_metainfo input output homepage screenshots version)
  tunivox_metainfo_address(TUNIVOX_HOMEPAGE_URL "${homepage}")
  tunivox_metainfo_address(TUNIVOX_SCREENSHOTS_URL "${screenshots}")
  string(REPLACE "&" "&amp;" homepage "${homepage}")
  string(REPLACE "&" "&amp;" screenshots "${screenshots}")
  string(REGEX REPLACE "/+$" "" screenshots "${screenshots}")
  set(METAINFO_HOMEPAGE "")
  if(NOT homepage STREQUAL "")
    set(METAINFO_HOMEPAGE "\n  <url type=\"homepage\">${homepage}</url>")
  endif()
  set(METAINFO_SCREENSHOTS "")
  if(NOT screenshots STREQUAL "")
    set(METAINFO_SCREENSHOTS "
  <screenshots>
    <screenshot type=\"default\">
      <caption>A station playing, with its title, artist, album and cover</caption>
      <image>${screenshots}/playing.png</image>
    </screenshot>
    <screenshot>
      <caption>The station list</caption>
      <image>${screenshots}/main-window.png</image>
    </screenshot>
  </screenshots>")
  endif()
  set(PROJECT_VERSION "${version}")
  configure_file("${input}" "${output}" @ONLY)
endfunction()
