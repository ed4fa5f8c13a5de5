# SPDX-License-Identifier: MIT
# quire_auto_option(<name> <doc> <detected>)
#
# An option whose default follows what configure finds: the cache holds AUTO (or the user's ON or
# OFF), and AUTO is decided again on every configure, as <detected> (a boolean) says then. A cached
# boolean would keep the answer of the first configure: installing the missing packages later would
# change nothing. Inside quire's scope <name> then reads ON or OFF, so `if(<name>)` works as for any
# option; a parent project that sets <name> as a normal variable before add_subdirectory overrides
# the cache, as it does for option(). <name>_DETECTED tells whether AUTO decided it.
include_guard(GLOBAL)

function(quire_auto_option name doc detected)
  set(${name} AUTO CACHE STRING "${doc}: ON, OFF, or AUTO (decided on each configure)")
  set_property(CACHE ${name} PROPERTY STRINGS AUTO ON OFF)
  set(value "${${name}}")
  set(${name}_DETECTED OFF PARENT_SCOPE)
  if(value STREQUAL "AUTO")
    set(value ${detected})
    set(${name}_DETECTED ON PARENT_SCOPE)
  endif()
  if(value)
    set(${name} ON PARENT_SCOPE)
  else()
    set(${name} OFF PARENT_SCOPE)
  endif()
endfunction()
