# Reads host/shared/lists.json into shared/lists.h in the build tree. The page's build reads the
# same file, so the host and the scripts it injects cannot disagree about these lists.
set(LISTS_JSON ${CMAKE_CURRENT_LIST_DIR}/lists.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LISTS_JSON})
file(READ ${LISTS_JSON} lists_text)

# Every value lands in a C++ string literal; keep to characters that need no escaping there.
function(lists_text_value out)
  string(JSON value GET "${lists_text}" ${ARGN})
  if(NOT value MATCHES "^[A-Za-z0-9+.:/_-]+$")
    message(FATAL_ERROR "${LISTS_JSON}: ${ARGN} is \"${value}\", which is not a plain scheme, host or prefix")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

lists_text_value(LISTS_APP_SCHEME appScheme)
lists_text_value(LISTS_APP_HOST appHost)
lists_text_value(LISTS_MESSAGE_HANDLER messageHandler)
string(JSON LISTS_OPENER_PREFIX_COUNT LENGTH "${lists_text}" openerUrlPrefixes)
set(prefixes)
math(EXPR last "${LISTS_OPENER_PREFIX_COUNT} - 1")
foreach(i RANGE ${last})
  lists_text_value(prefix openerUrlPrefixes ${i})
  list(APPEND prefixes "\"${prefix}\"")
endforeach()
list(JOIN prefixes ", " LISTS_OPENER_PREFIXES)

configure_file(${CMAKE_CURRENT_LIST_DIR}/lists.h.in ${CMAKE_CURRENT_BINARY_DIR}/shared/lists.h @ONLY)
